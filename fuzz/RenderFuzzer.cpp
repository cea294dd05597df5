// Renders through the substitute host from scenes made of fuzz bytes: frames from
// 1x1 to the widest the host takes, one to three masks (still or animated) with
// degenerate, tiny, huge and coincident vertices and tangents, feather points, an
// input layer (none, a colour or a PNG image), scene and sequence times, and every
// parameter anywhere in its valid range, still or keyframed.
//
// Some choices go past what the host promises to take: far coordinates, wide
// feathers, times past the 32-bit range, keys at the ends of the double range, more
// drawing than a frame may take. Such a scene may be refused, with a message that
// names it; any other scene must render. A crash, a sanitizer report, an exception
// that reaches the host, a refusal of a scene within the bounds or anything left
// with the host after the render is a finding.
#include <fuzzer/FuzzedDataProvider.h>

#include <png.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "FuzzHost.h"
#include "Host.h"
#include "Limits.h"
#include "RenderWork.h"
#include "Scene.h"

namespace {

using nlohmann::json;

struct Gen {
    FuzzedDataProvider& in;
    double reach = 72;     // the far side of the frame, plus a margin
    bool beyond = false;   // something past the host's bounds was asked for
};

// Past the bounds: far coordinates (a path's work grows with its length, so these
// make the slow scenes), and the ends of the double range.
double far(Gen& g) {
    static const double kFar[] = {1e5, 1e6, 1.000001e6, 1e8, 1e10, 1e300, std::numeric_limits<double>::max()};
    g.beyond = true;
    const double v = kFar[g.in.ConsumeIntegralInRange<size_t>(0, std::size(kFar) - 1)];
    return g.in.ConsumeBool() ? v : -v;
}

// `huge` is the farthest pick within the bounds: the largest layer for a vertex, less
// for a tangent so that six segments never make an outline past the host's limit.
double pick(Gen& g, double previous, double huge) {
    FuzzedDataProvider& in = g.in;
    // Far picks are rare: the effect draws a short stroke per pixel of path length.
    const int c = in.ConsumeIntegralInRange(0, 63);
    if (c < 8) return 0;
    if (c < 14) return previous;  // coincident
    if (c < 18) return in.ConsumeFloatingPointInRange(-1e-9, 1e-9);  // tiny
    if (c < 26) return in.ConsumeFloatingPointInRange(-3000.0, 3000.0);  // outside the frame
    if (c < 34) return in.ConsumeIntegralInRange(-2, 66);
    if (c < 37) return previous + in.ConsumeFloatingPointInRange(-1e-6, 1e-6);  // almost coincident
    if (c == 37) return in.ConsumeBool() ? huge : -huge;
    if (c == 38) return far(g);
    return in.ConsumeFloatingPointInRange(-8.0, std::min(g.reach, huge));
}

json vertex(Gen& g, double& x, double& y) {
    x = pick(g, x, 30000);
    y = pick(g, y, 30000);
    json v = {{"x", x}, {"y", y}};
    if (g.in.ConsumeBool()) {
        v["in"] = {pick(g, 0, 15000), pick(g, 0, 15000)};
        v["out"] = {pick(g, 0, 15000), pick(g, 0, 15000)};
    }
    return v;
}

// Times in seconds, increasing: near each other, or far apart up to the ends of the
// double range (past the bounds). Fewer than `count` when the picks coincide.
std::vector<double> keyTimes(Gen& g, int count) {
    std::vector<double> times;
    double t = g.in.ConsumeFloatingPointInRange(-2.0, 2.0);
    for (int k = 0; k < count; ++k) {
        switch (g.in.ConsumeIntegralInRange(0, 7)) {
            default: t = (times.empty() ? t : times.back()) + g.in.ConsumeFloatingPointInRange(1e-3, 5.0); break;
            case 5: t = (times.empty() ? t : times.back()) + 1e-9; break;
            case 6:
                g.beyond = true;
                t = k == 0 ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
                break;
            case 7:
                g.beyond = true;
                t = k == 0 ? -1e308 : (times.empty() ? 0 : times.back()) + 1e300;
                break;
        }
        if (std::isfinite(t) && (times.empty() || t > times.back())) times.push_back(t);
    }
    if (times.empty()) times.push_back(0);
    return times;
}

json mask(Gen& g, int id) {
    FuzzedDataProvider& in = g.in;
    const bool closed = in.ConsumeBool();
    const int count = in.ConsumeIntegralInRange(1, 6);
    json m = {{"id", id}, {"closed", closed}};
    double x = 32, y = 32;
    if (in.ConsumeIntegralInRange(0, 3) == 3) {
        // Animated: every key has the same number of vertices.
        json keys = json::array();
        for (double t : keyTimes(g, in.ConsumeIntegralInRange(1, 3))) {
            json vertices = json::array();
            for (int i = 0; i < count; ++i) vertices.push_back(vertex(g, x, y));
            keys.push_back({{"time", t}, {"vertices", vertices}});
        }
        m["keys"] = keys;
    } else {
        json vertices = json::array();
        for (int i = 0; i < count; ++i) vertices.push_back(vertex(g, x, y));
        m["vertices"] = vertices;
    }
    const int segments = closed ? count : count - 1;
    if (segments > 0) {
        json feathers = json::array();
        const int n = in.ConsumeIntegralInRange(0, 4);
        for (int i = 0; i < n; ++i) {
            double radius = in.ConsumeFloatingPointInRange(-60.0, 60.0);
            switch (in.ConsumeIntegralInRange(0, 15)) {
                case 13: radius = 1e-9; break;
                case 14: radius = in.ConsumeBool() ? 2500 : -1000; break;  // 2500: the widest the host takes
                case 15:
                    g.beyond = true;  // the slow wide feathers
                    radius = in.ConsumeBool() ? 1e5 : -1e300;
                    break;
                default: break;
            }
            feathers.push_back({{"segment", in.ConsumeIntegralInRange(0, segments - 1)},
                                {"t", in.ConsumeBool() ? double(in.ConsumeBool()) : in.ConsumeProbability<double>()},
                                {"radius", radius}});
        }
        m["feathers"] = feathers;
    }
    return m;
}

// A value of a slider: its default (also when the bytes have run out, so that short
// inputs draw a stroke), its ends, or anywhere.
double slider(FuzzedDataProvider& in, double usual, double lo, double hi) {
    switch (in.ConsumeIntegralInRange(0, 4)) {
        case 0: return usual;
        case 1: return lo;
        case 2: return hi;
        default: return in.ConsumeFloatingPointInRange(lo, hi);
    }
}

std::string colour(FuzzedDataProvider& in, bool alpha = false) {
    char text[12];
    std::snprintf(text, sizeof text, "#%06X", in.ConsumeIntegralInRange<unsigned>(0, 0xFFFFFF));
    if (alpha) std::snprintf(text + 7, sizeof text - 7, "%02X", in.ConsumeIntegral<uint8_t>());
    return text;
}

// A parameter's value, now and then as a list of keyframes.
template <typename Make>
json value(Gen& g, Make make) {
    if (g.in.ConsumeIntegralInRange(0, 11) < 11) return make();
    json keys = json::array();
    for (double t : keyTimes(g, g.in.ConsumeIntegralInRange(1, 3))) keys.push_back({{"time", t}, {"value", make()}});
    return keys;
}

// The input layer's image, written where the scene names it. Its samples come from
// the fuzz bytes (repeated when they run out), in one of the stored forms PNG has.
const std::string& layerPath() {
    static const std::string path = [] {
        const char* dir = std::getenv("TMPDIR");
        return std::string(dir && *dir ? dir : "/tmp") + "/skeln-fuzz-layer-" + std::to_string(getpid()) + ".png";
    }();
    static const struct Remover {
        ~Remover() { ::unlink(path.c_str()); }
    } remover;
    return path;
}

void writeLayer(FuzzedDataProvider& in, int width, int height) {
    static const png_uint_32 kFormats[] = {PNG_FORMAT_RGBA, PNG_FORMAT_RGB, PNG_FORMAT_GA, PNG_FORMAT_GRAY,
                                           PNG_FORMAT_LINEAR_RGB_ALPHA, PNG_FORMAT_LINEAR_Y_ALPHA};
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = kFormats[in.ConsumeIntegralInRange<size_t>(0, std::size(kFormats) - 1)];
    std::vector<uint8_t> samples(PNG_IMAGE_SIZE(image));
    const std::vector<uint8_t> bytes = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 256));
    for (size_t i = 0; i < samples.size() && !bytes.empty(); ++i) samples[i] = bytes[i % bytes.size()];
    if (!png_image_write_to_file(&image, layerPath().c_str(), 0, samples.data(), 0, nullptr)) {
        std::fprintf(stderr, "cannot write the layer image %s: %s\n", layerPath().c_str(), image.message);
        std::abort();
    }
}

