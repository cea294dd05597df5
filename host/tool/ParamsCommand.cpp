// params: the parameter panel as the host holds it, as a table or as JSON.
#include <algorithm>
#include <cstdio>

#include "Commands.h"
#include "ParamValues.h"
#include "Session.h"

using nlohmann::json;

namespace skeln::tool {

namespace {

// Types not listed are shown by their number.
std::string typeText(PF_ParamType t) {
    switch (t) {
        case PF_Param_LAYER: return "layer";
        case PF_Param_ANGLE: return "angle";
        case PF_Param_CHECKBOX: return "checkbox";
        case PF_Param_COLOR: return "color";
        case PF_Param_POPUP: return "popup";
        case PF_Param_FLOAT_SLIDER: return "slider";
        case PF_Param_PATH: return "mask";
        case PF_Param_GROUP_START: return "group start";
        case PF_Param_GROUP_END: return "group end";
        case PF_Param_BUTTON: return "button";
        default: return "type " + std::to_string(t);
    }
}

// Up to 10 significant digits without trailing zeros: 0.5 prints "0.5" and 100 prints "100".
std::string num(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

std::vector<std::string> splitItems(const ParamState& p) {
    // The text held in itemsText is preferred to the definition's names string; with neither, the
    // text is empty and yields one empty item.
    std::string text = !p.itemsText.empty() ? p.itemsText : (p.def.u.pd.namesptr ? p.def.u.pd.namesptr : "");
    std::vector<std::string> items;
    size_t start = 0;
    // Splits on '|': "A|B|(-|C" gives four items.
    for (size_t bar; (bar = text.find('|', start)) != std::string::npos; start = bar + 1)
        items.push_back(text.substr(start, bar - start));
    items.push_back(text.substr(start));
    return items;
}

std::string rangeText(const ParamState& p) {
    const PF_ParamDef& d = p.def;
    switch (d.param_type) {
        case PF_Param_FLOAT_SLIDER: {
            const bool percent = d.u.fs_d.display_flags & PF_ValueDisplayFlag_PERCENT;
            return num(d.u.fs_d.valid_min) + ".." + num(d.u.fs_d.valid_max) + (percent ? " %" : "") + " (slider " +
                   num(d.u.fs_d.slider_min) + ".." + num(d.u.fs_d.slider_max) + ")";
        }
        case PF_Param_ANGLE: return "degrees";
        case PF_Param_CHECKBOX: return "true/false";
        case PF_Param_COLOR: return "#RRGGBB";
        case PF_Param_PATH: return "mask id, 0 = none";
        case PF_Param_POPUP: {
            std::string s;
            const auto items = splitItems(p);
            for (size_t i = 0; i < items.size(); ++i) {
                // Separators are skipped but still counted, so in "A|B|(-|C" the last item is
                // shown as "4 C".
                if (items[i].rfind("(-", 0) == 0) continue;  // separator line
                s += (s.empty() ? "" : ", ") + std::to_string(i + 1) + " " + items[i];
            }
            return s;
        }
        default: return "";
    }
}

// JSON keeps the raw items, separators included, and gives null for types without a range.
json rangeJson(const ParamState& p) {
    const PF_ParamDef& d = p.def;
    switch (d.param_type) {
        case PF_Param_FLOAT_SLIDER:
            return {{"validMin", d.u.fs_d.valid_min}, {"validMax", d.u.fs_d.valid_max},
                    {"sliderMin", d.u.fs_d.slider_min}, {"sliderMax", d.u.fs_d.slider_max},
                    {"precision", d.u.fs_d.precision},
                    {"percent", bool(d.u.fs_d.display_flags & PF_ValueDisplayFlag_PERCENT)}};
        case PF_Param_POPUP: {
            json items = json::array();
            for (const auto& item : splitItems(p)) items.push_back(item);
            return {{"items", items}};
        }
        default: return nullptr;
    }
}

// Layers, group markers and buttons carry no value, so both table and JSON leave their value empty
// or null.
bool hasValue(PF_ParamType t) {
    return t == PF_Param_ANGLE || t == PF_Param_CHECKBOX || t == PF_Param_COLOR || t == PF_Param_POPUP ||
           t == PF_Param_FLOAT_SLIDER || t == PF_Param_PATH;
}

std::string valueText(const ParamState& p) {
    if (!hasValue(p.def.param_type)) return "";
    // An animated parameter shows its keyframe count instead of one value.
    if (!p.keys.empty()) return "animated (" + std::to_string(p.keys.size()) + " keyframes)";
    const json v = paramValueToJson(p);
    // Strings are shown without quotes and floats through num(); anything else, such as true or a
    // number array, is shown as compact JSON.
    if (v.is_string()) return v.get<std::string>();
    if (v.is_number_float()) return num(v.get<double>());
    return v.dump();
}

// Characters, not bytes: a UTF-8 name takes as many columns as it has characters.
size_t textWidth(const std::string& s) {
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx): "é" takes two bytes but
    // counts 1.
    return size_t(std::count_if(s.begin(), s.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The first `rightAligned` columns are numbers; the last column is not padded.
void printTable(const std::vector<std::vector<std::string>>& rows, size_t rightAligned) {
    std::vector<size_t> widths;
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c) {
            // Rows may differ in length; a column's width comes from the rows that reach it.
            if (widths.size() <= c) widths.push_back(0);
            widths[c] = std::max(widths[c], textWidth(row[c]));
        }
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            const std::string pad(widths[c] - textWidth(row[c]), ' ');
            if (c > 0) line += ' ';
            // Columns before rightAligned are padded on the left and the rest on the right; the
            // last column gets no padding.
            line += c < rightAligned ? pad + row[c] : row[c] + (c + 1 < row.size() ? pad : "");
        }
        while (!line.empty() && line.back() == ' ') line.pop_back();
        std::printf("%s\n", line.c_str());
    }
}

}  // namespace

int cmdParams(const Args& a, const std::string& plugin) {
    // The scene is optional; without it the panel is shown with no scene values applied.
    const std::string* scene = a.positional.empty() ? nullptr : &a.positional[0];
    Session s(plugin);
    startWithScene(s, scene);
    // The panel as the plug-in's own update leaves it, with a scene or without.
    const PF_Err err = s.host.updateParamsUI();
    if (err) pluginFailed("panel update", err);
    const auto& params = s.host.params();
    if (a.has("--json")) {
        json list = json::array();
        for (size_t i = 0; i < params.size(); ++i) {
            const ParamState& p = params[i];
            json row = {{"index", i},
                        {"id", p.def.id},
                        {"type", typeText(p.def.param_type)},
                        {"group", p.group},
                        {"name", std::string(p.def.name)},
                        {"value", hasValue(p.def.param_type) ? paramValueToJson(p) : json(nullptr)},
                        {"range", rangeJson(p)},
                        {"hidden", p.hidden}};
            // Only buttons get a label key in the JSON.
            if (p.def.param_type == PF_Param_BUTTON) row["label"] = p.label;
            list.push_back(row);
        }
        // The JSON is printed with an indent of two spaces.
        std::printf("%s\n", json({{"params", list}}).dump(2).c_str());
    } else {
        // Each column as wide as its widest text, so that no value pushes the next out of line.
        std::vector<std::vector<std::string>> rows = {{"index", "id", "type", "group", "name", "value", "range", "state"}};
        for (size_t i = 0; i < params.size(); ++i) {
            const ParamState& p = params[i];
            std::string state = p.hidden ? "hidden" : "";
            if (p.def.param_type == PF_Param_BUTTON)
                state += std::string(state.empty() ? "" : ", ") + "label \"" + p.label + "\"";
            // The layer with an empty name is shown as "(input layer)" in the table; the JSON
            // keeps its empty name.
            const bool unnamedLayer = p.def.param_type == PF_Param_LAYER && !p.def.name[0];
            rows.push_back({std::to_string(i), std::to_string(p.def.id), typeText(p.def.param_type), p.group,
                            unnamedLayer ? "(input layer)" : p.def.name, valueText(p), rangeText(p), state});
        }
        // The index and id columns are right-aligned numbers.
        printTable(rows, 2);
    }
    warnLeaks(s.host);
    return kExitOk;
}

}  // namespace skeln::tool
