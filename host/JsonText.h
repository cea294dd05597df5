// JSON texts as the tool reads and rewrites them. One pass of the parser builds the
// value, counts the depth, refuses a key given twice in one object, and notes where
// the members near the top stand, so that a saved scene can change a value in place
// and keep the rest of the file, comments, key order and number forms included.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace skeln {

// Names the object a member is in: none for the top-level object, else the key of the
// top-level member that holds it. Any text, "" included, can be a key, so no key can
// stand for the top level.
using JsonObjectName = std::optional<std::string>;

// A member of the top-level object, or of an object that one of those members holds.
struct JsonMember {
    JsonObjectName object;
    std::string key;
    size_t line = 0, column = 0;          // of the key's opening quote, from 1 (columns count bytes)
    size_t valueBegin = 0, valueEnd = 0;  // the value's bytes in the text
};

struct JsonText {
    std::string text;
    nlohmann::json value;
    size_t rootBegin = 0;             // where the top-level value starts
    std::vector<JsonMember> members;  // in file order
    const JsonMember* find(const JsonObjectName& object, const std::string& key) const;
};

// The first of `members` that is `key` in `object`; null when there is none.
const JsonMember* findMember(const std::vector<JsonMember>& members, const JsonObjectName& object,
                             const std::string& key);

// "line L, column C" of a byte offset in a text.
std::string lineAndColumn(const std::string& text, size_t offset);

// Reads a JSON text, comments allowed, with lists and objects nested at most
// limits::kMaxNesting deep, no key twice in one object, every number within the
// range of a double and nothing after a NUL byte that ends it. Throws HostError
// "<origin>: line L, column C: <what is wrong>".
JsonText readJsonText(std::string text, const std::string& origin);

// A member's value to replace, or to add when the member is absent (and its object too).
struct MemberEdit {
    JsonObjectName object;  // as in JsonMember
    std::string key;
    std::string value;   // JSON text
};

// The text with the edits made; everything else stays byte for byte. An added
// member follows the last member of its object. Throws HostError when an edit's
// object is there but is not an object, and when two edits overlap: both name the
// same member, or one a top-level member and the other a member of its object.
std::string editMembers(const JsonText& doc, const std::vector<MemberEdit>& edits);

// A value written on one line, as a scene file holds it: whole numbers without a
// decimal point, others in the shortest form that reads back the same.
std::string valueText(const nlohmann::json& value);

}  // namespace skeln
