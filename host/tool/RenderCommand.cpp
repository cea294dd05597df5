// render: one frame, or a sequence with --frames, to PNG.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Commands.h"
#include "Limits.h"
#include "Png.h"
#include "RenderWork.h"
#include "Scene.h"
#include "Sequence.h"

using nlohmann::json;

namespace skeln::tool {

namespace {

// A --set value: JSON when it reads as JSON (20, true, "text", [...]), otherwise the text itself.
json parseSetValue(const std::string& text) {
    try {
        return json::parse(text);
    } catch (const json::exception&) {
        return text;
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
        sets.emplace_back(set.substr(0, eq), parseSetValue(set.substr(eq + 1)));
    }

    Session s(plugin);
    startWithScene(s, &scenePath);
    for (const auto& [key, value] : sets) s.host.setParam(key, value);
    checkRenderWork(s.host.scene(), s.host.params());  // before the first frame of a sequence
    const long timeStep = s.host.scene().timeStep;
    // Every frame's time must reach the plug-in whole: refused before the first frame renders.
    if (framesText && (int64_t(frames.last) + 1) * timeStep > limits::kMaxTimeValue)
        throw UsageError("--frames " + *framesText + ": frame " + std::to_string(frames.last) + " is at time value " +
                         std::to_string(int64_t(frames.last) * timeStep) + " with step " + std::to_string(timeStep) +
                         ", past " + std::to_string(limits::kMaxTimeValue) + ", the latest time the host can pass");
    const Inputs inputs = inputsOf(s, scenePath, plugin);
    if (framesText) return renderSequence(s, frames, pattern, threads, inputs);

    checkOutput(*out, inputs);
    RenderOptions options;
    options.iterationThreads = int(threads);
    std::unique_ptr<Frame> frame;
    const PF_Err err = s.host.render(frame, options);
    if (err) pluginFailed("render", err);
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
