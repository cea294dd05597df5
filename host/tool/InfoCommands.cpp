// about and info: what the plug-in says of itself, and what its property list says.
#include <cstdio>

#include "Commands.h"
#include "PluginLibrary.h"
#include "PropertyList.h"
#include "Session.h"

namespace skeln::tool {

namespace {

std::string versionText(uint32_t v) {
    static const char* const stages[] = {"development", "alpha", "beta", "release"};
    char buf[96];
    // The masks pick bits 19–21, 15–18 and 11–14 for the three dotted numbers, bits 9–10 as the
    // stage index, always within 0..3, and the low 9 bits as the build.
    std::snprintf(buf, sizeof buf, "%u.%u.%u (%s, build %u; 0x%X)", (v >> 19) & 7u, (v >> 15) & 15u, (v >> 11) & 15u,
                  stages[(v >> 9) & 3u], v & 0x1ffu, v);
    return buf;
}

}  // namespace

int cmdAbout(const Args&, const std::string& plugin) {
    Session s(plugin);
    std::string text;
    const PF_Err err = s.host.about(&text);
    if (err) pluginFailed("about", err);
    std::fwrite(text.data(), 1, text.size(), stdout);
    // Keeps standard output ending in a newline; empty text prints a single newline.
    if (text.empty() || text.back() != '\n') std::fputc('\n', stdout);
    return kExitOk;
}

int cmdInfo(const Args&, const std::string& plugin) {
#if defined(_WIN32)
    // On Windows this is only a label for the output; the list is read from the library itself.
    const std::string path = plugin + " (PIPL resource)";
#else
    // The path is computed here only to be printed at the end.
    const std::string path = propertyListPathFor(plugin);
#endif
    // The library first: its property list is only found beside it.
    checkPluginLibrary(plugin);
    const PluginProperties p = readPluginProperties(plugin);
    std::printf("Name:           %s\n", p.name.c_str());
    std::printf("Category:       %s\n", p.category.c_str());
    std::printf("Match name:     %s\n", p.matchName.c_str());
    std::printf("Version:        %s\n", versionText(p.version).c_str());
    std::printf("Entry point:    %s\n", p.entryPoint.c_str());
    std::printf("Interface:      %u.%u\n", unsigned(p.specMajor), unsigned(p.specMinor));
    std::printf("Flags:          0x%08X, 0x%08X\n", unsigned(p.outFlags), unsigned(p.outFlags2));
    std::printf("Property list:  %s\n", path.c_str());
    return kExitOk;
}

}  // namespace skeln::tool
