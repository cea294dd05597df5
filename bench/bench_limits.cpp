// The drawing estimate (host/RenderWork.h) against the time a frame takes, and the
// slowest frame that the host's limits let through. Every frame renders on one core with
// the smoothing pass off, timed in processor seconds. The families:
//   Strokes/    frames of strokes of one cap, compositing, width and angle: the estimate's
//               weights are fitted to these;
//   Calibrate/  the kinds of scene a designer draws (hand-drawn masks of 500 to 5,000
//               vertices at 1080p, 4K and 8K, strokes 20 to 1,000 px, Round and Butt caps,
//               tapers, feather points, keyed widths, trims, subdivisions) and the extremes
//               (stacks of discs beneath each other, segments without length, long thin
//               outlines); a table at the end gives each one's estimate and time;
//   Slowest/    the kinds whose time runs ahead of the estimate the most, each grown to the
//               limit, against the plain frame of bench_render (Plain);
//   MeasureFrame/  the estimate's own time for the largest mask the host takes.
//
//   taskset -c 3 build/bin/bench_limits --benchmark_filter='Calibrate|Slowest|Plain'
// The ratio of the slowest frame to the plain one, the two interleaved:
//   taskset -c 3 build/bin/bench_limits --benchmark_filter='Slowest/Butt 500|Plain'
//     --benchmark_repetitions=3 --benchmark_enable_random_interleaving=true
#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Host.h"
#include "Limits.h"
#include "RenderWork.h"
#include "Scene.h"

namespace {

using nlohmann::json;

// Vertices through the points, with tangents along their neighbours (a third of the
// way to each), as a traced or hand-drawn mask has them.
json smoothVertices(const std::vector<std::pair<double, double>>& points, bool closed) {
    // The tangent is (next − prev)/6. With evenly spaced points (0,0), (30,0), (60,0), the middle
    // tangent is 10, a third of the 30 px gap. At the ends of an open path, the point itself
    // stands in for the missing neighbour, which halves the tangent. A single open point gets zero
    // tangents.
    json vertices = json::array();
    const size_t n = points.size();
    for (size_t i = 0; i < n; ++i) {
        // Adding n before taking the modulo keeps the unsigned index from wrapping below zero.
        const auto& prev = points[closed ? (i + n - 1) % n : (i > 0 ? i - 1 : i)];
        const auto& next = points[closed ? (i + 1) % n : std::min(i + 1, n - 1)];
        const double tx = (next.first - prev.first) / 6, ty = (next.second - prev.second) / 6;
        vertices.push_back({{"x", points[i].first}, {"y", points[i].second}, {"in", {-tx, -ty}}, {"out", {tx, ty}}});
    }
    return vertices;
}

// A signature across the frame: `n` vertices along loops of about 40 vertices each,
// `size` of the frame's height across, drifting from left to right and up and down.
json signature(int n, int width, int height, double size = 0.03) {
    std::vector<std::pair<double, double>> points;
    const double loops = n / 40.0;
    const double r = 0.5 * size * height;
    for (int i = 0; i < n; ++i) {
        const double u = double(i) / (n - 1);
        const double a = 2 * M_PI * loops * u;
        points.emplace_back(width * (0.12 + 0.76 * u) + r * std::cos(a),
                            height * (0.5 + 0.2 * std::sin(2 * M_PI * 2.5 * u)) + 1.4 * r * std::sin(a));
    }
    return {{"closed", false}, {"vertices", smoothVertices(points, false)}};
}

// A closed outline around the middle of the frame, wobbling as a traced one does.
json blob(int n, int width, int height) {
    std::vector<std::pair<double, double>> points;
    const double scale = height / 1080.0;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        const double r = 400 * scale * (1 + 0.25 * std::sin(7 * a) + 0.1 * std::sin(23 * a + 1) + 0.03 * std::sin(97 * a));
        points.emplace_back(width / 2.0 + 1.6 * r * std::cos(a), height / 2.0 + r * std::sin(a));
    }
    return {{"closed", true}, {"vertices", smoothVertices(points, true)}};
}

