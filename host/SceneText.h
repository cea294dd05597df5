// How the scene reader and the parameter values name places and values in their
// messages, and read and write colours.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "AE_Effect.h"

namespace skeln {

// The text with control characters shown as escapes (\n, \u001B, ...), and bytes that
// are not UTF-8 as \xHH: a message must neither end at a NUL nor drive the terminal
// it is printed on.
std::string printable(const std::string& s);
std::string quoted(const std::string& s);  // "\"" + printable(s) + "\""
std::string number(double v);            // %.10g
std::string describe(const nlohmann::json& j);  // "the number 3", "a list", ...

// Places in a scene file: "masks[0].vertices" (keys made printable).
std::string member(const std::string& place, const std::string& key);
std::string element(const std::string& place, size_t i);

// "#RRGGBB" or "#RRGGBBAA" (when allowAlpha) into channel bytes; false when malformed.
bool parseHexColour(const std::string& s, bool allowAlpha, uint8_t rgba[4]);
std::string hexColour(const PF_Pixel& p);  // "#RRGGBB"

}  // namespace skeln
