#pragma once
// A shared library opened when first needed instead of at every start: a program that never uses
// it does not pay for loading it and everything it pulls in. It stays open until exit, as libraries
// that register types or start threads (GLib, Avahi) cannot be unloaded safely.

#include <stdexcept>
#include <string>

namespace twn::shared::system {

/// The library, or a function in it, is not there.
class LibraryUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class LoadedLibrary {
public:
    /// Opens `soname`; throws LibraryUnavailable with the loader's reason.
    explicit LoadedLibrary(const char* soname);

    /// The function `name` of the library or of one it depends on; throws LibraryUnavailable.
    template <typename Function>
    [[nodiscard]] Function function(const char* name) const {
        return reinterpret_cast<Function>(address(name));
    }

private:
    [[nodiscard]] void* address(const char* name) const;

    std::string soname_;
    void* handle_;
};

}  // namespace twn::shared::system

/// A designated initialiser for a table of a library's functions, each member named and typed as
/// the function its header declares: `Api{TWN_LIBRARY_FUNCTION(library, some_call), ...}`.
#define TWN_LIBRARY_FUNCTION(library, name) .name = (library).function<decltype(&::name)>(#name)