// `count` straight segments of `step` px from (x, y) at `degrees` to the horizontal.
json row(int count, double step, double x, double y, double degrees = 0) {
    json vertices = json::array();
    const double dx = std::cos(degrees * M_PI / 180), dy = std::sin(degrees * M_PI / 180);
    for (int i = 0; i <= count; ++i) vertices.push_back({{"x", x + dx * step * i}, {"y", y + dy * step * i}});
    return {{"closed", false}, {"vertices", vertices}};
}

// A zig-zag between the frame's left and right edges, `count` strokes from top to bottom.
json zigzag(int count, int width, int height) {
    json vertices = json::array();
    for (int i = 0; i <= count; ++i)
        vertices.push_back({{"x", i % 2 ? 0.95 * width : 0.05 * width}, {"y", height * (0.05 + 0.9 * i / count)}});
    return {{"closed", false}, {"vertices", vertices}};
}

// Each tuple is (segment, t, radius). Any "feathers" already on the mask are replaced.
json withFeathers(json mask, const std::vector<std::tuple<int, double, double>>& points) {
    json list = json::array();
    for (const auto& [segment, t, radius] : points) list.push_back({{"segment", segment}, {"t", t}, {"radius", radius}});
    mask["feathers"] = list;
    return mask;
}

// Numbers the mask 1, points the Mask parameter at it, and sets FXAA to 0 unless the caller gave a
// value.
json scene(int width, int height, json mask, json params) {
    mask["id"] = 1;
    params["Mask"] = 1;
    if (!params.contains("FXAA")) params["FXAA"] = 0;
    return {{"width", width}, {"height", height}, {"masks", {mask}}, {"params", params}};
}

constexpr int k4kW = 3840, k4kH = 2160, kHdW = 1920, kHdH = 1080;

// Stacks of discs beneath each other at half opacity: `segments` segments of 0.001 px
// at the frame's middle, each drawing its 20 short strokes as discs `width` px wide.
json discStack(int segments, double width, bool blended) {
    // row() makes `segments` segments, so segments − 1 is the last one. For example, 500 segments
    // span only 0.5 px. Width Start and End are 0 here.
    json mask = withFeathers(row(segments, 0.001, 960, 540), {{0, 0, width / 20}, {segments - 1, 1, -width / 20}});
    json params = {{"Width Controls/Mode", "Vertex Feather"}, {"Width Multiplier", 10}, {"Width Start", 0},
                   {"Width End", 0}, {"Width Interpolation", "Smooth"}, {"Color/Mode", "Gradient 4"}};
    if (blended) params.update({{"Opacity", 50}, {"Reverse Draw Order", true}});
    return scene(kHdW, kHdH, mask, params);
}

struct Calibration {
    const char* name;
    std::function<json()> scene;
    double seconds = 0;  // the frame's time
};

