#include "JsonText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <set>
#include <utility>

#include "Host.h"
#include "Limits.h"
#include "SceneText.h"

namespace skeln {

using nlohmann::json;

namespace {

constexpr size_t kNone = size_t(-1);

// How far the parser has read the text, and the line it is on. The parser sees the
// text through CountingIterator, which moves this along, so that every event of the
// parse knows where it stands without a second look at the text.
struct Cursor {
    const char* begin = nullptr;
    const char* at = nullptr;
    const char* lineStart = nullptr;
    size_t line = 1;
    size_t offset() const { return size_t(at - begin); }
    // Column of an offset on the current line.
    size_t column(size_t offsetOnLine) const { return offsetOnLine - size_t(lineStart - begin) + 1; }
};

class CountingIterator {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    CountingIterator(const char* p, Cursor* cursor) : p_(p), cursor_(cursor) {}
    reference operator*() const { return *p_; }
    CountingIterator& operator++() {
        if (*p_ == '\n') {
            ++cursor_->line;
            cursor_->lineStart = p_ + 1;
        }
        cursor_->at = ++p_;
        return *this;
    }
    CountingIterator operator++(int) {
        CountingIterator old = *this;
        ++*this;
        return old;
    }
    bool operator==(const CountingIterator& o) const { return p_ == o.p_; }
    bool operator!=(const CountingIterator& o) const { return p_ != o.p_; }

private:
    const char* p_;
    Cursor* cursor_;
};

std::string at(size_t line, size_t column) {
    return "line " + std::to_string(line) + ", column " + std::to_string(column);
}

bool isNumberChar(char c) {
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// The opening quote of the string token whose closing quote ends just before `end`:
// the first quote before it that no backslash escapes.
size_t stringBegin(const std::string& text, size_t end) {
    for (size_t i = end - 1; i > 0;) {
        if (text[--i] != '"') continue;
        size_t slashes = 0;
        while (i > slashes && text[i - 1 - slashes] == '\\') ++slashes;
        if (slashes % 2 == 0) return i;
    }
    return 0;
}

// Builds the value from the parser's events, as the library's own builder does, and
// checks what the library lets through.
class Reader {
public:
    Reader(JsonText& doc, const Cursor& cursor) : doc_(doc), cursor_(cursor) {}

    std::string error;  // "line L, column C: what", when the reader stopped the parse

    bool null() { return scalar(nullptr, 4); }
    bool boolean(bool b) { return scalar(b, b ? 4 : 5); }
    bool number_integer(json::number_integer_t v) { return scalar(v, kNumber); }
    bool number_unsigned(json::number_unsigned_t v) { return scalar(v, kNumber); }
    bool number_float(json::number_float_t v, const std::string&) { return scalar(v, kNumber); }
    bool string(std::string& s) { return scalar(s, kString); }
    bool binary(json::binary_t&) { return false; }  // never made from a JSON text
    bool start_object(size_t) { return open(json::value_t::object); }
    bool start_array(size_t) { return open(json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& k) {
        Open& o = stack_.back();
        const size_t begin = stringBegin(doc_.text, cursor_.offset());
        const size_t line = cursor_.line, column = cursor_.column(begin);  // a key holds no line break
        auto& object = o.value->get_ref<json::object_t&>();
        const auto [it, added] = object.emplace(k, nullptr);
        if (!added) {
            for (const KeyPlace& first : o.keys)
                if (first.key == &it->first)
                    error = at(line, column) + ": the key " + skeln::quoted(k) + " is given twice in one object (first at " +
                            at(first.line, first.column) + ")";
            return false;
        }
        o.keys.push_back({&it->first, line, column});
        element_ = &it->second;
        // Members of the top-level object and of the objects it holds are noted with their places.
        if (stack_.size() == 1 || (stack_.size() == 2 && o.member != kNone)) {
            JsonObjectName holder;
            if (stack_.size() == 2) holder = doc_.members[o.member].key;
            doc_.members.push_back({std::move(holder), k, line, column, 0, 0});
            pending_ = doc_.members.size() - 1;
        }
        return true;
    }

    bool parse_error(size_t position, const std::string& token, const json::exception& e) {
        if (e.id == 406) {  // a number past the range of a double
            const std::string shown = token.size() > 40 ? token.substr(0, 37) + "..." : token;
            error = lineAndColumn(doc_.text, position - std::min(position, token.size())) + ": the number " + shown +
                    " is outside the range of a double (about -1.8e308..1.8e308)";
            return false;
        }
        // Without the library's prefix ("[json.exception.parse_error.101] parse error at line 1, column 2: ").
        std::string what = e.what();
        const size_t colon = what.find(": ");
        if (colon != std::string::npos) what = what.substr(colon + 2);
        error = lineAndColumn(doc_.text, position == 0 ? 0 : position - 1) + ": malformed JSON: " + what;
        return false;
    }

private:
    static constexpr size_t kNumber = kNone, kString = kNone - 1;  // token kinds besides literal lengths

    struct KeyPlace {
        const std::string* key;
        size_t line, column;
    };
    struct Open {
        json* value;
        size_t member;               // the noted member whose value this is, or kNone
        std::vector<KeyPlace> keys;  // of an object, for a key given twice
    };

    json* place(json v) {
        if (stack_.empty()) {
            doc_.value = std::move(v);
            return &doc_.value;
        }
        if (stack_.back().value->is_array()) {
            auto& list = stack_.back().value->get_ref<json::array_t&>();
            list.push_back(std::move(v));
            return &list.back();
        }
        *element_ = std::move(v);
        return element_;
    }

    bool scalar(json v, size_t token) {
        if (pending_ != kNone || stack_.empty()) {
            // The token ends where the parser stands; a number's end is found past the
            // one character read to see that the number is over.
            size_t end = cursor_.offset(), begin = 0;
            if (token == kNumber) {
                if (end > 0 && !isNumberChar(doc_.text[end - 1])) --end;
                for (begin = end; begin > 0 && isNumberChar(doc_.text[begin - 1]);) --begin;
            } else {
                begin = token == kString ? stringBegin(doc_.text, end) : end - token;
            }
            if (stack_.empty()) doc_.rootBegin = begin;
            if (pending_ != kNone) {
                doc_.members[pending_].valueBegin = begin;
                doc_.members[pending_].valueEnd = end;
                pending_ = kNone;
            }
        }
        place(std::move(v));
        return true;
    }

    bool open(json::value_t type) {
        const size_t begin = cursor_.offset() - 1;  // the bracket just read
        if (stack_.size() >= size_t(limits::kMaxNesting)) {
            error = at(cursor_.line, cursor_.column(begin)) + ": lists and objects nested more than " +
                    std::to_string(limits::kMaxNesting) + " levels deep";
            return false;
        }
        if (stack_.empty()) doc_.rootBegin = begin;
        const size_t member = pending_;
        if (member != kNone) doc_.members[member].valueBegin = begin;
        pending_ = kNone;
        stack_.push_back({place(json(type)), member, {}});
        return true;
    }

    bool close() {
        if (stack_.back().member != kNone) doc_.members[stack_.back().member].valueEnd = cursor_.offset();
        stack_.pop_back();
        return true;
    }

    JsonText& doc_;
    const Cursor& cursor_;
    std::vector<Open> stack_;
    json* element_ = nullptr;  // the member whose key came last
    size_t pending_ = kNone;   // the noted member whose value comes next
};

}  // namespace

const JsonMember* findMember(const std::vector<JsonMember>& members, const JsonObjectName& object,
                             const std::string& key) {
    for (const JsonMember& m : members)
        if (m.object == object && m.key == key) return &m;
    return nullptr;
}

const JsonMember* JsonText::find(const JsonObjectName& object, const std::string& key) const {
    return findMember(members, object, key);
}

std::string lineAndColumn(const std::string& text, size_t offset) {
    size_t line = 1, column = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++line;
            column = 1;
        } else {
            ++column;
        }
    }
    return at(line, column);
}

JsonText readJsonText(std::string text, const std::string& origin) {
    JsonText doc;
    doc.text = std::move(text);
    const char* begin = doc.text.data();
    const char* end = begin + doc.text.size();
    Cursor cursor{begin, begin, begin, 1};
    Reader reader(doc, cursor);
    if (!json::sax_parse(CountingIterator(begin, &cursor), CountingIterator(end, &cursor), &reader,
                         json::input_format_t::json, /*strict=*/true, /*ignore_comments=*/true))
        throw HostError(origin + ": " + (reader.error.empty() ? std::string("malformed JSON") : reader.error));
    // The parser takes a NUL byte for the end of the text.
    if (cursor.offset() < doc.text.size())
        throw HostError(origin + ": " + lineAndColumn(doc.text, cursor.offset() - 1) +
                        ": a NUL byte ends the JSON text here, but " +
                        std::to_string(doc.text.size() - cursor.offset()) + " more bytes follow");
    return doc;
}

namespace {

std::string memberName(const JsonObjectName& object, const std::string& key) {
    return object ? "the member " + quoted(key) + " of " + quoted(*object) : "the top-level member " + quoted(key);
}

// Each edit is spliced in on its own: no two may touch the same bytes.
void checkNoOverlap(const std::vector<MemberEdit>& edits) {
    std::set<std::pair<JsonObjectName, std::string>> named;
    for (const MemberEdit& e : edits)
        if (!named.emplace(e.object, e.key).second)
            throw HostError("cannot edit " + memberName(e.object, e.key) + " twice at once: the edits overlap");
    for (const MemberEdit& e : edits)
        if (e.object && named.count({std::nullopt, *e.object}))
            throw HostError("cannot edit " + memberName(std::nullopt, *e.object) + " and " +
                            memberName(e.object, e.key) + " at once: the edits overlap");
}

}  // namespace

std::string editMembers(const JsonText& doc, const std::vector<MemberEdit>& edits) {
    checkNoOverlap(edits);
    struct Splice {
        size_t begin, end;
        std::string text;
    };
    std::vector<Splice> splices;
    // Members to add, by object, in the order of the edits.
    std::vector<std::pair<JsonObjectName, std::string>> added;
    for (const MemberEdit& e : edits) {
        if (const JsonMember* m = doc.find(e.object, e.key)) {
            splices.push_back({m->valueBegin, m->valueEnd, e.value});
            continue;
        }
        auto it = std::find_if(added.begin(), added.end(), [&](const auto& a) { return a.first == e.object; });
        if (it == added.end()) it = added.insert(added.end(), std::make_pair(e.object, std::string()));
        it->second += (it->second.empty() ? "" : ", ") + json(e.key).dump() + ": " + e.value;
    }
    // After the object's last member, or just inside its opening brace.
    auto addTo = [&](const JsonObjectName& object, size_t objectBegin, const std::string& members) {
        if (objectBegin >= doc.text.size() || doc.text[objectBegin] != '{')
            throw HostError("cannot add " + members + " to " + (object ? quoted(*object) : "the top level") +
                            ": it is not an object");
        const JsonMember* last = nullptr;
        for (const JsonMember& m : doc.members)
            if (m.object == object) last = &m;
        if (last)
            splices.push_back({last->valueEnd, last->valueEnd, ", " + members});
        else
            splices.push_back({objectBegin + 1, objectBegin + 1, members});
    };
    std::string topLevel;
    for (const auto& [object, members] : added) {
        if (!object)
            topLevel += (topLevel.empty() ? "" : ", ") + members;
        else if (const JsonMember* holder = doc.find(std::nullopt, *object))
            addTo(object, holder->valueBegin, members);
        else
            topLevel += (topLevel.empty() ? "" : ", ") + json(*object).dump() + ": {" + members + "}";
    }
    if (!topLevel.empty()) addTo(std::nullopt, doc.rootBegin, topLevel);

    // A replaced value sorts before what is added right after it.
    std::sort(splices.begin(), splices.end(),
              [](const Splice& a, const Splice& b) { return a.begin != b.begin ? a.begin < b.begin : a.end < b.end; });
    std::string out;
    size_t growth = 0;
    for (const Splice& s : splices) growth += s.text.size();
    out.reserve(doc.text.size() + growth);
    size_t done = 0;
    for (const Splice& s : splices) {
        out.append(doc.text, done, s.begin - done);
        out += s.text;
        done = s.end;
    }
    out.append(doc.text, done, std::string::npos);
    return out;
}

std::string valueText(const json& value) {
    switch (value.type()) {
        case json::value_t::number_float: {
            const double x = value.get<double>();
            if (x == std::floor(x) && std::fabs(x) < 9007199254740992.0) return std::to_string(int64_t(x));
            return value.dump();
        }
        case json::value_t::array: {
            std::string out = "[";
            for (const json& v : value) out += (out.size() > 1 ? ", " : "") + valueText(v);
            return out + "]";
        }
        case json::value_t::object: {
            std::string out = "{";
            for (auto it = value.begin(); it != value.end(); ++it)
                out += (out.size() > 1 ? ", " : "") + json(it.key()).dump() + ": " + valueText(it.value());
            return out + "}";
        }
        case json::value_t::string:
            try {
                return value.dump();
            } catch (const json::type_error&) {
                throw HostError("cannot write the text " + quoted(value.get<std::string>()) +
                                " into a JSON file: it is not UTF-8");
            }
        default: return value.dump();
    }
}

}  // namespace skeln
