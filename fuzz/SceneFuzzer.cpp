// Scene files as users write them: the JSON reader (comments, error positions),
// the in-place edits that press saves a scene with, and the validation of size,
// time, layer, masks and parameter values. Bad input must end in a HostError that
// names the place; anything else (another exception, a crash, a sanitizer report)
// is a finding.
//
// Besides libFuzzer's own mutations, a value is now and then wrapped in lists many
// levels deep, as deep as the input's room allows: byte by byte, such nesting takes
// the search very long to build.
#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "FuzzHost.h"
#include "Host.h"
#include "JsonText.h"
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

// Wraps the value that starts at a random opening bracket in `levels` lists; 0 when
// there is no such value or no room.
size_t nest(uint8_t* data, size_t size, size_t maxSize, std::minstd_rand& rand) {
    std::vector<size_t> openers;
    for (size_t i = 0; i < size; ++i)
        if (data[i] == '[' || data[i] == '{') openers.push_back(i);
    if (openers.empty() || maxSize < size + 2) return 0;
    const size_t from = openers[rand() % openers.size()];
    size_t to = from;
    for (int depth = 0; to < size; ++to) {
        if (data[to] == '[' || data[to] == '{') ++depth;
        if ((data[to] == ']' || data[to] == '}') && --depth == 0) break;
    }
    if (to == size) return 0;
    const size_t room = (maxSize - size) / 2;
    // Near the depths a reader may allow, or as deep as the room goes.
    const size_t levels = std::min<size_t>(room, rand() % 2 ? 1 + rand() % 64 : 1 + rand() % room);
    std::memmove(data + to + 1 + 2 * levels, data + to + 1, size - to - 1);
    std::memmove(data + from + levels, data + from, to + 1 - from);
    std::memset(data + from, '[', levels);
    std::memset(data + to + 1 + levels, ']', levels);
    return size + 2 * levels;
}

// press saves a scene by editing its text in place: with every member near the top
// replaced, and members added, the text must read back as the value with those edits.
void checkEdits(const skeln::JsonText& doc) {
    if (!doc.value.is_object()) return;
    nlohmann::json expected = doc.value;
    std::vector<skeln::MemberEdit> edits;
    for (const skeln::JsonMember& m : doc.members) {
        if (!m.object && doc.value.at(m.key).is_object()) continue;  // its members are edited instead
        edits.push_back({m.object, m.key, "[0, \"}\"]"});
        (m.object ? expected.at(*m.object) : expected)[m.key] = nlohmann::json::array({0, "}"});
    }
    for (const char* object : {"params", "layer", "added"}) {
        if ((doc.value.contains(object) && !doc.value.at(object).is_object()) || doc.find(object, "new")) continue;
        edits.push_back({object, "new", "1"});
        expected[object]["new"] = 1;
    }
    if (!doc.find(std::nullopt, "new")) {
        edits.push_back({std::nullopt, "new", "\"x\""});
        expected["new"] = "x";
    }
    const std::string text = skeln::editMembers(doc, edits);
    try {
        if (skeln::readJsonText(text, "edited").value != expected) std::abort();
    } catch (const skeln::HostError& e) {
        std::fprintf(stderr, "edited scene refused: %s\n", e.what());
        std::abort();
    }
}

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned seed) {
    std::minstd_rand rand(seed);
    if (rand() % 16 == 0)
        if (const size_t nested = nest(data, size, maxSize, rand)) return nested;
    return LLVMFuzzerMutate(data, size, maxSize);
}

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
        skeln::JsonText doc = skeln::readSceneJson(scenePath());
        checkEdits(doc);
        h.loadScene(std::move(doc), scenePath());
    } catch (const skeln::HostError& e) {
        // The message leads with the file's name, as the tool prints it.
        if (std::string(e.what()).rfind(scenePath(), 0) != 0) std::abort();
    }
    return 0;
}