std::vector<Calibration> calibrations() {
    const json butt = {{"Cap", "Butt"}};
    // Returns a copy of `a` with `b`'s keys written over it.
    auto with = [](json a, const json& b) {
        a.update(b);
        return a;
    };
    // Each scene is a lambda, so its JSON is built only when its benchmark runs, not when main
    // registers it.
    std::vector<Calibration> c = {
        {"4K one short stroke", [=] { return scene(k4kW, k4kH, row(1, 10, 100, 100), {{"Width Start", 1}}); }},
        {"8K one short stroke", [=] { return scene(7680, 4320, row(1, 10, 100, 100), {{"Width Start", 1}}); }},
        {"4K sig 5000v 400px Butt",
         [=] { return scene(k4kW, k4kH, signature(5000, k4kW, k4kH), with(butt, {{"Width Start", 400}, {"Width End", 400}})); }},
        {"4K sig 5000v 400px Round",
         [=] { return scene(k4kW, k4kH, signature(5000, k4kW, k4kH), {{"Width Start", 400}, {"Width End", 400}}); }},
        {"4K sig 5000v, large loops, 100px Round",
         [=] { return scene(k4kW, k4kH, signature(5000, k4kW, k4kH, 0.1), {{"Width Start", 100}, {"Width End", 100}}); }},
        {"4K sig 5000v, large loops, 100px Butt",
         [=] {
             return scene(k4kW, k4kH, signature(5000, k4kW, k4kH, 0.1), with(butt, {{"Width Start", 100}, {"Width End", 100}}));
         }},
        {"4K sig 4000v taper 400-0 sub 2 Butt",
         [=] {
             return scene(k4kW, k4kH, signature(4000, k4kW, k4kH),
                          with(butt, {{"Width Start", 400}, {"Width End", 0}, {"Subdivisions Multiplier", 2}}));
         }},
        {"4K sig 3000v feathers, one of 200",
         [=] {
             return scene(k4kW, k4kH,
                          withFeathers(signature(3000, k4kW, k4kH),
                                       {{0, 0, 10}, {800, 0.5, 15}, {1500, 0.5, 200}, {2200, 0.5, 15}, {2998, 1, 10}}),
                          {{"Width Controls/Mode", "Vertex Feather"}, {"Cap", "Butt"}});
         }},
        {"1080p sig 5000v 500px Butt",
         [=] { return scene(kHdW, kHdH, signature(5000, kHdW, kHdH), with(butt, {{"Width Start", 500}, {"Width End", 500}})); }},
        {"4K sig 5000v Butt keyed 20-400, at 0.5 s",
         [=] {
             // Width Start is keyed from 20 at 0 s to 400 at 10 s. This entry and the next differ
             // only in the trailing Calibration::seconds.
             return scene(k4kW, k4kH, signature(5000, k4kW, k4kH),
                          with(butt, {{"Width Start", json::parse(R"([{"time": 0, "value": 20}, {"time": 10, "value": 400}])")},
                                      {"Width End", 20}}));
         },
         0.5},
        {"4K sig 5000v Butt keyed 20-400, at 8 s",
         [=] {
             return scene(k4kW, k4kH, signature(5000, k4kW, k4kH),
                          with(butt, {{"Width Start", json::parse(R"([{"time": 0, "value": 20}, {"time": 10, "value": 400}])")},
                                      {"Width End", 20}}));
         },
         8},
        {"1080p blob 1000v 200px Round",
         [=] { return scene(kHdW, kHdH, blob(1000, kHdW, kHdH), {{"Width Start", 200}, {"Width End", 200}}); }},
        {"1080p blob 1000v 200px Butt sub 5",
         [=] {
             return scene(kHdW, kHdH, blob(1000, kHdW, kHdH),
                          with(butt, {{"Width Start", 200}, {"Width End", 200}, {"Subdivisions Multiplier", 5}}));
         }},
        {"1080p blob 1000v 200-20 Round sub 5 blended trim",
         [=] {
             return scene(kHdW, kHdH, blob(1000, kHdW, kHdH),
                          {{"Width Start", 200}, {"Width End", 20}, {"Subdivisions Multiplier", 5}, {"Opacity", 50},
                           {"Reverse Draw Order", true}, {"Start", 10}, {"Offset", 90}});
         }},
        {"4K sig 2000v 100px Round sub 5 gradient",
         [=] {
             return scene(k4kW, k4kH, signature(2000, k4kW, k4kH),
                          {{"Width Start", 100}, {"Width End", 100}, {"Subdivisions Multiplier", 5},
                           {"Color/Mode", "Gradient 4"}});
         }},
        {"4K sig 5000v 20px Round sub 5",
         [=] {
             return scene(k4kW, k4kH, signature(5000, k4kW, k4kH),
                          {{"Width Start", 20}, {"Width End", 20}, {"Subdivisions Multiplier", 5}});
         }},
        {"1080p sig 5000v 50px Round smooth, width on 20-80 %",
         [=] {
             return scene(kHdW, kHdH, signature(5000, kHdW, kHdH),
                          {{"Width Start", 50}, {"Width End", 5}, {"Width Interpolation", "Smooth"},
                           {"Influences", "Width"}, {"Start", 20}, {"End", 80}, {"Subdivisions Multiplier", 3}});
         }},
        {"4K blob 1000v 1000px Round",
         [=] { return scene(k4kW, k4kH, blob(1000, k4kW, k4kH), {{"Width Start", 500}, {"Width End", 500}, {"Width Multiplier", 2}}); }},
        {"4K blob 500v 1000px Butt",
         [=] { return scene(k4kW, k4kH, blob(500, k4kW, k4kH), with(butt, {{"Width Start", 500}, {"Width End", 500}, {"Width Multiplier", 2}})); }},
        {"4K sig 5000v 400px Butt blended",
         [=] {
             return scene(k4kW, k4kH, signature(5000, k4kW, k4kH),
                          with(butt, {{"Width Start", 400}, {"Width End", 400}, {"Opacity", 50}}));
         }},
        {"4K sig 5000v 400px Butt beneath",
         [=] {
             return scene(k4kW, k4kH, signature(5000, k4kW, k4kH),
                          with(butt, {{"Width Start", 400}, {"Width End", 400}, {"Reverse Draw Order", true}}));
         }},
        {"4K sig 3000v 200px Round beneath",
         [=] {
             return scene(k4kW, k4kH, signature(3000, k4kW, k4kH),
                          {{"Width Start", 200}, {"Width End", 200}, {"Reverse Draw Order", true}});
         }},
        {"1080p sig 5000v 100-300px Butt sub 3 Opacity 60",
         [=] {
             return scene(kHdW, kHdH, signature(5000, kHdW, kHdH),
                          with(butt, {{"Width Start", 100}, {"Width End", 300}, {"Subdivisions Multiplier", 3},
                                      {"Opacity", 60}}));
         }},
        {"1080p blob 1000v feathers 5-100 Round",
         [=] {
             std::vector<std::tuple<int, double, double>> points;
             // A hundred feather points, one on every tenth segment at t = 0.3, with radii between
             // 5 and 100. For example, i = 0 gives 52.5.
             for (int i = 0; i < 100; ++i) points.emplace_back(i * 10, 0.3, 5 + 95 * (0.5 + 0.5 * std::sin(i)));
             return scene(kHdW, kHdH, withFeathers(blob(1000, kHdW, kHdH), points),
                          {{"Width Controls/Mode", "Vertex Feather"}});
         }},
        {"1080p disc stack 1000px blended",
         [=] { return discStack(500, 1000, true); }},
        {"1080p disc stack 1000px opaque",
         [=] { return discStack(500, 1000, false); }},
        {"1080p disc stack 1000px, Opacity 50",
         [=] {
             json s = discStack(500, 1000, false);
             s["params"]["Opacity"] = 50;
             return s;
         }},
        {"1080p disc stack 1000px, Reverse Draw Order",
         [=] {
             json s = discStack(500, 1000, false);
             s["params"]["Reverse Draw Order"] = true;
             return s;
         }},
        {"1080p blob 1000v 200px Round blended",
         [=] {
             return scene(kHdW, kHdH, blob(1000, kHdW, kHdH),
                          {{"Width Start", 200}, {"Width End", 200}, {"Opacity", 50}, {"Reverse Draw Order", true}});
         }},
        {"4K sig 2000v 100px Round sub 5 Opacity 70",
         [=] {
             return scene(k4kW, k4kH, signature(2000, k4kW, k4kH),
                          {{"Width Start", 100}, {"Width End", 100}, {"Subdivisions Multiplier", 5}, {"Opacity", 70}});
         }},
        {"4K blob 500v 1000px Butt blended",
         [=] {
             return scene(k4kW, k4kH, blob(500, k4kW, k4kH),
                          with(butt, {{"Width Start", 500}, {"Width End", 500}, {"Width Multiplier", 2},
                                      {"Reverse Draw Order", true}, {"Opacity", 50}}));
         }},
        {"1080p zig-zag 170,000 px 100px Butt blended",
         [=] {
             return scene(kHdW, kHdH, zigzag(100, kHdW, kHdH),
                          with(butt, {{"Width Start", 100}, {"Width End", 100}, {"Opacity", 50}}));
         }},
        {"1080p disc stack 300px blended",
         [=] { return discStack(2000, 300, true); }},
        {"1080p 20000 coincident vertices, Offset 90, 50px Round",
         [=] {
             // Makes 20,001 vertices at (500,500) and then one at (900,500), so only the last
             // segment, 400 px long, has any length.
             json mask = row(20000, 0, 500, 500);
             mask["vertices"].push_back({{"x", 900}, {"y", 500}});
             return scene(kHdW, kHdH, mask, {{"Width Start", 50}, {"Width End", 50}, {"Offset", 90}});
         }},
        {"1080p zig-zag 850,000 px 5px Round",
         [=] { return scene(kHdW, kHdH, zigzag(500, kHdW, kHdH), {{"Width Start", 5}, {"Width End", 5}}); }},
        {"1080p zig-zag 170,000 px 100px Butt",
         [=] { return scene(kHdW, kHdH, zigzag(100, kHdW, kHdH), with(butt, {{"Width Start", 100}, {"Width End", 100}})); }},
        {"4K zig-zag 350,000 px 1px Butt sub 5",
         [=] {
             return scene(k4kW, k4kH, zigzag(100, k4kW, k4kH),
                          with(butt, {{"Width Start", 1}, {"Width End", 1}, {"Subdivisions Multiplier", 5}}));
         }},
        {"4K vertical strokes 400px Butt",
         [=] {
             // Two hundred 10 px segments at 89.5 degrees from (1920,80). This runs nearly
             // straight down to y ≈ 2080, drifting about 17 px to the right.
             return scene(k4kW, k4kH, row(200, 10, 1920, 80, 89.5),
                          with(butt, {{"Width Start", 400}, {"Width End", 400}, {"Subdivisions Multiplier", 5}}));
         }},
        {"4K horizontal row 400px Butt",
         [=] {
             // Three hundred 10 px segments from x = 420 to 3420 along y = 1080.
             return scene(k4kW, k4kH, row(300, 10, 420, 1080, 0),
                          with(butt, {{"Width Start", 400}, {"Width End", 400}, {"Subdivisions Multiplier", 5}}));
         }},
        {"8K sig 5000v 300px Round",
         [=] { return scene(7680, 4320, signature(5000, 7680, 4320), {{"Width Start", 300}, {"Width End", 300}}); }},
    };
    return c;
}

