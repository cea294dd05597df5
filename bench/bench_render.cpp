// A full-HD frame of the stroke through the substitute host, against the bare
// cairo drawing of the same strokes, the copy-out against memcpy, and sequence
// throughput on several threads.
//
// On a shared machine two benchmarks run one after the other see different
// loads, so each figure that matters is a ratio measured in pairs: every round
// times the subject and its baseline back to back (the order alternating), and
// the median of the rounds' ratios is reported with its quartiles.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include <cairo.h>

#include "BezierPath.h"
#include "CairoSurface.h"
#include "DrawSegments.h"
#include "Host.h"
#include "ParamIndex.h"
#include "PathSegments.h"
#include "Profiles.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kSequenceFrames = 48;

// Eight vertices alternating between two radii around the frame's centre,
// squashed vertically: a closed curve of about 4940 px.
std::vector<skeln::MaskVertex> benchVertices() {
    std::vector<skeln::MaskVertex> vs;
    for (int i = 0; i < 8; ++i) {
        const double a = 2 * M_PI * i / 8;
        const double r = i % 2 == 0 ? 880 : 280;
        skeln::MaskVertex v;
        v.x = 960 + r * std::cos(a);
        v.y = 540 + r * std::sin(a) * 0.55;
        v.outX = -std::sin(a) * 300;
        v.outY = std::cos(a) * 0.55 * 300;
        v.inX = -v.outX;
        v.inY = -v.outY;
        vs.push_back(v);
    }
    return vs;
}

const char* const kColours[4] = {"#E63946", "#F1C453", "#2A9D8F", "#3A4CC0"};

// ---- paired rounds ------------------------------------------------------------------

using Clock = std::chrono::steady_clock;

template <typename F>
double secondsOf(F&& f) {
    const Clock::time_point start = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const double at = q * static_cast<double>(v.size() - 1);
    const size_t i = static_cast<size_t>(at);
    const double frac = at - static_cast<double>(i);
    return i + 1 < v.size() ? v[i] * (1 - frac) + v[i + 1] * frac : v[i];
}

// A subject and its baseline timed back to back in each round; the one that
// goes first alternates, so that neither always meets a warm or cold cache.
struct PairedRounds {
    std::vector<double> subject, baseline, ratio;
    template <typename A, typename B>
    void round(A&& a, B&& b) {
        double ta, tb;
        if (ratio.size() % 2 == 0) {
            ta = secondsOf(a);
            tb = secondsOf(b);
        } else {
            tb = secondsOf(b);
            ta = secondsOf(a);
        }
        subject.push_back(ta);
        baseline.push_back(tb);
        ratio.push_back(ta / tb);
    }
    // Counters for the table, and one line with the ratio's median and spread.
    void report(benchmark::State& state, const char* what) const {
        const double r = quantile(ratio, 0.5);
        state.counters["subject_ms"] = quantile(subject, 0.5) * 1e3;
        state.counters["baseline_ms"] = quantile(baseline, 0.5) * 1e3;
        state.counters["ratio"] = r;
        state.counters["ratio_q1"] = quantile(ratio, 0.25);
        state.counters["ratio_q3"] = quantile(ratio, 0.75);
        std::printf("%s: paired ratio median %.3f, quartiles %.3f to %.3f, range %.3f to %.3f, %zu rounds;"
                    " medians %.3f ms and %.3f ms\n",
                    what, r, quantile(ratio, 0.25), quantile(ratio, 0.75), quantile(ratio, 0), quantile(ratio, 1),
                    ratio.size(), quantile(subject, 0.5) * 1e3, quantile(baseline, 0.5) * 1e3);
        std::fflush(stdout);
    }
};

enum class Variant { Still, Animated, EmptyWindow };

