// Parameters and the scene as the host holds them: finding a parameter by key,
// setting values, loading a scene and writing it back.
#include <algorithm>
#include <cmath>

#include "Files.h"
#include "HostInternal.h"
#include "ParamIndex.h"
#include "SceneText.h"

namespace skeln {

namespace {

using Lock = std::lock_guard<std::shared_mutex>;

// In Solid mode the panel names the first colour after its group, so outside it a
// key "Color" finds the group: the message names the colour that was meant.
void assignValue(Host::Impl& h, int index, const nlohmann::json& value, const std::string& where) {
    try {
        assignParamValue(h.params[index], value, h.scene, where);
    } catch (const HostError& e) {
        // The colour-group case is recognised only on the full standard parameter list: exactly
        // PARAM_NUM_PARAMS entries, one declared name for every slot but index 0, a group start at
        // PARAM_COLOR_GROUP_START and a colour at PARAM_COLOR_A. Any other failure is rethrown
        // unchanged.
        const bool colourGroup = index == PARAM_COLOR_GROUP_START && h.params.size() == size_t(PARAM_NUM_PARAMS) &&
                                 h.declaredNames.size() + 1 == h.params.size() &&
                                 h.params[index].def.param_type == PF_Param_GROUP_START &&
                                 h.params[PARAM_COLOR_A].def.param_type == PF_Param_COLOR;
        if (!colourGroup) throw;
        // declaredNames is offset by one from params: params[i] pairs with declaredNames[i - 1],
        // because slot 0 has no declared name.
        const std::string colour = h.declaredNames[PARAM_COLOR_A - 1];
        throw HostError(std::string(e.what()) + "; the colour is " + quoted(colour) + " (named " +
                        quoted(h.params[index].def.name) + " only in Solid mode)");
    }
}

}  // namespace

// Returns a parameter index of 1 or more, -1 when nothing matches, or -2 when the key is
// ambiguous. Slot 0 is never searched.
int Host::Impl::find(const std::string& key) const {
    if (key.empty()) return -1;
    // An all-digit key is always taken as an id and never as a name. For example, "12" finds the
    // parameter whose def.id is 12.
    if (key.find_first_not_of("0123456789") == std::string::npos) {
        const long id = std::strtol(key.c_str(), nullptr, 10);
        for (size_t i = 1; i < params.size(); ++i)
            if (params[i].def.id == id) return static_cast<int>(i);
        return -1;
    }
    std::string group, name = key;
    // The last slash splits the key, so "A/B/C" looks for the name "C" in the group "A/B".
    const size_t slash = key.rfind('/');
    if (slash != std::string::npos) {
        group = key.substr(0, slash);
        name = key.substr(slash + 1);
    }
    // A parameter's name outranks a group's: the panel may give a parameter the name of
    // its group ("Color" in solid mode).
    int found = -1, foundGroup = -1, groups = 0;
    for (size_t i = 1; i < params.size(); ++i) {
        const ParamState& p = params[i];
        if (p.def.param_type == PF_Param_GROUP_END) continue;
        // A qualified key considers only parameters whose group equals its prefix. An unqualified
        // key searches every group.
        if (slash != std::string::npos && p.group != group) continue;
        // The bound keeps declaredNames[i - 1] in range when fewer names were declared than there
        // are parameters.
        const bool nameMatches = name == p.def.name || (i < declaredNames.size() + 1 && declaredNames[i - 1] == name);
        if (!nameMatches) continue;
        if (p.def.param_type == PF_Param_GROUP_START) {
            ++groups;
            foundGroup = static_cast<int>(i);
            continue;
        }
        // A second matching parameter makes the key ambiguous, whatever else follows.
        if (found >= 0) return -2;
        found = static_cast<int>(i);
    }
    if (found >= 0) return found;
    // No parameter matched. A single matching group is returned, several matching groups are
    // ambiguous, and none leaves foundGroup at -1.
    return groups > 1 ? -2 : foundGroup;
}

// Resolves the scene's assignments in file order under the lock. It throws at the first bad one,
// and the assignments before it stay applied.
void Host::Impl::applySceneParams() {
    Lock lock(mutex);
    // Each parameter once, whether by id, name or group and name.
    std::map<int, const SceneParam*> setBy;
    auto place = [](const SceneParam& p) {
        return (p.line ? "line " + std::to_string(p.line) + ", column " + std::to_string(p.column) + ": " : std::string()) +
               "params/" + printable(p.key);
    };
    for (const SceneParam& assignment : scene.params) {
        const std::string where = scene.origin + ": " + place(assignment);
        const int index = find(assignment.key);
        if (index == -2)
            throw HostError(where + ": the name is used by several parameters; qualify it by its group (\"Group/" +
                            printable(assignment.key) + "\")");
        if (index < 0) throw HostError(where + ": unknown parameter");
        // Keyed by the resolved index, so "12", "Size" and "Group/Size" naming one parameter count
        // as a duplicate. The first assignment's place goes into the message.
        const auto [first, added] = setBy.emplace(index, &assignment);
        if (!added) {
            const ParamState& p = params[index];
            const std::string id = std::to_string(p.def.id);
            const SceneParam& earlier = *first->second;
            throw HostError(where + ": the parameter " +
                            (p.def.name[0] ? quoted(p.def.name) + " (id " + id + ")" : "with id " + id) +
                            " is already set by params/" + printable(earlier.key) +
                            (earlier.line ? " at line " + std::to_string(earlier.line) + ", column " +
                                                std::to_string(earlier.column)
                                          : std::string()));
        }
        assignValue(*this, index, assignment.value, where);
        repointStrings(params[index]);
    }
}

// A colour takes precedence over a number. With both null, only the keyframe and changed steps
// run.
void Host::Impl::writeParamValue(int index, const AEGP_ColorVal* color, const double* number) {
    ParamState& p = params[index];
    if (color) {
        // The colour parameters are opaque: the host keeps the parameter's alpha.
        auto to8 = [](double v) { return static_cast<A_u_char>(std::lround(std::min(1.0, std::max(0.0, v)) * 255.0)); };
        p.def.u.cd.value.red = to8(color->red);
        p.def.u.cd.value.green = to8(color->green);
        p.def.u.cd.value.blue = to8(color->blue);
    } else if (number) {
        p.def.u.fs_d.value = *number;
    }
    if (!p.keys.empty()) {
        // An animated parameter gets a key at the current time, as a host does.
        ParamState still = p;
        still.keys.clear();
        Keyframe key{sceneSeconds(), paramValueToJson(still)};
        bool replaced = false;
        // Times are compared exactly, and every key at that time is overwritten.
        for (Keyframe& k : p.keys)
            if (k.time == key.time) {
                k.value = key.value;
                replaced = true;
            }
        if (!replaced) {
            auto it = p.keys.begin();
            while (it != p.keys.end() && it->time < key.time) ++it;
            p.keys.insert(it, key);
        }
    }
    // The index in changed makes writeSceneFile write this value back and makes installScene leave
    // its path default alone.
    changed.insert(index);
}

// ---- scene --------------------------------------------------------------------------

namespace {

// Takes a parsed scene and the file it was read from (or the value it came as).
void installScene(Host::Impl& h, SceneDesc desc, JsonText file) {
    {
        Lock lock(h.mutex);
        h.scene = std::move(desc);
        h.layers.clear();
        h.sceneFile = std::move(file);
        h.haveScene = true;
        h.fillInData(h.base, h.sceneSeconds(), h.scene.downsampleNum, h.scene.downsampleDen);
    }
    // The lock is released before applySceneParams, which takes the same non-recursive
    // std::shared_mutex itself and would deadlock if called inside a held lock.
    if (h.paramsReady) {
        {
            Lock lock(h.mutex);
            // Only path parameters not set through the host get their defaults resolved against
            // the new scene's masks. The index comes from the element's offset in the vector.
            for (ParamState& p : h.params)
                if (p.def.param_type == PF_Param_PATH && !h.changed.count(static_cast<int>(&p - h.params.data())))
                    resolvePathDefault(p, h.scene.masks);
        }
        h.applySceneParams();
    }
}

}  // namespace

void Host::loadSceneFile(const std::string& path) { loadScene(readSceneJson(path), path); }

// A scene given as a value has no text, so writeSceneFile serialises this value instead of
// splicing into text.
void Host::loadSceneJson(const nlohmann::json& sceneJson, const std::string& origin) {
    SceneDesc desc = parseScene(sceneJson, origin, sceneBaseDir(origin));
    JsonText file;
    file.value = sceneJson;
    installScene(*impl_, std::move(desc), std::move(file));
}

void Host::loadScene(JsonText scene, const std::string& origin) {
    SceneDesc desc = parseScene(scene.value, origin, sceneBaseDir(origin), scene.members);
    scene.value = nullptr;  // written back from its text
    installScene(*impl_, std::move(desc), std::move(scene));
}

// The text is built under the lock, and the size check and file write happen after it is released.
// Each changed parameter adds one edit to the caller's edits.
void Host::writeSceneFile(const std::string& path, const std::vector<MemberEdit>& edits) const {
    const Impl& h = *impl_;
    std::string text;
    {
        Lock lock(h.mutex);
        std::vector<MemberEdit> all = edits;
        for (int index : h.changed) {
            // Under the key the file gives the parameter, else under its id.
            std::string key = std::to_string(h.params[index].def.id);
            // The first scene assignment that resolves to this index supplies the key, so
            // "Group/Size" is replaced where it stands rather than added under the id. A caller
            // edit of the same params member makes editMembers throw for overlap.
            for (const SceneParam& p : h.scene.params)
                if (h.find(p.key) == index) {
                    key = p.key;
                    break;
                }
            all.push_back({"params", key, valueText(paramValueToJson(h.params[index]))});
        }
        // Existing text is spliced, which keeps its layout. Otherwise the value is dumped with an
        // indent of 2 and parsed back so that editMembers has member positions. With no scene
        // loaded, that value is a minimal width and height object.
        if (!h.sceneFile.text.empty()) {
            text = editMembers(h.sceneFile, all);
        } else {
            const nlohmann::json value = h.haveScene ? h.sceneFile.value
                                                     : nlohmann::json{{"width", h.scene.width}, {"height", h.scene.height}};
            text = editMembers(readJsonText(value.dump(2) + "\n", path), all);
        }
    }
    // The reader must take back what was written.
    if (text.size() > kMaxSceneBytes)
        throw HostError(path + ": cannot write the scene: it would be " + std::to_string(text.size()) +
                        " bytes, over the limit of " + std::to_string(kMaxSceneBytes >> 20) + " MiB for a scene");
    writeFileReplacing(path, "the scene", text);
}

// ---- parameters ----------------------------------------------------------------------------

std::vector<ParamState>& Host::params() { return impl_->params; }

// Ambiguous (-2) is folded into -1, so callers of findParam cannot tell an ambiguous key from an
// unknown one.
int Host::findParam(const std::string& key) const {
    Lock lock(impl_->mutex);
    return std::max(-1, impl_->find(key));
}

// Resolves and reports keys as applySceneParams does, then marks the parameter changed. Unlike
// writeParamValue, it adds no keyframe.
void Host::setParam(const std::string& key, const nlohmann::json& value) {
    Impl& h = *impl_;
    Lock lock(h.mutex);
    const int index = h.find(key);
    if (index == -2)
        throw HostError("parameter " + quoted(key) + ": the name is used by several parameters; qualify it by its group");
    if (index < 0) throw HostError("unknown parameter " + quoted(key));
    assignValue(h, index, value, "parameter " + quoted(key));
    repointStrings(h.params[index]);
    h.changed.insert(index);
}

const std::vector<std::string>& Host::undoHistory() const { return impl_->undoHistory; }

}  // namespace skeln