// The plain frame of bench_render: a closed curve of eight vertices around the middle,
// squashed vertically, 60 to 4 px wide.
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
    return scene(kHdW, kHdH, {{"closed", true}, {"vertices", vertices}},
                 {{"Width Start", 60}, {"Width End", 4}, {"Color/Mode", "Gradient 4"}, {"Cap", "Butt"}});
}

// Kinds of 1920 x 1080 frame whose time runs ahead of the measure the most, each
// grown by `n` until it reaches the limit. The slowest of them is the bound.
struct Slowest {
    const char* name;
    std::function<json(int n)> scene;
};

// Short strokes of one width, cap and compositing over a 4K frame: a path of straight
// segments at an angle, bouncing off the frame's edges, each short enough to be drawn
// with the fewest short strokes, 20 (and a joint with Butt caps). For the weights of
// RenderWork.cpp, fitted to these frames' times.
json strokeGrid(bool butt, int compositing, double width, double degrees, int segments) {
    // Reaching an edge of the margin reverses dx or dy before the step is taken, so every vertex
    // stays inside.
    const double length = butt ? 20 : 40;  // one short stroke a pixel, half that with Round caps
    double dx = length * std::cos(degrees * M_PI / 180), dy = length * std::sin(degrees * M_PI / 180);
    // Strokes stay whole inside the frame.
    const double margin = std::min(50 + width / 2, 900.0);
    double x = margin, y = margin;
    json vertices = json::array();
    for (int i = 0; i <= segments; ++i) {
        vertices.push_back({{"x", x}, {"y", y}});
        if (x + dx < margin || x + dx > k4kW - margin) dx = -dx;
        if (y + dy < margin || y + dy > k4kH - margin) dy = -dy;
        x += dx;
        y += dy;
    }
    json params = {{"Width Start", width}, {"Width End", width}, {"Cap", butt ? "Butt" : "Round"}};
    // A compositing value of 0 is opaque, 1 is Opacity 50, and 2 is Reverse Draw Order.
    if (compositing == 1) params["Opacity"] = 50;
    if (compositing == 2) params["Reverse Draw Order"] = true;
    // Widths above 500 are given as a tenth of the width with a multiplier of 10; for example,
    // 1000 becomes 100 × 10.
    if (width > 500) {
        params["Width Start"] = params["Width End"] = width / 10;
        params["Width Multiplier"] = 10;
    }
    return scene(k4kW, k4kH, {{"closed", false}, {"vertices", vertices}}, params);
}

