// Parameter values as the user writes them: checked against the parameter's
// definition, with keyframes, evaluated at a time and written back.
#include "ParamValues.h"

#include <algorithm>
#include <cmath>

#include "ParamIndex.h"
#include "Scene.h"
#include "SceneText.h"

namespace skeln {

using nlohmann::json;

namespace {

// Splits the popup's item text at each '|'. `itemsText`, when it is set, takes the place of the
// definition's names. "Round|Square" gives {"Round", "Square"}, and the item number is the
// position counted from 1. Empty text gives one empty item, and "a||b" gives three items.
std::vector<std::string> popupItems(const ParamState& p) {
    std::string text = !p.itemsText.empty() ? p.itemsText : (p.def.u.pd.namesptr ? p.def.u.pd.namesptr : "");
    std::vector<std::string> items;
    size_t start = 0;
    while (true) {
        const size_t bar = text.find('|', start);
        items.push_back(text.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos) break;
        start = bar + 1;
    }
    return items;
}

// An item that begins with "(-" is a separator line. `rfind` at position 0 only tests the prefix.
bool isSeparator(const std::string& item) { return item.rfind("(-", 0) == 0; }

// Used only for error messages. A type not listed here is shown by its number.
std::string typeName(PF_ParamType t) {
    switch (t) {
        case PF_Param_LAYER: return "layer";
        case PF_Param_ANGLE: return "angle";
        case PF_Param_CHECKBOX: return "checkbox";
        case PF_Param_COLOR: return "color";
        case PF_Param_POPUP: return "popup";
        case PF_Param_FLOAT_SLIDER: return "float slider";
        case PF_Param_PATH: return "path";
        case PF_Param_GROUP_START: return "group start";
        case PF_Param_GROUP_END: return "group end";
        case PF_Param_BUTTON: return "button";
        default: return "type " + std::to_string(t);
    }
}

// Every check in this file ends here, and the error reads "where: what".
[[noreturn]] void bad(const std::string& where, const std::string& what) { throw HostError(where + ": " + what); }

// Largest angle whose 16.16 fixed-point value fits.
constexpr double kMaxAngle = 32767.0;

// Checks one (static) value and returns it in a normal form: sliders and angles as
// numbers, popups as item numbers, checkboxes as booleans, colours as "#RRGGBB",
// masks as ids.
json normalise(const ParamState& p, const json& v, const SceneDesc& scene, const std::string& where) {
    const std::string name = quoted(p.def.name);
    switch (p.def.param_type) {
        case PF_Param_FLOAT_SLIDER: {
            if (!v.is_number()) bad(where, "expected a number for " + name + ", got " + describe(v));
            const double x = v.get<double>();
            const double lo = p.def.u.fs_d.valid_min, hi = p.def.u.fs_d.valid_max;
            // `!isfinite` also turns away NaN, which would pass both range comparisons. The range
            // includes both of its ends.
            if (!std::isfinite(x) || x < lo || x > hi)
                bad(where, number(x) + " is outside the valid range " + number(lo) + ".." + number(hi) + " of " + name);
            return x;
        }
        case PF_Param_ANGLE: {
            if (!v.is_number()) bad(where, "expected an angle in degrees for " + name + ", got " + describe(v));
            const double x = v.get<double>();
            // The same bound applies in both directions: 32767 × 65536 = 2147418112 still fits the
            // 32-bit 16.16 value that `writeValue` stores.
            if (!std::isfinite(x) || std::fabs(x) > kMaxAngle)
                bad(where, number(x) + " degrees is outside -32767..32767 for " + name);
            return x;
        }
        // An item may be given by its text or by its number from 1. Either way, a separator line
        // cannot be chosen.
        case PF_Param_POPUP: {
            const auto items = popupItems(p);
            std::string choices;
            for (size_t i = 0; i < items.size(); ++i)
                if (!isSeparator(items[i])) choices += (choices.empty() ? "" : ", ") + quoted(items[i]);
            long long n = 0;
            if (v.is_string()) {
                const std::string s = v.get<std::string>();
                auto it = std::find(items.begin(), items.end(), s);
                if (it == items.end() || isSeparator(s))
                    bad(where, "unknown item " + quoted(s) + " of " + name + " (choose one of " + choices +
                                   ", or its number)");
                // `std::find` takes the first match, so when two items share a text, the earlier
                // number wins.
                n = (it - items.begin()) + 1;
            } else if (v.is_number()) {
                const double x = v.get<double>();
                // Fractions and numbers outside 1..count are refused: with three items, 2.5 and 4
                // both fail.
                if (x != std::floor(x) || x < 1 || x > double(items.size()))
                    bad(where, number(x) + " is not an item number of " + name + " (1.." +
                                   std::to_string(items.size()) + ")");
                n = static_cast<long long>(x);
                if (isSeparator(items[size_t(n - 1)]))
                    bad(where, "item " + std::to_string(n) + " of " + name + " is a separator line and cannot be chosen");
            } else {
                bad(where, "expected an item of " + name + " (" + choices + ") or its number, got " + describe(v));
            }
            return n;
        }
        case PF_Param_CHECKBOX:
            if (!v.is_boolean()) bad(where, "expected true or false for " + name + ", got " + describe(v));
            return v.get<bool>();
        case PF_Param_COLOR: {
            uint8_t c[4];
            if (!v.is_string() || !parseHexColour(v.get<std::string>(), false, c))
                bad(where, "expected a colour \"#RRGGBB\" for " + name + ", got " + describe(v));
            // The text is rebuilt through `hexColour` with alpha 255, so the stored form comes
            // from that function and not from what the user typed.
            return hexColour(PF_Pixel{255, c[0], c[1], c[2]});
        }
        case PF_Param_PATH: {
            // A mask id must be a whole number of at least 0, and 0 means no mask. Any other id
            // must match a mask in the scene, and the mask's own id is returned.
            if (!v.is_number() || v.get<double>() != std::floor(v.get<double>()) || v.get<double>() < 0)
                bad(where, "expected a mask id (0 = none) for " + name + ", got " + describe(v));
            const double id = v.get<double>();
            if (id == 0) return 0;
            if (const Mask* m = findMask(scene, id)) return m->id;
            // A scene may hold tens of thousands of masks: name the first few and count the rest.
            constexpr size_t kShown = 10;
            std::string ids;
            for (size_t i = 0; i < scene.masks.size() && i < kShown; ++i)
                ids += (i ? ", " : "") + std::to_string(scene.masks[i].id);
            if (scene.masks.size() > kShown) ids += ", … (" + std::to_string(scene.masks.size()) + " masks in all)";
            bad(where, "no mask with id " + number(id) + " in the scene" +
                           (ids.empty() ? std::string(" (it has no masks)") : " (mask ids: " + ids + ")"));
        }
        // Layers, groups, buttons and any other types are refused here. The name is added only
        // when it is not empty.
        default:
            bad(where, "the " + typeName(p.def.param_type) + (p.def.name[0] ? " " + name : std::string()) +
                           " has no value to set");
    }
}

// Expects a value that `normalise` has already checked, and makes no checks of its own. An angle
// is stored in 16.16 fixed point: 90.5 degrees × 65536 gives 5931008.
void writeValue(ParamState& p, const json& v) {
    switch (p.def.param_type) {
        case PF_Param_FLOAT_SLIDER: p.def.u.fs_d.value = v.get<double>(); break;
        case PF_Param_ANGLE: p.def.u.ad.value = PF_Fixed(std::lround(v.get<double>() * 65536.0)); break;
        case PF_Param_POPUP: p.def.u.pd.value = A_long(v.get<long long>()); break;
        case PF_Param_CHECKBOX: p.def.u.bd.value = v.get<bool>() ? 1 : 0; break;
        case PF_Param_COLOR: {
            uint8_t c[4];
            // The result is not checked, because `normalise` has already accepted this text.
            parseHexColour(v.get<std::string>(), false, c);
            p.def.u.cd.value = PF_Pixel{255, c[0], c[1], c[2]};
            break;
        }
        case PF_Param_PATH: p.def.u.path_d.path_id = PF_PathID(v.get<long long>()); break;
        default: break;
    }
}

// The user's form of a normalised value: popups by item text.
json displayValue(const ParamState& p, const json& v) {
    // Turns a popup number back into its item text. A number that is out of range, or that points
    // at a separator, stays a number.
    if (p.def.param_type == PF_Param_POPUP && v.is_number_integer()) {
        const auto items = popupItems(p);
        const long long n = v.get<long long>();
        if (n >= 1 && n <= (long long)items.size() && !isSeparator(items[size_t(n - 1)])) return items[size_t(n - 1)];
    }
    return v;
}

}  // namespace

// A value that is not a list is one static value: it is checked, the keyframes are cleared so
// `evaluateParamAt` no longer overrides it, and then it is stored. A list is read as keyframes,
// and each one is checked before any is stored. If any check throws, the parameter keeps its
// earlier value and keys.
void assignParamValue(ParamState& param, const nlohmann::json& value, const SceneDesc& scene,
                      const std::string& where) {
    if (!value.is_array()) {
        const json v = normalise(param, value, scene, where);
        param.keys.clear();
        writeValue(param, v);
        return;
    }
    // Keyframes: all checked before anything is stored.
    if (value.empty()) bad(where, "an empty list of keyframes for " + quoted(param.def.name));
    std::vector<Keyframe> keys;
    for (size_t k = 0; k < value.size(); ++k) {
        const std::string at = element(where, k);
        const json& key = value[k];
        if (!key.is_object()) bad(at, "expected a keyframe {\"time\": seconds, \"value\": ...}, got " + describe(key));
        // Only "time" and "value" are allowed in a keyframe, so a misspelt key is caught.
        for (auto it = key.begin(); it != key.end(); ++it)
            if (it.key() != "time" && it.key() != "value")
                bad(member(at, it.key()), "unknown key (expected \"time\" and \"value\")");
        auto t = key.find("time");
        if (t == key.end()) bad(member(at, "time"), "missing");
        if (!t->is_number() || !std::isfinite(t->get<double>()))
            bad(member(at, "time"), "expected a time in seconds, got " + describe(*t));
        auto v = key.find("value");
        if (v == key.end()) bad(member(at, "value"), "missing");
        Keyframe kf;
        kf.time = t->get<double>();
        // Times must rise strictly, since equal times are refused too. This keeps `spanAt`'s
        // search well ordered.
        if (k > 0 && kf.time <= keys.back().time)
            bad(member(at, "time"), number(kf.time) + " is not after the previous keyframe's time " +
                                        number(keys.back().time) + " (keyframe times must increase)");
        kf.value = normalise(param, *v, scene, member(at, "value"));
        keys.push_back(std::move(kf));
    }
    param.keys = std::move(keys);
    // Stores the first keyframe's value, so the parameter holds a value before any time is
    // evaluated.
    evaluateParamAt(param, param.keys.front().time);
}

// Collects the numbers from the keyframes; booleans and colour text are skipped. With no numeric
// keys, the static value is used instead. A checkbox or colour gives an empty list, and the
// estimates that call this then treat it as nothing.
std::vector<double> valuesTaken(const ParamState& param) {
    std::vector<double> out;
    for (const Keyframe& k : param.keys)
        if (k.value.is_number()) out.push_back(k.value.get<double>());
    if (!out.empty()) return out;
    switch (param.def.param_type) {
        case PF_Param_FLOAT_SLIDER: return {param.def.u.fs_d.value};
        case PF_Param_ANGLE: return {param.def.u.ad.value / 65536.0};
        case PF_Param_POPUP: return {double(param.def.u.pd.value)};
        case PF_Param_PATH: return {double(param.def.u.path_d.path_id)};
        default: return {};
    }
}

// The largest absolute value the parameter takes at any key: keys of -3 and 2 give 3. An empty
// list gives 0.
double largestMagnitude(const ParamState& param) {
    double most = 0;
    for (double v : valuesTaken(param)) most = std::max(most, std::fabs(v));
    return most;
}

namespace {

// The keys around `seconds` and how far it lies from the first towards the second;
// held (one key) before the first and after the last.
struct KeySpan {
    // The key at or before the time. When `b` is null, this key's value simply holds.
    const Keyframe* a;
    // The next key, or null when the value holds.
    const Keyframe* b;
    // The weight towards `b`, taken from `keyWeight`.
    double f;
};

KeySpan spanAt(const std::vector<Keyframe>& keys, double seconds) {
    // The negated test also sends NaN to the first key.
    if (!(seconds > keys.front().time)) return {&keys.front(), nullptr, 0};
    if (seconds >= keys.back().time) return {&keys.back(), nullptr, 0};
    // Here the time lies strictly between the first and last keys, so the first key later than it
    // is neither the first key nor the end. With keys at 0, 1 and 2 and a time of 1.5, `next` is
    // the key at 2 and `a` is the key at 1.
    const auto next = std::upper_bound(keys.begin(), keys.end(), seconds,
                                       [](double at, const Keyframe& k) { return at < k.time; });
    const Keyframe& a = *(next - 1);
    return {&a, &*next, keyWeight(a.time, next->time, seconds)};
}

}  // namespace

// Without keys, the static value stays as it is. Otherwise the value at `seconds` is written into
// the definition.
void evaluateParamAt(ParamState& param, double seconds) {
    if (param.keys.empty()) return;
    const KeySpan s = spanAt(param.keys, seconds);
    if (!s.b) return writeValue(param, s.a->value);
    const Keyframe& a = *s.a;
    const Keyframe& b = *s.b;
    const double f = s.f;
    switch (param.def.param_type) {
        case PF_Param_FLOAT_SLIDER:
        case PF_Param_ANGLE: {
            const double x = a.value.get<double>(), y = b.value.get<double>();
            // Sliders and angles are blended linearly, angles in degrees before the fixed-point
            // rounding: from 10 to 20 at a weight of 0.25 gives 12.5.
            return writeValue(param, x + (y - x) * f);
        }
        case PF_Param_COLOR: {
            uint8_t ca[4], cb[4];
            parseHexColour(a.value.get<std::string>(), false, ca);
            parseHexColour(b.value.get<std::string>(), false, cb);
            uint8_t c[3];
            // Each channel is blended and rounded on its own. The difference is computed in int,
            // so a falling channel is correct: 0 to 255 at a weight of 0.5 gives 127.5, which
            // rounds to 128.
            for (int k = 0; k < 3; ++k) c[k] = uint8_t(std::lround(ca[k] + (cb[k] - ca[k]) * f));
            param.def.u.cd.value = PF_Pixel{255, c[0], c[1], c[2]};
            return;
        }
        default:
            // Popups, checkboxes and the mask choice have no values between their items: they hold.
            return writeValue(param, a.value);
    }
}

// The same value that `evaluateParamAt` would store, as a number, without changing the parameter.
// A checkbox gives 1 or 0, and a colour gives 0.
double numberAt(const ParamState& param, double seconds) {
    const PF_ParamDef& d = param.def;
    double v = 0;
    if (param.keys.empty()) {
        switch (d.param_type) {
            case PF_Param_FLOAT_SLIDER: return d.u.fs_d.value;
            case PF_Param_ANGLE: return d.u.ad.value / 65536.0;
            case PF_Param_POPUP: return d.u.pd.value;
            case PF_Param_CHECKBOX: return d.u.bd.value != 0 ? 1 : 0;
            case PF_Param_PATH: return d.u.path_d.path_id;
            default: return 0;
        }
    }
    const KeySpan s = spanAt(param.keys, seconds);
    auto asNumber = [](const json& j) {
        return j.is_boolean() ? (j.get<bool>() ? 1.0 : 0.0) : j.is_number() ? j.get<double>() : 0.0;
    };
    const bool between = d.param_type == PF_Param_FLOAT_SLIDER || d.param_type == PF_Param_ANGLE;
    if (!s.b || !between) {
        v = asNumber(s.a->value);
    } else {
        const double x = s.a->value.get<double>(), y = s.b->value.get<double>();
        v = x + (y - x) * s.f;
    }
    // An angle reaches the plug-in in 16.16 fixed point.
    return d.param_type == PF_Param_ANGLE ? double(PF_Fixed(std::lround(v * 65536.0))) / 65536.0 : v;
}

// True only when the count matches and every listed index has the expected type. Parameter names
// are not compared.
bool areOurParams(const std::vector<ParamState>& params) {
    if (params.size() != size_t(PARAM_NUM_PARAMS)) return false;
    const std::pair<ParamIndex, PF_ParamType> expected[] = {
        {PARAM_MASK, PF_Param_PATH},
        {PARAM_WIDTH_MODE, PF_Param_POPUP},
        {PARAM_WIDTH_START, PF_Param_FLOAT_SLIDER},
        {PARAM_WIDTH_END, PF_Param_FLOAT_SLIDER},
        {PARAM_WIDTH_MULTIPLIER, PF_Param_FLOAT_SLIDER},
        {PARAM_CAP, PF_Param_POPUP},
        {PARAM_TRIM_OFFSET, PF_Param_ANGLE},
        {PARAM_SUBDIVISIONS_MULTIPLIER, PF_Param_FLOAT_SLIDER},
        {PARAM_FXAA, PF_Param_FLOAT_SLIDER},
        {PARAM_FORCE_PATH_OPEN, PF_Param_CHECKBOX},
        {PARAM_WIDTH_INTERPOLATION, PF_Param_POPUP},
        {PARAM_OPACITY, PF_Param_FLOAT_SLIDER},
        {PARAM_REVERSE_DRAW_ORDER, PF_Param_CHECKBOX},
        {PARAM_TRIM_START, PF_Param_FLOAT_SLIDER},
        {PARAM_TRIM_END, PF_Param_FLOAT_SLIDER},
        {PARAM_INFLUENCES, PF_Param_POPUP},
        {PARAM_LEFT, PF_Param_FLOAT_SLIDER},
        {PARAM_TOP, PF_Param_FLOAT_SLIDER},
    };
    for (const auto& [index, type] : expected)
        if (params[size_t(index)].def.param_type != type) return false;
    return true;
}

// Writes the value in the form `assignParamValue` reads. Keyframes become a list with popup items
// as text. An angle comes back from 16.16, so 90.5 returns exactly, while 0.1 returns as the
// nearest multiple of 1/65536.
nlohmann::json paramValueToJson(const ParamState& param) {
    if (!param.keys.empty()) {
        json list = json::array();
        for (const Keyframe& k : param.keys) list.push_back({{"time", k.time}, {"value", displayValue(param, k.value)}});
        return list;
    }
    const PF_ParamDef& d = param.def;
    switch (d.param_type) {
        case PF_Param_FLOAT_SLIDER: return d.u.fs_d.value;
        case PF_Param_ANGLE: return d.u.ad.value / 65536.0;
        case PF_Param_POPUP: return displayValue(param, json(d.u.pd.value));
        case PF_Param_CHECKBOX: return d.u.bd.value != 0;
        case PF_Param_COLOR: return hexColour(d.u.cd.value);
        case PF_Param_PATH: return d.u.path_d.path_id;
        // Types that have no settable value are written as null.
        default: return nullptr;
    }
}

}  // namespace skeln
