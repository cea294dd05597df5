// Scene files as users write them: the JSON reader (comments, error positions)
// and the validation of size, time, layer, masks and parameter values. Bad input
// must end in a HostError that names the place; anything else (another exception,
// a crash, a sanitizer report) is a finding.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "FuzzHost.h"
#include "Host.h"
#include "Scene.h"

namespace {

// The reader takes a path, as the tool does: each input goes through one file.
const std::string& scenePath() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/skeln-fuzz-scene-" + std::to_string(getpid()) + ".json";
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    {
        std::FILE* f = std::fopen(scenePath().c_str(), "wb");
        if (!f) std::abort();
        if (size && std::fwrite(data, 1, size, f) != size) std::abort();
        std::fclose(f);
    }
    skeln::Host& h = host();
    // Every input starts from the declared defaults, with no scene values to apply.
    h.loadSceneJson({{"width", 1}, {"height", 1}}, "reset");
    if (h.paramsSetup() != 0) std::abort();
    try {
        h.loadSceneJson(skeln::readSceneJson(scenePath()), scenePath());
    } catch (const skeln::HostError& e) {
        // The message leads with the file's name, as the tool prints it.
        if (std::string(e.what()).rfind(scenePath(), 0) != 0) std::abort();
    }
    return 0;
}