json frameTime(Gen& g) {
    FuzzedDataProvider& in = g.in;
    static const int kScales[] = {24, 25, 30, 24000, 30000, 1};
    json t = json::object();
    const int scale = in.ConsumeBool() ? kScales[in.ConsumeIntegralInRange<size_t>(0, std::size(kScales) - 1)]
                                       : in.ConsumeIntegralInRange(1, std::numeric_limits<int32_t>::max());
    const int step = in.ConsumeBool() ? (scale % 1000 == 0 ? 1001 : 1) : in.ConsumeIntegralInRange(1, 100000);
    long long v = in.ConsumeIntegralInRange(-1000, 100000);
    if (in.ConsumeIntegralInRange(0, 3) == 3) {
        // At the end of the 32-bit range, where a time and its step no longer fit.
        g.beyond = true;
        const long long end = std::numeric_limits<int32_t>::max();
        v = in.ConsumeBool() ? end - in.ConsumeIntegralInRange(0, 2 * step) : -end;
    }
    t["value"] = v;
    t["step"] = step;
    t["scale"] = scale;
    return t;
}

// A frame of a sequence, at frame x step as the tool renders it; sometimes a frame
// whose time is past the 32-bit range (with NTSC timing from frame 2,145,339).
long long sequenceTime(Gen& g, const json& s) {
    FuzzedDataProvider& in = g.in;
    if (!in.ConsumeBool()) return -1;  // the scene's time
    const long long step = s.contains("time") ? s["time"]["step"].get<long long>() : 1;
    if (in.ConsumeIntegralInRange(0, 3) < 3) return in.ConsumeIntegralInRange<long long>(0, 240) * step;
    g.beyond = true;
    const long long wrap = (1LL << 31) / step;
    return std::max(0LL, wrap + in.ConsumeIntegralInRange<long long>(-3, 3)) * step;
}

