/*
 * Opens a shared library with dlopen, binding every symbol at once and keeping it loaded, and
 * looks up symbols with dlsym; each failure throws LibraryUnavailable carrying dlerror's text.
 */
#include "shared/system/LoadedLibrary.hpp"

#include <dlfcn.h>

namespace twn::shared::system {
namespace {

std::string loaderReason() {
    const char* reason = dlerror();
    return reason != nullptr ? reason : "unknown reason";
}

}  // namespace

LoadedLibrary::LoadedLibrary(const char* soname)
    : soname_(soname), handle_(dlopen(soname, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE)) {
    if (handle_ == nullptr) throw LibraryUnavailable(soname_ + " cannot be loaded: " + loaderReason());
}

void* LoadedLibrary::address(const char* name) const {
    // Clears any stale error first, so that the dlerror read after a failed lookup reports this
    // lookup.
    dlerror();
    void* found = dlsym(handle_, name);
    if (found == nullptr) throw LibraryUnavailable(soname_ + " lacks " + name + ": " + loaderReason());
    return found;
}

}  // namespace twn::shared::system
