#pragma once
// The one owning handle for objects of C libraries (OpenSSL, GLib and
// GObject, libcurl, libsecret, ICU): a unique_ptr whose deleter calls the
// library's own release function. A null handle never reaches the function.
//
//   util::Owned<EVP_PKEY, EVP_PKEY_free> key(EVP_PKEY_new());

#include <memory>

namespace util {

template <auto Release>
struct ReleaseWith {
  template <class T>
  void operator()(T* object) const noexcept {
    if (object != nullptr) Release(object);
  }
};

template <class T, auto Release>
using Owned = std::unique_ptr<T, ReleaseWith<Release>>;

// The same for a library opened at run time: `Release` is a member of the
// function table that `Table()` returns.
//
//   util::OwnedThrough<CURL, &net::curl, &net::Curl::easy_cleanup> easy;
template <auto Table, auto Release>
struct ReleaseThrough {
  template <class T>
  void operator()(T* object) const noexcept {
    if (object != nullptr) (Table().*Release)(object);
  }
};

template <class T, auto Table, auto Release>
using OwnedThrough = std::unique_ptr<T, ReleaseThrough<Table, Release>>;

}  // namespace util