std::vector<Slowest> slowestKinds() {
    return {
        {"Round 40px opaque over n segments of 1 px",
         [](int n) {
             json vertices = json::array();
             // Vertices step 1 px along x from 200 to 1699, then return to 200 one row down, and
             // the rows wrap after 900. For example, i = 1500 gives (200,101). Each wrap makes one
             // segment about 1500 px long.
             for (int i = 0; i <= n; ++i) vertices.push_back({{"x", 200 + (i % 1500)}, {"y", 100 + (i / 1500) % 900}});
             return scene(kHdW, kHdH, {{"closed", false}, {"vertices", vertices}}, {{"Width Start", 40}, {"Width End", 40}});
         }},
        {"Butt 500px over a signature of n vertices",
         [](int n) {
             return scene(kHdW, kHdH, signature(n, kHdW, kHdH), {{"Cap", "Butt"}, {"Width Start", 500}, {"Width End", 500}});
         }},
        {"Round 100px at Opacity 70 over a signature of n vertices",
         [](int n) {
             return scene(kHdW, kHdH, signature(n, kHdW, kHdH),
                          {{"Width Start", 100}, {"Width End", 100}, {"Subdivisions Multiplier", 5}, {"Opacity", 70}});
         }},
        {"Butt 400px beneath, zig-zag at 60 degrees, n segments",
         [](int n) {
             json vertices = json::array();
             for (int i = 0; i <= n; ++i)
                 vertices.push_back({{"x", 700 + (i % 2) * 300}, {"y", 100 + (i % 2) * 520 + 0.001 * i}});
             return scene(kHdW, kHdH, {{"closed", false}, {"vertices", vertices}},
                          {{"Cap", "Butt"}, {"Width Start", 400}, {"Width End", 400}, {"Reverse Draw Order", true}});
         }},
        {"1000px discs at half opacity beneath, n segments of 0.001 px",
         [](int n) { return discStack(n, 1000, true); }},
    };
}