json scene(Gen& g, int& width, int& height, long long& timeValue) {
    FuzzedDataProvider& in = g.in;
    width = in.ConsumeIntegralInRange(1, 64);
    height = in.ConsumeIntegralInRange(1, 64);
    // Now and then a frame wider or taller than the GL's largest texture (16384 on
    // most drivers), or larger than 64 both ways. Rare and thin: on a software GL
    // the time goes with the area, and a 16384 x 64 frame takes seconds.
    switch (in.ConsumeIntegralInRange(0, 63)) {
        case 62: {
            static const int kLong[] = {16383, 16384, 16385, 16386, 30000};
            const int side = in.ConsumeBool() ? kLong[in.ConsumeIntegralInRange<size_t>(0, std::size(kLong) - 1)]
                                              : in.ConsumeIntegralInRange(65, 30000);
            const int across = in.ConsumeIntegralInRange(1, 8);
            width = in.ConsumeBool() ? side : across;
            height = width == side ? across : side;
            break;
        }
        case 63:
            width = in.ConsumeIntegralInRange(65, 256);
            height = in.ConsumeIntegralInRange(65, 256);
            break;
        default: break;
    }
    g.reach = std::max(width, height) + 8.0;
    // The smoothing pass runs at full size only: large frames mostly get it.
    static const int kDownsample[][2] = {{1, 1}, {1, 2}, {1, 3}, {2, 3}, {1, 4}, {3, 7}};
    const bool large = width > 64 || height > 64;
    const auto& ds = kDownsample[large && in.ConsumeBool() ? 0 : in.ConsumeIntegralInRange(0, 5)];
    // The rare choices come first: the provider's bytes run out towards the end.
    json s = {{"width", width}, {"height", height}, {"downsample", {ds[0], ds[1]}}};
    if (in.ConsumeBool()) s["time"] = frameTime(g);
    switch (in.ConsumeIntegralInRange(0, 5)) {
        case 4: s["layer"] = {{"color", colour(in, true)}}; break;
        case 5: s["layer"] = {{"image", layerPath()}}; break;
        default: break;
    }
    timeValue = sequenceTime(g, s);

    json masks = json::array();
    const int maskCount = in.ConsumeIntegralInRange(1, 3);
    for (int i = 0; i < maskCount; ++i) masks.push_back(mask(g, i + 1));
    static const int kInfluences[] = {1, 2, 3, 5};  // 4 is the separator line
    auto number = [&](double usual, double lo, double hi) {
        return value(g, [&] { return slider(in, usual, lo, hi); });
    };
    auto item = [&](int lo, int hi) { return value(g, [&] { return in.ConsumeIntegralInRange(lo, hi); }); };
    auto flag = [&] { return value(g, [&] { return in.ConsumeBool(); }); };
    auto paint = [&] { return value(g, [&] { return colour(in); }); };
    json params = {
        // The first mask when the bytes have run out, else any or none (0).
        {"1", value(g, [&] { return (in.ConsumeIntegralInRange(0, maskCount) + 1) % (maskCount + 1); })},
        {"6", flag()},
        {"38", number(0, -32767, 32767)},
        {"3", item(1, 2)},
        {"4", number(50, 0, 500)},
        {"5", number(0, 0, 500)},
        {"36", number(1, 0, 10)},
        {"9", item(1, 2)},
        {"10", item(1, 2)},
        {"12", item(1, 4)},
        {"13", paint()},
        {"14", paint()},
        {"15", paint()},
        {"16", paint()},
        {"18", number(0, -32767, 32767)},
        {"37", flag()},
        {"20", number(100, 0, 100)},
        {"39", flag()},
        {"23", number(0, 0, 100)},
        {"24", number(100, 0, 100)},
        {"25", number(0, -32767, 32767)},
        {"26", value(g, [&] { return kInfluences[in.ConsumeIntegralInRange(0, 3)]; })},
        {"29", number(1, 1, 5)},
        {"30", number(50, 0, 100)},
        {"32", number(0, -1000, 1000)},
        {"33", number(0, -1000, 1000)},
        {"34", number(0, -1000, 1000)},
        {"35", number(0, -1000, 1000)},
    };
    s["masks"] = masks;
    s["params"] = params;
    return s;
}

