#pragma once
// A shared library opened at run time (dlopen) rather than linked, for
// libraries that are optional or that most runs never need.

#include <dlfcn.h>

#include <string_view>

#include "util/lock.hpp"

namespace util {

class SharedLibrary {
 public:
  // Null handle when the library is not installed or cannot be loaded.
  explicit SharedLibrary(const char* name) : handle_(::dlopen(name, RTLD_NOW | RTLD_LOCAL)) {}
  ~SharedLibrary() {
    if (handle_ != nullptr) ::dlclose(handle_);
  }
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  void* handle() const { return handle_; }
  // Keeps the library for the rest of the process: its functions are in use
  // (or it registered types that cannot be unloaded).
  void keep() { handle_ = nullptr; }

  // Sets `slot` to the named function; false when the library lacks it or
  // was not loaded. A null handle must not reach dlsym, which would then
  // search every library of the process.
  template <class F>
  bool resolve(const char* name, F& slot) const {
    slot = handle_ == nullptr ? nullptr : reinterpret_cast<F>(::dlsym(handle_, name));
    return slot != nullptr;
  }

 private:
  void* handle_;
};

// The function table of a library that the process needs once it asks for
// it: `fill(library, table)` resolves the table's functions and says whether
// all were found. The library stays loaded for the rest of the process; when
// it or one of its functions is missing, the process ends with `missing`.
template <class Table, class Fill>
Table load_for_process(const char* name, std::string_view missing, Fill fill) {
  SharedLibrary library(name);
  Table table;
  if (!fill(library, table)) fatal(missing);
  library.keep();
  return table;
}

}  // namespace util
