// press: presses a button of the panel and saves the scene with what the plug-in changed.
#include <cstdio>

#include "Commands.h"
#include "FramePattern.h"
#include "SceneText.h"
#include "Session.h"

namespace skeln::tool {

int cmdPress(const Args& a, const std::string& plugin) {
    const std::string& scenePath = a.positional[0];
    const std::string& button = a.positional[1];
    const std::string* out = a.option("-o");
    if (!out || out->empty()) throw UsageError("press needs an output scene: -o NEW.json");
    // The same rule as render's: a frame number pattern names a sequence, never one file.
    if (FramePattern::present(*out))
        throw UsageError("output name " + quoted(*out) + " holds a frame number pattern; press writes one scene");

    Session s(plugin);
    startWithScene(s, &scenePath, out);
    checkOutput(*out, inputsOf(s, scenePath, plugin));
    // The panel as the user sees it, so that the button carries its current label.
    PF_Err err = s.host.updateParamsUI();
    if (err) pluginFailed("panel update", err);

    const auto& params = s.host.params();
    int index = -1;
    for (size_t i = 0; i < params.size() && index < 0; ++i)
        if (params[i].def.param_type == PF_Param_BUTTON && params[i].label == button) index = int(i);
    if (index < 0) {
        const int byKey = s.host.findParam(button);
        if (byKey >= 0 && params[size_t(byKey)].def.param_type == PF_Param_BUTTON) index = byKey;
    }
    if (index < 0) {
        std::string labels;
        for (const auto& p : params)
            if (p.def.param_type == PF_Param_BUTTON) labels += (labels.empty() ? "\"" : ", \"") + p.label + "\"";
        throw HostError("no button \"" + button + "\" on the panel" +
                        (labels.empty() ? std::string() : " (buttons: " + labels + ")"));
    }

    // A host shows no hidden parameter, so a hidden button cannot be pressed.
    if (params[size_t(index)].hidden)
        throw HostError("the button \"" + params[size_t(index)].label + "\" is hidden in this scene's panel");

    const size_t undoBefore = s.host.undoHistory().size();
    err = s.host.userChangedParam(index);
    if (err) pluginFailed("pressing \"" + button + "\"", err);
    err = s.host.updateParamsUI();
    if (err) pluginFailed("panel update", err);

    try {
        s.host.writeSceneFile(*out, s.sceneEdits);
    } catch (const HostError& e) {
        throw RunError(e.what());
    }
    const auto& history = s.host.undoHistory();
    if (history.size() == undoBefore)
        std::printf("(no undo group)\n");
    for (size_t i = undoBefore; i < history.size(); ++i) std::printf("%s\n", history[i].c_str());
    warnLeaks(s.host);
    return kExitOk;
}

}  // namespace skeln::tool