// A seed may be written by hand: {"scene": SCENE, "frame": F, "threads": N}, the
// scene as a file holds it, rendered at frame F of a sequence (time F x step) or at
// its own time. Anything else, a mutated seed that no longer reads as one too, goes
// through the generator.
bool handWritten(const uint8_t* data, size_t size, json& s, skeln::RenderOptions& options) {
    if (size == 0 || data[0] != '{') return false;
    // Read as the tool reads scene files: too deep or malformed is no seed.
    json in;
    try {
        in = skeln::readJsonText(std::string(reinterpret_cast<const char*>(data), size), "seed").value;
    } catch (const skeln::HostError&) {
        return false;
    }
    if (!in.is_object() || !in.contains("scene") || !in["scene"].is_object()) return false;
    s = in["scene"];
    long long step = 1;
    if (s.contains("time") && s["time"].is_object() && s["time"].contains("step") && s["time"]["step"].is_number_integer())
        step = std::clamp(s["time"]["step"].get<long long>(), 1LL, (1LL << 31) - 1);
    if (in.contains("frame") && in["frame"].is_number_integer())
        options.timeValue = std::clamp(in["frame"].get<long long>(), 0LL, 1LL << 31) * step;
    if (in.contains("threads") && in["threads"].is_number_integer())
        options.iterationThreads = int(std::clamp(in["threads"].get<long long>(), 1LL, 3LL));
    return true;
}

