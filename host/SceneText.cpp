/*
 * Turns scene-file text and JSON values into text for messages, and converts colours. printable
 * walks the text one UTF-8 sequence at a time: it keeps valid characters, writes control
 * characters as escapes and writes stray bytes as \xHH. quoted, describe and member build on
 * printable, so keys and texts from the file never reach a message raw. number formats doubles to
 * ten significant digits. parseHexColour and hexColour read and write "#RRGGBB" colours.
 */
#include "SceneText.h"

#include <cstdio>

namespace skeln {

using nlohmann::json;

namespace {

// Any other character gives -1, which parseHexColour treats as a malformed colour.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string printable(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        // A whole UTF-8 sequence: its length and code point (0 when it is not one).
        size_t length = c < 0x80 ? 1 : c >= 0xC2 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF4 ? 4 : 0;
        // Keeps only the lead byte's payload bits: 5 for a two-byte lead, 4 for three, 3 for four.
        // Lead bytes C0, C1 and F5 and above already got length 0, which rules out the two-byte
        // overlong forms.
        unsigned code = length == 1 ? c : length == 2 ? c & 0x1Fu : length == 3 ? c & 0x0Fu : c & 0x07u;
        for (size_t k = 1; k < length; ++k) {
            // Reading past the end yields 0, which fails the continuation test, so a sequence cut
            // off at the end of the text is escaped byte by byte.
            const unsigned char next = i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0;
            if ((next & 0xC0) != 0x80) length = 0;
            code = (code << 6) | (next & 0x3Fu);
        }
        // Rejects overlong three-byte forms and surrogates. For example, E0 80 80 decodes to 0,
        // which is below 0x800, so E0 is written as \xE0.
        if (length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) length = 0;
        // F0 80 80 80 (overlong) and F4 90 80 80 (0x110000) both fail this check.
        if (length == 4 && (code < 0x10000 || code > 0x10FFFF)) length = 0;
        char buf[16];
        if (length == 0) {
            // Only the lead byte is escaped. Scanning resumes at the next byte, so a valid
            // sequence that follows a bad byte is still kept.
            std::snprintf(buf, sizeof buf, "\\x%02X", c);  // not UTF-8: the byte itself
            out += buf;
            ++i;
            continue;
        }
        // C0 controls, DEL and the C1 controls move terminals about.
        if (code < 0x20 || (code >= 0x7F && code <= 0x9F)) {
            if (code == '\n') {
                out += "\\n";
            } else if (code == '\r') {
                out += "\\r";
            } else if (code == '\t') {
                out += "\\t";
            } else {
                std::snprintf(buf, sizeof buf, "\\u%04X", code);
                out += buf;
            }
        } else {
            out.append(s, i, length);
        }
        i += length;
    }
    return out;
}

std::string quoted(const std::string& s) { return "\"" + printable(s) + "\""; }

std::string number(double v) {
    char buf[64];
    // Ten significant digits: 0.1 gives "0.1", 1e20 gives "1e+20", and 1/3 gives "0.3333333333".
    std::snprintf(buf, sizeof buf, "%.10g", v);
    return buf;
}

std::string describe(const json& j) {
    switch (j.type()) {
        case json::value_t::null: return "null";
        case json::value_t::boolean: return j.get<bool>() ? "true" : "false";
        case json::value_t::string: {
            const std::string& text = j.get_ref<const std::string&>();
            // A text longer than 40 bytes keeps its first 37 bytes plus "...". The cut may split a
            // UTF-8 sequence, and printable then shows the split bytes as \xHH.
            return "the text " + quoted(text.size() > 40 ? text.substr(0, 37) + "..." : text);
        }
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        // All number kinds go through double and ten digits, so a long integer may print rounded.
        case json::value_t::number_float: return "the number " + number(j.get<double>());
        case json::value_t::array: return "a list";
        case json::value_t::object: return "an object";
        default: return "an unsupported value";
    }
}

std::string member(const std::string& place, const std::string& key) {
    // An empty place means the top level: ("", "width") gives "width", and ("masks[0]",
    // "vertices") gives "masks[0].vertices".
    return place.empty() ? printable(key) : place + "." + printable(key);
}
std::string element(const std::string& place, size_t i) { return place + "[" + std::to_string(i) + "]"; }

bool parseHexColour(const std::string& s, bool allowAlpha, uint8_t rgba[4]) {
    // The length check comes first, so s[i + 1] is always in range: 7 or 9 characters give 3 or 4
    // digit pairs. rgba may be partly written when false is returned.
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
    // Alpha is left out, so parsing this text back gives alpha 255.
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", p.red, p.green, p.blue);
    return buf;
}

}  // namespace skeln