nlohmann::json benchScene(Variant variant) {
    nlohmann::json vertices = nlohmann::json::array();
    for (const skeln::MaskVertex& v : benchVertices())
        vertices.push_back({{"x", v.x}, {"y", v.y}, {"in", {v.inX, v.inY}}, {"out", {v.outX, v.outY}}});
    nlohmann::json params = {{"Mask", 1},           {"Width Start", 60},   {"Width End", 4},
                             {"Color/Mode", "Gradient 4"}, {"Cap", "Butt"}, {"FXAA", 0},
                             {"Color A", kColours[0]}, {"Color B", kColours[1]}, {"Color C", kColours[2]},
                             {"Color D", kColours[3]}};
    // Every variant sets what the others change: a reloaded scene keeps unset values.
    params["Offset"] = 0;
    params["Start"] = 0;
    params["End"] = 100;
    if (variant == Variant::Animated)
        params["Offset"] = {{{"time", 0}, {"value", 0}}, {{"time", 2}, {"value", 360}}};
    if (variant == Variant::EmptyWindow) {
        params["Start"] = 50;
        params["End"] = 50;
    }
    return {{"width", kWidth},
            {"height", kHeight},
            {"time", {{"value", 0}, {"step", 1}, {"scale", 24}}},
            {"masks", {{{"id", 1}, {"closed", true}, {"vertices", vertices}}}},
            {"params", params}};
}

skeln::Host& benchHost(Variant variant) {
    static skeln::Host* host = nullptr;
    static Variant loaded = Variant::Still;
    if (!host) {
        host = new skeln::Host(SKELN_PLUGIN_PATH);
        host->loadSceneJson(benchScene(Variant::Still), "bench");
        host->start();
        // A production host keeps no journal of calls.
        host->setJournalEnabled(false);
    }
    if (variant != loaded) {
        host->loadSceneJson(benchScene(variant), "bench");
        loaded = variant;
    }
    return *host;
}

// Share of the frame that the stroke covers, to show what was drawn.
double coverage(const skeln::Frame& f) {
    long covered = 0;
    for (int y = 0; y < f.def.height; ++y) {
        const PF_Pixel* row = reinterpret_cast<const PF_Pixel*>(static_cast<const uint8_t*>(f.def.data) +
                                                                static_cast<ptrdiff_t>(f.def.rowbytes) * y);
        for (int x = 0; x < f.def.width; ++x) covered += row[x].alpha != 0;
    }
    return static_cast<double>(covered) / (static_cast<double>(f.def.width) * f.def.height);
}

// Everything but the drawing: frames, parameters, path, surface and copy-out.
void BM_RenderEmptyWindow(benchmark::State& state) {
    skeln::Host& host = benchHost(Variant::EmptyWindow);
    std::unique_ptr<skeln::Frame> out;
    for (auto _ : state) {
        if (host.render(out) != PF_Err_NONE) state.SkipWithError("render failed");
        benchmark::DoNotOptimize(out->def.data);
    }
    state.counters["coverage"] = coverage(*out);
}
BENCHMARK(BM_RenderEmptyWindow)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(7)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

// ---- the same cairo calls, precomputed ----------------------------------------

struct Stroke {
    double x0, y0, x1, y1, width, r, g, b;
};

double channel(const char* hex, int i) {
    return std::stoi(std::string(hex + 1 + 2 * i, 2), nullptr, 16) / 255.0;
}

