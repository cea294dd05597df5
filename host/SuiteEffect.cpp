// The effect and its parameters: parameter set-up (add_param), the parameter
// UI update, the effect's layer and effect references, colour parameters and
// undo groups.
#include <cstring>

#include "SuiteCall.h"

namespace skeln {

namespace {

// The name array need not end in a NUL; strnlen keeps the read inside the array. A null def gives
// an empty text for the journal.
std::string nameText(const PF_ParamDef* def) {
    return def ? std::string(def->name, ::strnlen(def->name, sizeof def->name)) : std::string();
}

// ---------------------------------------------------------------- param utils

PF_Err UpdateParamUI(PF_ProgPtr effect_ref, PF_ParamIndex index, const PF_ParamDef* def) {
    return suiteCall("PF_UpdateParamUI", [&](SuiteCall& c) {
        Host::Impl& h = c.h;
        // Index 0 is never accepted; the range is 1 to params.size() - 1.
        const bool inRange = index >= 1 && index < static_cast<PF_ParamIndex>(h.params.size());
        c.require([&] { return h.call(effect_ref) && def && inRange; });
        // Each require runs only while the earlier ones held, so this one may dereference def and
        // index params. The type must match the declared one.
        c.require([&] { return def->param_type == h.params[index].def.param_type; });
        // A name that fills the whole array without a NUL is refused.
        c.require([&] { return ::strnlen(def->name, sizeof def->name) != sizeof def->name; });
        const char* label = def && def->param_type == PF_Param_BUTTON ? def->u.button_d.namesptr : nullptr;
        if (c.ok()) {
            ParamState& p = h.params[index];
            // Only the name, flags, ui_flags and a button's label are taken from the caller's
            // definition; the rest of the stored definition stays as it was.
            std::memcpy(p.def.name, def->name, sizeof p.def.name);
            p.def.flags = def->flags;
            p.def.ui_flags = def->ui_flags;
            // The label may point anywhere, the host's own storage included: copy before assigning.
            if (label) p.label = std::string(label);
            // Needed after assigning the label, so that namesptr points at the new string's
            // storage.
            repointStrings(p);
        }
        c.journal("index=%d name=\"%s\" flags=0x%x ui_flags=0x%x label=\"%s\"", index, nameText(def).c_str(),
                  def ? def->flags : 0, def ? def->ui_flags : 0, label ? label : "");
    });
}

// ---------------------------------------------------------------- PF interface

A_Err GetEffectLayer(PF_ProgPtr effect_ref, AEGP_LayerH* layerPH) {
    return suiteCall("AEGP_GetEffectLayer", [&](SuiteCall& c) {
        c.require([&] { return c.h.call(effect_ref) && layerPH; });
        // On failure the out pointer is cleared. On success every call gives the same value, the
        // address of the host's layerToken.
        if (layerPH) *layerPH = c.err ? nullptr : reinterpret_cast<AEGP_LayerH>(&c.h.layerToken);
        c.journal("%s", "");
    });
}

A_Err GetNewEffectForEffect(AEGP_PluginID, PF_ProgPtr effect_ref, AEGP_EffectRefH* effectPH) {
    return suiteCall("AEGP_GetNewEffectForEffect", [&](SuiteCall& c) {
        const CallContext* call = c.h.call(effect_ref);
        c.require([&] { return call && effectPH; });
        // Cleared first, so a failed call leaves null behind.
        if (effectPH) *effectPH = nullptr;
        if (c.ok()) {
            auto rec = std::make_unique<HostEffectRef>();
            rec->call = const_cast<CallContext*>(call);
            *effectPH = reinterpret_cast<AEGP_EffectRefH>(rec.get());
            // The handle is the record's own address and also its key, so lookup finds it until
            // DisposeEffect erases it.
            c.h.effectRefs[rec.get()] = std::move(rec);
        }
        c.journal("%s", "");
    });
}

// ---------------------------------------------------------------- effects

template <int V>
A_Err DisposeEffect(AEGP_EffectRefH effect_refH) {
    return suiteCall("AEGP_DisposeEffect", [&](SuiteCall& c) {
        if (c.require([&] { return lookup(c.h.effectRefs, effect_refH); })) c.h.effectRefs.erase(effect_refH);
        c.journal("v%d", V);
    });
}

// ---------------------------------------------------------------- undo groups

A_Err StartUndoGroup(const A_char* name) {
    return suiteCall("AEGP_StartUndoGroup", [&](SuiteCall& c) {
        if (c.require([&] { return name; })) {
            // undoHistory keeps every group ever started; openUndoGroups is a stack whose top
            // EndUndoGroup removes.
            c.h.undoHistory.emplace_back(name);
            c.h.openUndoGroups.emplace_back(name);
        }
        c.journal("name=\"%s\"", name ? name : "(null)");
    });
}

A_Err EndUndoGroup() {
    return suiteCall("AEGP_EndUndoGroup", [&](SuiteCall& c) {
        std::string name;
        // Ending a group while none is open fails as a bad argument and journals an empty name.
        if (c.require([&] { return !c.h.openUndoGroups.empty(); })) {
            name = c.h.openUndoGroups.back();
            c.h.openUndoGroups.pop_back();
        }
        c.journal("name=\"%s\"", name.c_str());
    });
}

// ---------------------------------------------------------------- colour params

PF_Err GetFloatingPointColorFromColorDef(PF_ProgPtr effect_ref, const PF_ParamDef* def, PF_PixelFloat* fp) {
    return suiteCall("PF_GetFloatingPointColorFromColorDef", [&](SuiteCall& c) {
        // Alpha is always 1.0, and each channel is divided by 255: red 128 gives about 0.502.
        if (c.require([&] { return c.h.call(effect_ref) && def && fp && def->param_type == PF_Param_COLOR; })) {
            const PF_Pixel& col = def->u.cd.value;
            *fp = {1.0f, col.red / 255.0f, col.green / 255.0f, col.blue / 255.0f};
        }
        c.journal("id=%d color=%d,%d,%d", def ? def->id : 0, def ? def->u.cd.value.red : 0,
                  def ? def->u.cd.value.green : 0, def ? def->u.cd.value.blue : 0);
    });
}

}  // namespace

const PF_ParamUtilsSuite3 kParamUtilsSuite = {UpdateParamUI};
const AEGP_PFInterfaceSuite1 kPFInterfaceSuite = {GetEffectLayer, GetNewEffectForEffect};
// Both versions share one body and differ only in the version written to the journal.
const AEGP_EffectSuite kEffectSuite2 = {DisposeEffect<2>};
const AEGP_EffectSuite kEffectSuite3 = {DisposeEffect<3>};
const AEGP_UtilitySuite7 kUtilitySuite = {StartUndoGroup, EndUndoGroup};
const PF_ColorParamSuite1 kColorParamSuite = {GetFloatingPointColorFromColorDef};

// ---------------------------------------------------------------- add_param

PF_Err hostAddParam(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDef* def) {
    return suiteCall("add_param", [&](SuiteCall& c) {
        Host::Impl& h = c.h;
        const PF_ParamIndex next = static_cast<PF_ParamIndex>(h.params.size());
        // The caller passes -1 to append, or exactly the next index. Any other index is refused.
        c.require([&] { return h.call(effect_ref) && def && (index == -1 || index == next); });
        c.require([&] { return ::strnlen(def->name, sizeof def->name) != sizeof def->name; });
        // A group end needs an open group.
        c.require([&] { return def->param_type != PF_Param_GROUP_END || !h.groupStack.empty(); });
        if (c.ok()) {
            ParamState p;
            p.def = *def;
            p.def.u.ld = PF_LayerDef{};
            // Keep the texts the definition points to in the host's own storage.
            if (def->param_type == PF_Param_POPUP && def->u.pd.namesptr) p.itemsText = def->u.pd.namesptr;
            if (def->param_type == PF_Param_BUTTON && def->u.button_d.namesptr) p.label = def->u.button_d.namesptr;
            if (def->param_type == PF_Param_CHECKBOX && def->u.bd.nameptr) p.comment = def->u.bd.nameptr;
            if (def->param_type == PF_Param_PATH) resolvePathDefault(p, h.scene.masks);
            // The end pops before the group is recorded, and the start pushes after it. So with
            // start "A", then x, then end, the start and the end are in group "" and x is in group
            // "A".
            if (def->param_type == PF_Param_GROUP_END) h.groupStack.pop_back();
            p.group = h.groupStack.empty() ? std::string() : h.groupStack.back();
            if (def->param_type == PF_Param_GROUP_START) h.groupStack.emplace_back(p.def.name);
            // push_back may reallocate and move each record. Short strings kept inside the string
            // object move with it, so every record is repointed afterwards.
            h.params.push_back(std::move(p));
            h.declaredNames.emplace_back(h.params.back().def.name);
            // Growing the list may move short texts held inside the strings.
            for (ParamState& q : h.params) repointStrings(q);
        }
        // Logs the index the parameter would get, even when the call was refused.
        c.journal("index=%d id=%d type=%d name=\"%s\"", next, def ? def->id : 0, def ? def->param_type : -1,
                  nameText(def).c_str());
    });
}

void resolvePathDefault(ParamState& p, const std::vector<Mask>& masks) {
    // The default names the layer's mask by its 1-based position; the value is its id.
    const A_long n = p.def.u.path_d.dephault;
    // With three masks, a default of 2 gives masks[1].id; 0 or 4 gives 0, meaning no mask.
    p.def.u.path_d.path_id = n >= 1 && n <= static_cast<A_long>(masks.size()) ? masks[n - 1].id : 0;
}

// Must run whenever a ParamState moves or one of its strings changes; otherwise the definition's
// text pointers would point at old storage.
void repointStrings(ParamState& p) {
    PF_ParamDef& d = p.def;
    if (d.param_type == PF_Param_POPUP) d.u.pd.namesptr = p.itemsText.c_str();
    if (d.param_type == PF_Param_BUTTON) d.u.button_d.namesptr = p.label.c_str();
    if (d.param_type == PF_Param_CHECKBOX) d.u.bd.nameptr = p.comment.c_str();
}

}  // namespace skeln