// True when no pixel of the frame has at least `alpha`.
bool fainterThan(skeln::Frame& f, int alpha) {
    for (int y = 0; y < f.def.height; ++y)
        for (int x = 0; x < f.def.width; ++x)
            if (f.pixel8(x, y).alpha >= alpha) return false;
    return true;
}

[[noreturn]] void finding(const char* what, const std::string& detail, const json& s) {
    std::fprintf(stderr, "%s%s\n%s\n", what, detail.c_str(), s.dump().c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    Gen g{in};
    int width = 0, height = 0;
    skeln::RenderOptions options;
    json s;
    if (handWritten(data, size, s, options)) {
        g.beyond = true;  // written to go past the bounds, or to see them refused
    } else {
        s = scene(g, width, height, options.timeValue);
        if (s.contains("layer") && s["layer"].contains("image")) writeLayer(in, width, height);
        options.iterationThreads = in.ConsumeIntegralInRange(1, 3);
    }
    // For reading a finding: SKELN_FUZZ_PRINT=1 fuzz_render FILE prints the scene it makes.
    static const bool print = std::getenv("SKELN_FUZZ_PRINT") != nullptr;
    if (print)
        std::fprintf(stderr, "%s\ntime value %lld%s\n", s.dump().c_str(), options.timeValue,
                     g.beyond ? " (past the bounds: may be refused)" : "");
    skeln::Host& h = host();
    // Every input starts from the declared defaults, with no scene values to apply.
    h.loadSceneJson({{"width", 1}, {"height", 1}}, "reset");
    if (h.paramsSetup() != 0) std::abort();
    // A refusal must name the scene; within the bounds there must be none.
    auto refused = [&](const skeln::HostError& e) {
        if (print) std::fprintf(stderr, "refused: %s\n", e.what());
        if (!g.beyond) finding("refused within the bounds: ", e.what(), s);
        if (std::string(e.what()).rfind("fuzz: ", 0) != 0 && std::string(e.what()).find("time") == std::string::npos)
            finding("refused without naming the scene or the time: ", e.what(), s);
    };
    try {
        h.loadSceneJson(s, "fuzz");
    } catch (const skeln::HostError& e) {
        refused(e);
        return 0;
    }
    // Picks within their own bounds may still add up to more drawing than a frame may
    // take (a long outline under a wide stroke): that refusal is the host's limit too.
    const long long timeValue = options.timeValue >= 0 ? options.timeValue : h.scene().timeValue;
    const double seconds = h.scene().timeScale ? double(timeValue) / double(h.scene().timeScale) : 0.0;
    if (skeln::frameWork(h.scene(), h.params(), seconds, options.downsampleNum, options.downsampleDen).seconds >
        skeln::limits::kMaxDrawingSeconds)
        g.beyond = true;
    std::unique_ptr<skeln::Frame> out;
    PF_Err err = PF_Err_NONE;
    try {
        err = h.render(out, options);
    } catch (const skeln::HostError& e) {
        refused(e);
        err = PF_Err_BAD_CALLBACK_PARAM;
    }
    // The smoothing pass may soften a stroke but never erase it: an empty frame from
    // a scene whose unsmoothed stroke shows is a pass that failed and left its garbage.
    if (!err && out && out->def.pixel_format == PF_PixelFormat_ARGB32 && fainterThan(*out, 1)) {
        const int at = h.findParam("FXAA");
        const skeln::ParamState* smoothing = at >= 0 ? &h.params()[size_t(at)] : nullptr;
        if (smoothing && (smoothing->def.u.fs_d.value != 0 || !smoothing->keys.empty()) &&
            h.scene().downsampleNum == h.scene().downsampleDen) {
            h.setParam("FXAA", 0.0);
            std::unique_ptr<skeln::Frame> plain;
            if (h.render(plain, options) == PF_Err_NONE && plain && !fainterThan(*plain, 128))
                finding("the smoothing pass left an empty frame where the stroke shows without it", "", s);
        }
    }
    const skeln::LeakReport leaks = h.checkLeaks();
    if (!leaks.empty()) finding("left with the host:\n", leaks.describe(), s);
    return 0;
}
