/*
 * Wraps the platform loader (LoadLibrary and GetProcAddress on Windows, dlopen and dlsym
 * elsewhere) behind opaque void* handles. loadLibrary first runs checkPluginLibrary, so the loader
 * only ever receives a readable regular file. absolutePath pins a relative name to the current
 * directory before loading. insideLibrary tells whether a looked-up symbol's address belongs to
 * the loaded module itself rather than to a module it forwards to or depends on, and reports the
 * file that does hold it. A handle from loadLibrary is released with closeLibrary.
 */
#include "PluginLibrary.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>

#include "Files.h"
#include "Host.h"

namespace skeln {

void checkPluginLibrary(const std::string& path) {
    // An empty reason means the path is acceptable; any other reason becomes the error, prefixed
    // with the path.
    const std::string reason = notRegularFileReason(path);
    if (!reason.empty()) throw HostError(path + ": cannot open the plug-in library: " + reason);
}

#if defined(_WIN32)
std::string absolutePath(const std::string& path) {
    char buf[MAX_PATH];
    const DWORD n = GetFullPathNameA(path.c_str(), sizeof buf, buf, nullptr);
    // Zero means failure; a result at or above the buffer size is the size that would have been
    // needed, so a path too long for the buffer is refused rather than cut short.
    if (n == 0 || n >= sizeof buf) throw HostError(path + ": cannot find the plug-in's full path");
    return std::string(buf, size_t(n));
}
#else
std::string absolutePath(const std::string& path) {
    // Only a leading '/' counts as absolute; "." and ".." parts are kept as written. For example,
    // "lib/x.so" run from /work becomes "/work/lib/x.so".
    if (!path.empty() && path[0] == '/') return path;
    char buf[PATH_MAX];
    if (!::getcwd(buf, sizeof buf))
        throw HostError(path + ": cannot find the plug-in's full path: " + std::strerror(errno));
    return std::string(buf) + "/" + path;
}
#endif

#if defined(_WIN32)
void* loadLibrary(const std::string& path) {
    checkPluginLibrary(path);
    const HMODULE module = LoadLibraryA(path.c_str());
    if (!module)
        throw HostError("cannot load plug-in " + path + ": error " + std::to_string(GetLastError()));
    return reinterpret_cast<void*>(module);
}
void* librarySymbol(void* library, const std::string& name) {
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), name.c_str()));
}
void closeLibrary(void* library) { FreeLibrary(reinterpret_cast<HMODULE>(library)); }
// An export may forward to another module.
bool insideLibrary(void* library, void* address, std::string* owner) {
    HMODULE found = nullptr;
    // With the unchanged-refcount flag the found module need not be freed afterwards.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCSTR>(address), &found))
        return false;
    char name[MAX_PATH];
    const DWORD n = GetModuleFileNameA(found, name, sizeof name);
    // A module name that does not fit the buffer leaves `owner` unchanged; the comparison below
    // does not depend on it.
    if (n > 0 && n < sizeof name) *owner = std::string(name, size_t(n));
    return found == reinterpret_cast<HMODULE>(library);
}
#else
void* loadLibrary(const std::string& path) {
    // The loader opens the path again: a file swapped in between is not seen here.
    checkPluginLibrary(path);
    // RTLD_NOW resolves every undefined symbol at load, so a missing one fails here and not at its
    // first call; RTLD_LOCAL keeps the plug-in's symbols out of later lookups.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char* why = dlerror();
        throw HostError("cannot load plug-in " + path + ": " + (why ? why : "unknown error"));
    }
    return library;
}
// Null when the name is not found; callers must check.
void* librarySymbol(void* library, const std::string& name) { return dlsym(library, name.c_str()); }
void closeLibrary(void* library) { dlclose(library); }
// dlsym on the library's handle also finds the symbols of the libraries it depends on.
bool insideLibrary(void* library, void* address, std::string* owner) {
    Dl_info info{};
#if defined(__GLIBC__)
    struct link_map* own = nullptr;
    struct link_map* found = nullptr;
    // Compares the link map behind the handle with the link map of the object holding `address`;
    // `owner` is set even when they differ.
    if (dlinfo(library, RTLD_DI_LINKMAP, &own) != 0) return false;
    if (!dladdr1(address, &info, reinterpret_cast<void**>(&found), RTLD_DL_LINKMAP)) return false;
    if (info.dli_fname) *owner = info.dli_fname;
    return found && found == own;
#else
    if (!dladdr(address, &info) || !info.dli_fname) return false;
    *owner = info.dli_fname;
    // RTLD_NOLOAD returns a handle only for an object that is already loaded and does not load it;
    // the dlclose balances the reference this lookup added.
    void* handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return false;
    dlclose(handle);
    return handle == library;
#endif
}
#endif

}  // namespace skeln