// Points from the host's geometry, widths and colours from the renderer's own
// profiles, following the drawing loop: sub-strokes in draw order, then joints.
std::vector<Stroke> precomputeStrokes() {
    const std::vector<skeln::MaskVertex> vs = benchVertices();
    std::vector<skeln::PreparedSegment> segs;
    for (size_t i = 0; i < vs.size(); ++i) {
        const skeln::MaskVertex& a = vs[i];
        const skeln::MaskVertex& b = vs[(i + 1) % vs.size()];
        segs.emplace_back(skeln::CubicSegment{a.x, a.y, a.x + a.outX, a.y + a.outY, b.x + b.inX, b.y + b.inY, b.x, b.y},
                          100);
    }
    myParams p{};
    p.widthMode = WIDTH_MODE_START_END;
    p.downsample = 1;
    p.opacity = 1;
    p.widthStart = 60;
    p.widthEnd = 4;
    p.trimEnd = 1;
    p.trimLength = 1;
    p.influences = INFLUENCE_NONE;
    p.cap = CAP_BUTT;
    p.colorMode = COLOR_MODE_GRADIENT_4;
    p.loopColors = true;
    p.overlap = 1;
    p.subdiv = 1;
    const double pcs[4] = {0, 0.33, 0.66, 1.0};
    for (int i = 0; i < 4; ++i) {
        p.colours[i].pc = pcs[i];
        p.colours[i].colour = {1, static_cast<float>(channel(kColours[i], 0)),
                               static_cast<float>(channel(kColours[i], 1)), static_cast<float>(channel(kColours[i], 2))};
    }
    double run = 0;
    for (size_t i = 0; i < segs.size(); ++i) {
        QB_PathVertex r{};
        r.startLen = run;
        r.segLen = segs[i].length();
        r.index = static_cast<int32_t>(i);
        run += r.segLen;
        p.segments.push_back(r);
    }
    p.totalLength = run;
    p.numSegments = static_cast<int32_t>(segs.size());
    computeWindows(p);
    buildDrawList(p);

    std::vector<Stroke> strokes;
    auto colourAt = [&p](double pos, Stroke& s) {
        PF_PixelFloat c{};
        calcGrad(&p, pos, &c);
        s.r = c.red;
        s.g = c.green;
        s.b = c.blue;
    };
    for (const QB_PathVertex& r : p.segments) {
        const skeln::PreparedSegment& seg = segs[static_cast<size_t>(r.index)];
        const int32_t steps = subStrokeCount(p, r);
        const double stepLen = r.visibleLen / steps;
        double dist = r.tStart * r.segLen;
        for (int32_t i = 0; i < steps; ++i) {
            Stroke s{};
            seg.pointAt(std::max(dist - p.overlap, 0.0), &s.x0, &s.y0);
            seg.pointAt(std::min(dist + stepLen + p.overlap, r.segLen), &s.x1, &s.y1);
            const double pos = dist / p.totalLength + r.startPc;
            colourAt(pos, s);
            s.width = GetDynamicWidth(&p, pos);
            strokes.push_back(s);
            dist += stepLen;
        }
    }
    for (size_t l = 0; l < p.pathOrder.size(); ++l) {
        const QB_PathVertex& r = p.pathOrder[l];
        const size_t next = (l + 1) % p.pathOrder.size();
        Stroke s{};
        const double w = GetDynamicWidth(&p, r.endPc);
        s.width = w + p.top;
        const double inset = 0.02 * w + p.left;
        segs[l].pointAt(r.segLen - inset, &s.x0, &s.y0);
        segs[next].pointAt(inset, &s.x1, &s.y1);
        colourAt(r.endPc, s);
        strokes.push_back(s);
    }
    return strokes;
}

// The baseline: the render's own cairo calls, precomputed, on a surface of the same size.
void drawBaselineFrame(const std::vector<Stroke>& strokes) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    cairo_t* cr = cairo_create(surface);
    for (const Stroke& s : strokes) {
        cairo_set_source_rgba(cr, s.r, s.g, s.b, 1.0);
        cairo_set_line_width(cr, s.width);
        cairo_move_to(cr, s.x0, s.y0);
        cairo_line_to(cr, s.x1, s.y1);
        cairo_stroke(cr);
    }
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surface));
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// The frame through the host against the same cairo calls alone, in pairs.
void BM_FrameVsCairo(benchmark::State& state) {
    skeln::Host& host = benchHost(Variant::Still);
    const std::vector<Stroke> strokes = precomputeStrokes();
    std::unique_ptr<skeln::Frame> out;
    bool failed = false;
    auto frame = [&] {
        if (host.render(out) != PF_Err_NONE) failed = true;
        benchmark::DoNotOptimize(out->def.data);
    };
    auto baseline = [&] { drawBaselineFrame(strokes); };
    frame();  // warm: the host's first frame makes its pools and memory
    baseline();
    PairedRounds rounds;
    for (auto _ : state) rounds.round(frame, baseline);
    if (failed) state.SkipWithError("render failed");
    state.counters["coverage"] = coverage(*out);
    state.counters["strokes"] = static_cast<double>(strokes.size());
    rounds.report(state, "frame / cairo baseline");
}
BENCHMARK(BM_FrameVsCairo)->Unit(benchmark::kMillisecond)->Iterations(61)->UseRealTime();

// ---- copy-out ---------------------------------------------------------------------

