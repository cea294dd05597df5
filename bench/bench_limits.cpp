// The slowest frame that the host's limits let through, against a plain full-HD frame.
//
// The host refuses a scene whose drawing would pass limits::kMaxStrokeRows. The
// costliest stroke row is a partly covered one under a disc about as wide as the
// frame is high, composited at half opacity beneath what is drawn: the scene below
// is thousands of 0.001 px segments at the middle of the frame, each drawing its 20
// short strokes as such discs, as many as the limit allows. Its time is compared with
// the plain frame of bench_render (a closed curve of about 4940 px, 60 to 4 px wide).
//
// Run on one core, both in the same run, interleaved:
//   taskset -c 3 build/bin/bench_limits --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// The last line gives the ratio of the medians.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

#include "Host.h"
#include "Limits.h"
#include "RenderWork.h"

namespace {

using nlohmann::json;

// A closed curve of eight vertices around the middle, squashed vertically.
json plainScene() {
    json vertices = json::array();
    for (int i = 0; i < 8; ++i) {
        const double a = 2 * M_PI * i / 8;
        const double r = i % 2 == 0 ? 880 : 280;
        const double outX = -std::sin(a) * 300, outY = std::cos(a) * 0.55 * 300;
        vertices.push_back({{"x", 960 + r * std::cos(a)},
                            {"y", 540 + r * std::sin(a) * 0.55},
                            {"in", {-outX, -outY}},
                            {"out", {outX, outY}}});
    }
    return {{"width", 1920},
            {"height", 1080},
            {"masks", {{{"id", 1}, {"closed", true}, {"vertices", vertices}}}},
            {"params",
             {{"Mask", 1}, {"Width Start", 60}, {"Width End", 4}, {"Color/Mode", "Gradient 4"}, {"Cap", "Butt"},
              {"FXAA", 0}}}};
}

// Segments of 0.001 px in a row at the middle, each a stack of 1000 px discs.
constexpr int kSegments = 2475;
constexpr double kRadius = 50;  // x "Width Multiplier" 10 x 2: 1000 px

json slowestScene(double fxaa) {
    json vertices = json::array();
    for (int i = 0; i <= kSegments; ++i) vertices.push_back({{"x", 960 + 0.001 * i}, {"y", 540}});
    const json feathers = {{{"segment", 0}, {"t", 0}, {"radius", kRadius}},
                           {{"segment", kSegments - 1}, {"t", 1}, {"radius", -kRadius}}};
    return {{"width", 1920},
            {"height", 1080},
            {"masks", {{{"id", 1}, {"closed", false}, {"vertices", vertices}, {"feathers", feathers}}}},
            {"params",
             {{"Mask", 1}, {"Width Controls/Mode", "Vertex Feather"}, {"Width Multiplier", 10}, {"Width Start", 0},
              {"Width End", 0}, {"Width Interpolation", "Smooth"}, {"Opacity", 50}, {"Reverse Draw Order", true},
              {"Color/Mode", "Gradient 4"}, {"FXAA", fxaa}}}};
}

skeln::Host& host() {
    static std::unique_ptr<skeln::Host> h = [] {
        auto made = std::make_unique<skeln::Host>(SKELN_PLUGIN_PATH);
        made->start();
        made->setJournalEnabled(false);
        return made;
    }();
    return *h;
}

// Every scene starts from the declared defaults.
void load(const json& scene) {
    skeln::Host& h = host();
    h.loadSceneJson({{"width", 1}, {"height", 1}}, "reset");
    h.paramsSetup();
    h.loadSceneJson(scene, "bench");
}

std::vector<double>& seconds(int which) {
    static std::vector<double> s[3];
    return s[which];
}

// One frame on the calling thread (one iteration thread): per-frame seconds are kept
// for the ratio at the end.
void renderFrames(benchmark::State& state, const json& scene, int which) {
    load(scene);
    const skeln::RenderWork work = skeln::estimateRenderWork(host().scene(), host().params());
    skeln::RenderOptions options;
    options.iterationThreads = 1;
    std::unique_ptr<skeln::Frame> out;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (host().render(out, options) != PF_Err_NONE) state.SkipWithError("render failed");
        seconds(which).push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["stroke_rows"] = work.rows;
    state.counters["of_limit"] = work.rows / skeln::limits::kMaxStrokeRows;
}

void BM_PlainFrame(benchmark::State& state) { renderFrames(state, plainScene(), 0); }
BENCHMARK(BM_PlainFrame)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

void BM_SlowestAllowedFrame(benchmark::State& state) { renderFrames(state, slowestScene(0), 1); }
BENCHMARK(BM_SlowestAllowedFrame)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_SlowestAllowedFrameSmoothed(benchmark::State& state) { renderFrames(state, slowestScene(100), 2); }
BENCHMARK(BM_SlowestAllowedFrameSmoothed)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    const double plain = median(seconds(0));
    if (plain > 0)
        for (int which : {1, 2})
            if (!seconds(which).empty())
                std::printf("%s: median %.2f s, %.0f x the plain frame's %.1f ms (%zu and %zu frames)\n",
                            which == 1 ? "slowest allowed frame, FXAA 0" : "slowest allowed frame, FXAA 100",
                            median(seconds(which)), median(seconds(which)) / plain, plain * 1e3,
                            seconds(which).size(), seconds(0).size());
    return 0;
}
