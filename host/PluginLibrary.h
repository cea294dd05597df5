// The plug-in's library as the platform's loader sees it.
#pragma once

#include <string>

namespace skeln {

// The library is loaded by the path whose property list was read: a bare or relative
// name would make the loader search its own path and maybe find another file.
std::string absolutePath(const std::string& path);

// Throws HostError "<path>: cannot open the plug-in library: <reason>" unless `path`
// (links followed) is a regular file that can be read. A FIFO or a terminal handed to
// the loader would block it for ever.
void checkPluginLibrary(const std::string& path);

// Throws HostError naming the loader's reason (checkPluginLibrary's first).
void* loadLibrary(const std::string& path);
void* librarySymbol(void* library, const std::string& name);
void closeLibrary(void* library);
// Whether `address` lies in `library` itself; `owner` names the file where it does lie.
bool insideLibrary(void* library, void* address, std::string* owner);

}  // namespace skeln
