// render: one frame, or a sequence with --frames, to PNG.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "Commands.h"
#include "Limits.h"
#include "MemoryEstimate.h"
#include "Png.h"
#include "RenderWork.h"
#include "Scene.h"
#include "Sequence.h"

using nlohmann::json;

namespace skeln::tool {

namespace {

// A --set value: JSON when it reads as JSON (20, true, "text", [...]), otherwise the
// text itself; a list or an object must read as JSON.
json parseSetValue(const std::string& key, const std::string& text) {
    try {
        return readJsonText(text, "--set " + key).value;
    } catch (const HostError& e) {
        const size_t first = text.find_first_not_of(" \t\r\n");
        if (first != std::string::npos && (text[first] == '[' || text[first] == '{')) throw UsageError(e.what());
        return text;
    }
}

// The measure's progress on a terminal, shown once it has run a second; the line is
// erased when the measure ends, by a refusal too.
class MeasureLine {
public:
    explicit MeasureLine(long total) : total_(total), tty_(::isatty(STDERR_FILENO) == 1) {}
    MeasureLine(const MeasureLine&) = delete;
    MeasureLine& operator=(const MeasureLine&) = delete;
    ~MeasureLine() {
        if (drawn_) std::fputs("\r\033[K", stderr);
    }
    void at(long done) {
        if (!tty_) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - start_ <= std::chrono::seconds(1) || now - shown_ <= std::chrono::milliseconds(200)) return;
        std::fprintf(stderr, "\r\033[Kmeasuring the frames' drawing: %ld/%ld", done, total_);
        std::fflush(stderr);
        shown_ = now;
        drawn_ = true;
    }

private:
    long total_;
    bool tty_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now(), shown_ = start_;
};

// Measures the frames of the range at their own times; the first over the limit is
// refused. Frames of a scene with nothing animated are all alike: one is measured.
void checkSequenceWork(Session& s, const FrameRange& frames) {
    const SceneDesc& scene = s.host.scene();
    bool animated = false;
    for (const Mask& m : scene.masks) animated = animated || !m.keys.empty();
    for (const ParamState& p : s.host.params()) animated = animated || !p.keys.empty();
    const long last = animated ? frames.last : frames.first;
    MeasureLine line(last - frames.first + 1);
    OutlineCache cache;
    for (long f = frames.first; f <= last; ++f) {
        line.at(f - frames.first);
        const double seconds = double(int64_t(f) * scene.timeStep) / double(scene.timeScale);
        checkFrameWork(scene, s.host.params(), seconds, 0, 0, "frame " + std::to_string(f), &cache);
    }
}

}  // namespace

int cmdRender(const Args& a, const std::string& plugin) {
    const std::string& scenePath = a.positional[0];
    const std::string* out = a.option("-o");
    if (!out || out->empty()) throw UsageError("render needs an output file: -o OUT.png");
    const std::string* framesText = a.option("--frames");
    const std::string* threadsText = a.option("--threads");
    const long threads = threadsText ? parseInt(*threadsText, "--threads", 1, 256) : 0;
    FrameRange frames;
    FramePattern pattern;
    if (framesText) {
        frames = parseFrames(*framesText);
        pattern = FramePattern::parse(*out);
    } else if (FramePattern::present(*out)) {
        throw UsageError("output name \"" + *out + "\" holds a frame number pattern; render a sequence with --frames A..B");
    }

    std::vector<std::pair<std::string, json>> sets;
    for (const std::string& set : a.all("--set")) {
        const size_t eq = set.find('=');
        if (eq == std::string::npos || eq == 0) throw UsageError("--set: expected KEY=VALUE, got \"" + set + "\"");
        sets.emplace_back(set.substr(0, eq), parseSetValue(set.substr(0, eq), set.substr(eq + 1)));
    }

    // A folder that cannot take the output is found before anything renders.
    if (!framesText || pattern.after.find_first_of(kPathSeparators) == std::string::npos) {
        const std::string folderProblem = outputFolderProblem(*out);
        if (!folderProblem.empty())
            throw RunError(*out + ": cannot write " + (framesText ? "the frames: " : "the image: ") + folderProblem);
    }

    Session s(plugin);
    startWithScene(s, &scenePath);
    // A key may also be the name that the panel shows at that moment ("Color" in solid
    // mode), so the panel is brought up to date before each change, as a host would.
    for (const auto& [key, value] : sets) {
        const PF_Err err = s.host.updateParamsUI();
        if (err) pluginFailed("panel update", err);
        s.host.setParam(key, value);
    }
    const long timeStep = s.host.scene().timeStep;
    // Every frame's time must reach the plug-in whole: refused before the first frame renders.
    if (framesText && (int64_t(frames.last) + 1) * timeStep > limits::kMaxTimeValue)
        throw UsageError("--frames " + *framesText + ": frame " + std::to_string(frames.last) + " is at time value " +
                         std::to_string(int64_t(frames.last) * timeStep) + " with step " + std::to_string(timeStep) +
                         ", past " + std::to_string(limits::kMaxTimeValue) + ", the latest time the host can pass");
    // Every frame's drawing is measured before the first one renders.
    if (framesText)
        checkSequenceWork(s, frames);
    else
        checkFrameWork(s.host.scene(), s.host.params(),
                       double(s.host.scene().timeValue) / double(s.host.scene().timeScale));
    const Inputs inputs = inputsOf(s, scenePath, plugin);
    if (framesText) return renderSequence(s, frames, pattern, threads, inputs);

    checkOutput(*out, inputs);
    // Refused before anything renders when it would not fit in memory.
    const std::string shortfall = memoryShortfall(estimateRenderMemory(s.host, 1), availableMemory());
    if (!shortfall.empty()) throw RunError("render: " + shortfall);
    RenderOptions options;
    options.iterationThreads = int(threads);
    std::unique_ptr<Frame> frame;
    const PF_Err err = s.host.render(frame, options);
    if (err)
        throw RunError("render: " +
                       renderFailure(s, err, double(s.host.scene().timeValue) / double(s.host.scene().timeScale)));
    if (!frame) throw RunError("render: the host made no output frame");
    try {
        writePng(*out, frame->def);
    } catch (const HostError& e) {
        throw RunError(e.what());
    }
    warnLeaks(s.host);
    return kExitOk;
}

}  // namespace skeln::tool
