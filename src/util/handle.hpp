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

}  // namespace util