skeln::Host& host() {
    // One host for the whole process, built and started on first use, with its journal turned off.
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
    // Loads a 1×1 scene, then runs paramsSetup, and only then loads the real scene, so nothing
    // from the previous scene carries over.
    h.loadSceneJson({{"width", 1}, {"height", 1}}, "reset");
    h.paramsSetup();
    h.loadSceneJson(scene, "bench");
}

double processorSeconds() {
    timespec t{};
    // Process CPU time counts every thread in the process, not just the caller's.
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + 1e-9 * double(t.tv_nsec);
}

// One entry per rendered iteration, collected for printTable after all runs finish.
struct Timing {
    std::string name;
    skeln::RenderWork work;
    double seconds;
};
std::vector<Timing>& timings() {
    static std::vector<Timing> t;
    return t;
}

// One frame on the calling thread (one iteration thread), timed in processor seconds.
void renderFrame(benchmark::State& state, const json& scene, double seconds, const std::string& name) {
    load(scene);
    const skeln::RenderWork work = skeln::frameWork(host().scene(), host().params(), seconds);
    skeln::RenderOptions options;
    options.iterationThreads = 1;
    options.timeSeconds = seconds;
    std::unique_ptr<skeln::Frame> out;
    for (auto _ : state) {
        const double start = processorSeconds();
        if (host().render(out, options) != PF_Err_NONE) state.SkipWithError("render failed");
        timings().push_back({name, work, processorSeconds() - start});
    }
    state.counters["estimate"] = work.seconds;
    state.counters["of_limit"] = work.seconds / skeln::limits::kMaxDrawingSeconds;
    const std::pair<const char*, const skeln::RenderWork::Strokes*> caps[] = {{"round", &work.round},
                                                                              {"butt", &work.butt}};
    for (const auto& [cap, s] : caps) {
        state.counters[std::string(cap) + "_strokes"] = s->strokes;
        state.counters[std::string(cap) + "_rows"] = s->rows;
        state.counters[std::string(cap) + "_span"] = s->span;
        state.counters[std::string(cap) + "_pixels"] = s->pixels;
    }
    state.counters["segments"] = work.segments;
    state.counters["records"] = work.records;
    state.counters["compositing"] = work.compositing;
    state.counters["frame_pixels"] = work.framePixels;
}

