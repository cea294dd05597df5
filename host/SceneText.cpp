#include "SceneText.h"

#include <cstdio>

namespace skeln {

using nlohmann::json;

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string printable(const std::string& s) {
    // C0 controls, DEL, and the C1 controls U+0080..U+009F (UTF-8 C2 80..C2 9F).
    auto controlAt = [&](size_t i) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        return c < 0x20 || c == 0x7F ||
               (c == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) >= 0x80 &&
                static_cast<unsigned char>(s[i + 1]) <= 0x9F);
    };
    size_t i = 0;
    while (i < s.size() && !controlAt(i)) ++i;
    if (i == s.size()) return s;
    std::string out = s.substr(0, i);
    for (; i < s.size(); ++i) {
        if (!controlAt(i)) {
            out += s[i];
            continue;
        }
        unsigned code = static_cast<unsigned char>(s[i]);
        if (code == 0xC2) code = static_cast<unsigned char>(s[++i]);
        if (code == '\n') {
            out += "\\n";
        } else if (code == '\r') {
            out += "\\r";
        } else if (code == '\t') {
            out += "\\t";
        } else {
            char buf[16];
            std::snprintf(buf, sizeof buf, "\\u%04X", code);
            out += buf;
        }
    }
    return out;
}

std::string quoted(const std::string& s) { return "\"" + printable(s) + "\""; }

std::string number(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

std::string describe(const json& j) {
    switch (j.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return j.get<bool>() ? "true" : "false";
        case json::value_t::string: {
            const std::string& text = j.get_ref<const std::string&>();
            return "the text " + quoted(text.size() > 40 ? text.substr(0, 37) + "..." : text);
        }
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float: return "the number " + number(j.get<double>());
        case json::value_t::array: return "a list";
        case json::value_t::object: return "an object";
        default: return "an unsupported value";
    }
}

std::string member(const std::string& place, const std::string& key) {
    return place.empty() ? printable(key) : place + "." + printable(key);
}
std::string element(const std::string& place, size_t i) { return place + "[" + std::to_string(i) + "]"; }

bool parseHexColour(const std::string& s, bool allowAlpha, uint8_t rgba[4]) {
    if (s.empty() || s[0] != '#' || !(s.size() == 7 || (allowAlpha && s.size() == 9))) return false;
    rgba[3] = 255;
    for (size_t i = 1, c = 0; i < s.size(); i += 2, ++c) {
        const int hi = hexDigit(s[i]), lo = hexDigit(s[i + 1]);
        if (hi < 0 || lo < 0) return false;
        rgba[c] = uint8_t(hi * 16 + lo);
    }
    return true;
}

std::string hexColour(const PF_Pixel& p) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", p.red, p.green, p.blue);
    return buf;
}

}  // namespace skeln