// The bench's stroke drawn into a surface, and an 8-bit frame of the same size.
struct CopyFrames {
    cairo_surface_t* surface;
    std::vector<PF_Pixel8> pixels;
    PF_LayerDef out{};
    CopyFrames() : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight)), pixels(kWidth * kHeight) {
        cairo_t* cr = cairo_create(surface);
        for (const Stroke& s : precomputeStrokes()) {
            cairo_set_source_rgba(cr, s.r, s.g, s.b, 1.0);
            cairo_set_line_width(cr, s.width);
            cairo_move_to(cr, s.x0, s.y0);
            cairo_line_to(cr, s.x1, s.y1);
            cairo_stroke(cr);
        }
        cairo_destroy(cr);
        out.data = pixels.data();
        out.width = kWidth;
        out.height = kHeight;
        out.rowbytes = kWidth * 4;
    }
    ~CopyFrames() { cairo_surface_destroy(surface); }
};

// The copy-out's row function over the whole frame on one thread, against a
// memcpy of the same bytes, in pairs.
void BM_CopyOutVsMemcpy(benchmark::State& state) {
    CopyFrames f;
    cairoCopyRefcon refcon{&f.out, cairo_image_surface_get_data(f.surface), cairo_image_surface_get_stride(f.surface)};
    auto copyOut = [&] {
        for (A_long y = 0; y < kHeight; ++y) cairoCopy8(&refcon, 0, y, kHeight);
        benchmark::DoNotOptimize(f.pixels.data());
    };
    auto memcpyFrame = [&] {
        std::memcpy(f.pixels.data(), cairo_image_surface_get_data(f.surface), static_cast<size_t>(kWidth) * kHeight * 4);
        benchmark::DoNotOptimize(f.pixels.data());
    };
    copyOut();
    memcpyFrame();
    PairedRounds rounds;
    for (auto _ : state) rounds.round(copyOut, memcpyFrame);
    rounds.report(state, "copy-out / memcpy");
}
BENCHMARK(BM_CopyOutVsMemcpy)->Unit(benchmark::kMillisecond)->Iterations(301)->UseRealTime();

// ---- sequence throughput ------------------------------------------------------------

// 48 frames of an animated offset, each frame its own render on one of N threads,
// with the iteration pool sized as the tool sizes it: the machine's threads shared
// by the renders in flight.
bool hostSequence(skeln::Host& host, int threads, std::atomic<double>& lastCoverage) {
    const int hardware = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    std::atomic<int> nextFrame{0};
    std::atomic<int> failures{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            std::unique_ptr<skeln::Frame> out;
            for (int f = nextFrame++; f < kSequenceFrames; f = nextFrame++) {
                skeln::RenderOptions options;
                options.timeSeconds = f / 24.0;
                options.iterationThreads = std::max(1, hardware / threads);
                if (host.render(out, options) != PF_Err_NONE) ++failures;
                if (f == kSequenceFrames - 1) lastCoverage = coverage(*out);
            }
        });
    for (std::thread& w : workers) w.join();
    return failures == 0;
}

// The baseline's cairo calls for 48 frames on N threads: how far the drawing alone
// scales on this machine.
void cairoSequence(const std::vector<Stroke>& strokes, int threads) {
    std::atomic<int> nextFrame{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back([&] {
            for (int f = nextFrame++; f < kSequenceFrames; f = nextFrame++) drawBaselineFrame(strokes);
        });
    for (std::thread& w : workers) w.join();
}

// The sequence through the host against cairo alone on as many threads, in pairs.
void BM_Sequence48VsCairo(benchmark::State& state) {
    skeln::Host& host = benchHost(Variant::Animated);
    const std::vector<Stroke> strokes = precomputeStrokes();
    const int threads = static_cast<int>(state.range(0));
    std::atomic<double> lastCoverage{0};
    bool ok = true;
    auto sequence = [&] { ok = hostSequence(host, threads, lastCoverage) && ok; };
    auto baseline = [&] { cairoSequence(strokes, threads); };
    PairedRounds rounds;
    for (auto _ : state) rounds.round(sequence, baseline);
    if (!ok) state.SkipWithError("a frame failed");
    state.counters["coverage"] = lastCoverage.load();
    state.counters["fps"] = kSequenceFrames / quantile(rounds.subject, 0.5);
    state.counters["cairo_fps"] = kSequenceFrames / quantile(rounds.baseline, 0.5);
    const std::string what = "48 frames on " + std::to_string(threads) + " thread(s) / cairo alone";
    rounds.report(state, what.c_str());
}
BENCHMARK(BM_Sequence48VsCairo)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);

}  // namespace

BENCHMARK_MAIN();
