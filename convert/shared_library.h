// A shared library opened the first time a job needs it. RASTRON links
// libtiff and libpng this way: loading them (and everything they load) at
// every start would cost a text page conversion more than the conversion.
#pragma once
#include <initializer_list>
#include <string>

class SharedLibrary {
 public:
  // The names to try, most specific first ("libtiff.so.6", "libtiff.so").
  SharedLibrary(std::initializer_list<const char*> names) : names_(names) {}
  // Opens the library once; false (and error set) when none of the names opens.
  bool Load();
  // The address of a function of the library, typed as the header declares
  // it: Function<decltype(TIFFOpen)>("TIFFOpen"). Null when it is missing.
  template <typename F>
  F* Function(const char* name) {
    return reinterpret_cast<F*>(Address(name));
  }
  const std::string& error() const { return error_; }

 private:
  void* Address(const char* name);
  std::initializer_list<const char*> names_;
  void* handle_ = nullptr;
  bool tried_ = false;
  std::string error_;
};
