/*
 * Opens an OpenSSL library at run time and fills the function pointers from it, all or nothing.
 * The first name not found decides the error text, empties the pointers and closes the library. A
 * shared instance does this once per process.
 */
#include "net/openssl_library.h"

#include <dlfcn.h>

namespace {

// Points function at the library's symbol name; false when it has none.
template <typename Function>
bool LookUp(void* handle, const char* name, Function& function) {
  void* symbol = dlsym(handle, name);
  function = reinterpret_cast<Function>(symbol);
  return symbol != nullptr;
}

}  // namespace

OpensslLibrary::OpensslLibrary(const char* file_name) {
  Estring library = Estring("the OpenSSL library (") + file_name + ")";
  // Local: OpenSSL's names stay out of the process's global scope.
  void* handle = dlopen(file_name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    error_text_ = library + " could not be loaded";
    return;
  }
  const char* missing = nullptr;
// Once missing is set, the && skips the remaining look-ups, so the error names the first absent
// function.
#define TUGLINE_OPENSSL_LOOK_UP(name) \
  if (missing == nullptr && !LookUp(handle, #name, name)) missing = #name;
  TUGLINE_OPENSSL_FUNCTIONS(TUGLINE_OPENSSL_LOOK_UP)
#undef TUGLINE_OPENSSL_LOOK_UP
  if (missing != nullptr) {
#define TUGLINE_OPENSSL_FORGET(name) name = nullptr;
    // The pointers set so far would dangle after dlclose.
    TUGLINE_OPENSSL_FUNCTIONS(TUGLINE_OPENSSL_FORGET)
#undef TUGLINE_OPENSSL_FORGET
    dlclose(handle);
    error_text_ = library + " lacks " + missing;
    return;
  }
  loaded_ = true;
}

const OpensslLibrary& SharedOpensslLibrary() {
  static const OpensslLibrary library(OpensslLibrary::kFileName);
  return library;
}
