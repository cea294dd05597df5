// Renders through the substitute host from scenes made of fuzz bytes: small
// frames, one to three masks with degenerate, tiny, huge and coincident vertices
// and tangents, feather points, and every parameter anywhere in its valid range
// (finite values only). A crash, a sanitizer report, an exception that reaches
// the host or anything left with the host after the render is a finding.
#include <fuzzer/FuzzedDataProvider.h>

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "FuzzHost.h"
#include "Host.h"

namespace {

using nlohmann::json;

double pick(FuzzedDataProvider& in, double previous) {
    switch (in.ConsumeIntegralInRange(0, 9)) {
        case 0: return 0;
        case 1: return previous;  // coincident
        case 2: return in.ConsumeFloatingPointInRange(-1e-9, 1e-9);  // tiny
        case 3: return in.ConsumeFloatingPointInRange(-3000.0, 3000.0);  // outside the frame
        case 4: return in.ConsumeIntegralInRange(-2, 66);
        case 5: return previous + in.ConsumeFloatingPointInRange(-1e-6, 1e-6);  // almost coincident
        // Huge: the largest layer a scene may have. The work grows with the path's
        // length (a sub-stroke per pixel), so longer paths only slow the search.
        case 6: return in.ConsumeBool() ? 30000.0 : -30000.0;
        default: return in.ConsumeFloatingPointInRange(-8.0, 72.0);
    }
}

json vertex(FuzzedDataProvider& in, double& x, double& y) {
    x = pick(in, x);
    y = pick(in, y);
    json v = {{"x", x}, {"y", y}};
    if (in.ConsumeBool()) {
        v["in"] = {pick(in, 0), pick(in, 0)};
        v["out"] = {pick(in, 0), pick(in, 0)};
    }
    return v;
}

json mask(FuzzedDataProvider& in, int id) {
    const bool closed = in.ConsumeBool();
    const int count = in.ConsumeIntegralInRange(1, 6);
    json vertices = json::array();
    double x = 32, y = 32;
    for (int i = 0; i < count; ++i) vertices.push_back(vertex(in, x, y));
    json m = {{"id", id}, {"closed", closed}, {"vertices", vertices}};
    const int segments = closed ? count : count - 1;
    if (segments > 0) {
        json feathers = json::array();
        const int n = in.ConsumeIntegralInRange(0, 4);
        for (int i = 0; i < n; ++i) {
            double radius = in.ConsumeFloatingPointInRange(-60.0, 60.0);
            if (in.ConsumeIntegralInRange(0, 7) == 0) radius = in.ConsumeBool() ? 1e5 : 1e-9;
            feathers.push_back({{"segment", in.ConsumeIntegralInRange(0, segments - 1)},
                                {"t", in.ConsumeBool() ? double(in.ConsumeBool()) : in.ConsumeProbability<double>()},
                                {"radius", radius}});
        }
        m["feathers"] = feathers;
    }
    return m;
}

// A value of a slider: its ends, its middle, or anywhere.
double slider(FuzzedDataProvider& in, double lo, double hi) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
        case 0: return lo;
        case 1: return hi;
        default: return in.ConsumeFloatingPointInRange(lo, hi);
    }
}

std::string colour(FuzzedDataProvider& in) {
    char text[8];
    std::snprintf(text, sizeof text, "#%06X", in.ConsumeIntegralInRange<unsigned>(0, 0xFFFFFF));
    return text;
}

json scene(FuzzedDataProvider& in) {
    static const int kDownsample[][2] = {{1, 1}, {1, 2}, {1, 3}, {2, 3}, {1, 4}, {3, 7}};
    const auto& ds = kDownsample[in.ConsumeIntegralInRange(0, 5)];
    json masks = json::array();
    const int maskCount = in.ConsumeIntegralInRange(1, 3);
    for (int i = 0; i < maskCount; ++i) masks.push_back(mask(in, i + 1));
    static const int kInfluences[] = {1, 2, 3, 5};  // 4 is the separator line
    json params = {
        {"1", in.ConsumeIntegralInRange(0, maskCount)},  // 0: no mask
        {"6", in.ConsumeBool()},
        {"38", slider(in, -32767, 32767)},
        {"3", in.ConsumeIntegralInRange(1, 2)},
        {"4", slider(in, 0, 500)},
        {"5", slider(in, 0, 500)},
        {"36", slider(in, 0, 10)},
        {"9", in.ConsumeIntegralInRange(1, 2)},
        {"10", in.ConsumeIntegralInRange(1, 2)},
        {"12", in.ConsumeIntegralInRange(1, 4)},
        {"13", colour(in)},
        {"14", colour(in)},
        {"15", colour(in)},
        {"16", colour(in)},
        {"18", slider(in, -32767, 32767)},
        {"37", in.ConsumeBool()},
        {"20", slider(in, 0, 100)},
        {"39", in.ConsumeBool()},
        {"23", slider(in, 0, 100)},
        {"24", slider(in, 0, 100)},
        {"25", slider(in, -32767, 32767)},
        {"26", kInfluences[in.ConsumeIntegralInRange(0, 3)]},
        {"29", slider(in, 1, 5)},
        {"30", in.ConsumeBool() ? 0.0 : slider(in, 0, 100)},
        {"32", slider(in, -1000, 1000)},
        {"33", slider(in, -1000, 1000)},
        {"34", slider(in, -1000, 1000)},
        {"35", slider(in, -1000, 1000)},
    };
    return {{"width", in.ConsumeIntegralInRange(1, 64)},
            {"height", in.ConsumeIntegralInRange(1, 64)},
            {"downsample", {ds[0], ds[1]}},
            {"masks", masks},
            {"params", params}};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    const json s = scene(in);
    // For reading a finding: SKELN_FUZZ_PRINT=1 fuzz_render FILE prints the scene it makes.
    static const bool print = std::getenv("SKELN_FUZZ_PRINT") != nullptr;
    if (print) std::fprintf(stderr, "%s\n", s.dump().c_str());
    skeln::Host& h = host();
    // Every input starts from the declared defaults, with no scene values to apply.
    h.loadSceneJson({{"width", 1}, {"height", 1}}, "reset");
    if (h.paramsSetup() != 0) std::abort();
    try {
        h.loadSceneJson(s, "fuzz");
    } catch (const skeln::HostError& e) {
        // The scene is made valid by construction: a refusal is the generator's fault.
        std::fprintf(stderr, "scene refused: %s\n%s\n", e.what(), s.dump().c_str());
        std::abort();
    }
    skeln::RenderOptions options;
    options.iterationThreads = in.ConsumeIntegralInRange(1, 3);
    std::unique_ptr<skeln::Frame> out;
    try {
        h.render(out, options);
    } catch (const skeln::HostError& e) {
        std::fprintf(stderr, "%s\n%s\n", e.what(), s.dump().c_str());
        std::abort();
    }
    const skeln::LeakReport leaks = h.checkLeaks();
    if (!leaks.empty()) {
        std::fprintf(stderr, "left with the host:\n%s%s\n", leaks.describe().c_str(), s.dump().c_str());
        std::abort();
    }
    return 0;
}
