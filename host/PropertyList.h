// The plug-in's property list: the record the host reads before it calls any code.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace skeln {

struct PluginProperties {
    std::string kind;        // four-character code, "eFKT" for an effect
    std::string name;        // "Skeln Stroke"
    std::string category;    // "Quobel"
    std::string entryPoint;  // from the '8664' property
    std::string matchName;   // "QBTD"
    uint16_t specMajor = 0, specMinor = 0;
    uint32_t version = 0;
    int32_t outFlags = 0, outFlags2 = 0;
};

// The bytes of the effect's property list, from the same constants the code uses,
// carrying `version`: the version that the build's own global set-up writes.
std::vector<uint8_t> buildPropertyList(uint32_t version);

// Where the property list disagrees with what the plug-in's global set-up wrote
// (its version and both flag words): one line each, empty when they agree.
std::vector<std::string> setupDisagreements(const PluginProperties& listed, uint32_t version, int32_t outFlags,
                                            int32_t outFlags2);

// The property list file that the build places beside a plug-in library
// (the library's path with its extension replaced by ".pipl").
std::string propertyListPathFor(const std::string& pluginPath);

// Reads and checks a property list; throws HostError with a clear message when
// the file is missing, truncated or malformed.
PluginProperties readPropertyList(const std::string& path);
PluginProperties parsePropertyList(const std::vector<uint8_t>& bytes, const std::string& path);

// The property list of a plug-in library: on Windows its "PIPL" resource (id 16000,
// language 1033), elsewhere the file beside it.
PluginProperties readPluginProperties(const std::string& pluginPath);

#if defined(_WIN32)
constexpr int kPropertyListResourceId = 16000;
// The raw bytes of the library's property-list resource.
std::vector<uint8_t> readPropertyListResource(const std::string& pluginPath);
#endif

}  // namespace skeln