// Takes a copy, sorts it, and returns 0 when empty. An even count averages the two middle values;
// for example, {1,3,5,9} gives 4.
double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// The largest n whose frame measures within the limit.
int growToLimit(const std::function<json(int)>& make) {
    // A scene past another of the host's limits does not fit either.
    auto fits = [&](int n) {
        try {
            load(make(n));
        } catch (const skeln::HostError&) {
            return false;
        }
        // A scene the host rejects with HostError counts as not fitting, just like one whose
        // estimate is over the limit.
        return skeln::frameWork(host().scene(), host().params(), 0).seconds <= skeln::limits::kMaxDrawingSeconds;
    };
    int lo = 2, hi = 4;
    while (fits(hi)) lo = hi, hi *= 2;
    while (hi - lo > 1) {
        const int mid = lo + (hi - lo) / 2;
        (fits(mid) ? lo : hi) = mid;
    }
    return lo;
}

// Calibration rows print time over estimate, with the name past its 10-character "calibrate "
// prefix. The header is printed once, before the first row. The spread is the largest ratio over
// the smallest; for example, 0.8 and 1.6 give 2. Slowest rows are compared with the median Plain
// time, when Plain has run.
void printTable() {
    double least = 0, most = 0;
    bool any = false;
    for (const Timing& t : timings()) {
        if (t.name.rfind("calibrate ", 0) != 0) continue;
        if (!any) std::printf("\n%-60s %10s %10s %8s\n", "scene", "estimate", "seconds", "ratio");
        const double per = t.seconds / t.work.seconds;
        std::printf("%-60s %10.2f %10.2f %8.2f\n", t.name.c_str() + 10, t.work.seconds, t.seconds, per);
        least = any ? std::min(least, per) : per;
        most = any ? std::max(most, per) : per;
        any = true;
    }
    if (any) std::printf("time over estimate: %.2f to %.2f, a factor of %.2f\n", least, most, most / least);
    std::vector<double> plain;
    for (const Timing& t : timings())
        if (t.name == "plain") plain.push_back(t.seconds);
    for (const Timing& t : timings()) {
        if (t.name.rfind("slowest ", 0) != 0) continue;
        std::printf("%-60s estimate %6.2f s, %6.2f s", t.name.c_str(), t.work.seconds, t.seconds);
        if (!plain.empty()) std::printf(", %.0f x the plain frame's %.1f ms", t.seconds / median(plain), 1e3 * median(plain));
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    // Registration order is Calibrate, Slowest, Strokes, MeasureFrame and Plain. The filter then
    // decides which of them run, and so which ones reach printTable.
    for (const Calibration& c : calibrations()) {
        const std::string name = std::string("calibrate ") + c.name;
        benchmark::RegisterBenchmark(("Calibrate/" + std::string(c.name)).c_str(),
                                     [c, name](benchmark::State& state) { renderFrame(state, c.scene(), c.seconds, name); })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
    for (const Slowest& k : slowestKinds()) {
        const std::string name = std::string("slowest ") + k.name;
        benchmark::RegisterBenchmark(("Slowest/" + std::string(k.name)).c_str(),
                                     [k, name](benchmark::State& state) {
                                         // The search runs inside the benchmark body. Its loads
                                         // are not inside renderFrame's timed loop, and
                                         // renderFrame loads scene(n) again.
                                         const int n = growToLimit(k.scene);
                                         state.counters["n"] = n;
                                         renderFrame(state, k.scene(n), 0, name);
                                     })
            ->Unit(benchmark::kMillisecond)
            ->Iterations(1);
    }
    // 2 caps × 3 compositings × 7 widths × 4 angles give 168 Strokes benchmarks.
    for (int butt = 0; butt < 2; ++butt)
        for (int compositing = 0; compositing < 3; ++compositing)
            for (double width : {2, 10, 40, 100, 250, 500, 1000})
                for (double degrees : {0.5, 30.0, 60.0, 89.5}) {
                    char name[128];
                    std::snprintf(name, sizeof name, "Strokes/%s/%d/%g/%g", butt ? "butt" : "round", compositing, width,
                                  degrees);
                    // About two seconds of drawing each, by a rough guess of a stroke's cost.
                    const double guess = butt ? 3 + 0.03 * width * (1 + 3 * compositing)
                                              : 3 + (compositing ? 0.6 : 0.2) * width + 0.0005 * compositing * width * width;
                    // 2e6/20 is 100,000 divided by the guess. For example, Butt, opaque, 100 px
                    // gives a guess of 6, or 16,666 segments. Round at 2 px gives 29,411, which is
                    // clamped to 22,500. Round at Opacity 50 and 1000 px gives a guess of 1103, or
                    // 90 segments.
                    const int segments = std::clamp(int(2e6 / 20 / guess), 5, butt ? 45000 : 22500);
                    const std::string label = std::string("strokes ") + name;
                    benchmark::RegisterBenchmark(name,
                                                 [=](benchmark::State& state) {
                                                     renderFrame(state, strokeGrid(butt, compositing, width, degrees,
                                                                                   segments),
                                                                 0, label);
                                                 })
                        ->Unit(benchmark::kMillisecond)
                        ->Iterations(1);
                }

    // The measure itself, for the largest mask the host takes: 250,000 vertices, a frame
    // at a time (as a sequence measures each frame before the first one renders).
    benchmark::RegisterBenchmark("MeasureFrame/250000 vertices", [](benchmark::State& state) {
        json vertices = json::array();
        for (int i = 0; i < 250000; ++i) vertices.push_back({{"x", 200 + (i % 1500)}, {"y", 100 + (i / 1500) % 900}});
        load(scene(kHdW, kHdH, {{"closed", false}, {"vertices", vertices}}, {{"Width Start", 40}, {"Width End", 4}}));
        double seconds = 0;
        // Each call moves the time on by one second, so no two calls measure the same frame.
        for (auto _ : state) benchmark::DoNotOptimize(skeln::frameWork(host().scene(), host().params(), seconds += 1));
    })->Unit(benchmark::kMillisecond);
    for (bool kept : {false, true})
        benchmark::RegisterBenchmark(kept ? "MeasureFrame/250000 curved vertices, lengths kept"
                                          : "MeasureFrame/250000 curved vertices",
                                     [kept](benchmark::State& state) {
                                         load(scene(kHdW, kHdH, signature(250000, kHdW, kHdH, 0.02),
                                                    {{"Width Start", 40}, {"Width End", 4}}));
                                         // The cache outlives the iterations when kept. Otherwise
                                         // nullptr is passed, so every call starts over.
                                         skeln::OutlineCache cache;
                                         double seconds = 0;
                                         for (auto _ : state)
                                             benchmark::DoNotOptimize(skeln::frameWork(
                                                 host().scene(), host().params(), seconds += 1, 0, 0, kept ? &cache : nullptr));
                                     })
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Plain", [](benchmark::State& state) { renderFrame(state, plainScene(), 0, "plain"); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(20);
    benchmark::Initialize(&argc, argv);
    // Any argument the library did not recognize ends the program with status 1, before anything
    // runs.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs after all benchmarks finish, from the timings their iterations collected.
    printTable();
    return 0;
}
