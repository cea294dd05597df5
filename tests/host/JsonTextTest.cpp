// The JSON reader of scene files and --set values, and the in-place edits that press
// writes a scene with.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "HostTestSupport.h"
#include "JsonText.h"
#include "SceneText.h"

using nlohmann::json;
using namespace skeln;

namespace {

std::string levels(size_t n) { return std::string(n, '[') + std::string(n, ']'); }

// "<no error>", or the message without its origin.
std::string readError(const std::string& text) {
    const std::string msg = errorOf([&] { readJsonText(text, "s.json"); });
    return msg.rfind("s.json: ", 0) == 0 ? msg.substr(8) : msg;
}

}  // namespace

// The depth is counted by the parse itself, so whatever ends a comment for the parser
// ends it for the count too.
TEST(JsonText, NestingPastTheLimitIsRefusedWhereItStarts) {
    struct Case {
        std::string text;
        std::string error;  // "" when accepted
    };
    const std::string tooDeep = ": lists and objects nested more than 32 levels deep";
    const std::vector<Case> cases = {
        {levels(32), ""},
        {levels(33), "line 1, column 33" + tooDeep},
        {"{\"a\":\n " + levels(32) + "}", "line 2, column 33" + tooDeep},
        {"[\"[[[[\\\"[[[\", " + levels(31) + "]", ""},  // brackets in texts do not count
        {"// [[[[[[\n" + levels(32), ""},
        {"/* [[[[[[ */" + levels(32), ""},
        {"[" + levels(20) + ", " + levels(31) + "]", ""},
        // A // comment ends at a carriage return or a NUL as well as at a newline.
        {"{\"a\": 1, // c\r \"b\": " + levels(32) + "}", "line 1, column 52" + tooDeep},
        {std::string("{\"a\": 1, // c\0 \"b\": ", 20) + levels(32) + "}", "line 1, column 52" + tooDeep},
        {"{\"a\": 1, // c\r \"b\": " + levels(200000) + "}", "line 1, column 52" + tooDeep},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 80));
        EXPECT_EQ(readError(c.text), c.error.empty() ? "<no error>" : c.error);
    }
}

TEST(JsonText, BadTextsAreRefusedWithTheirPlace) {
    struct Case {
        std::string text, error;
    };
    const std::vector<Case> cases = {
        {"{\"a\": 1, \"a\": 2}", "line 1, column 10: the key \"a\" is given twice in one object (first at line 1, column 2)"},
        {"{\"m\": [{\"id\": 1,\n  \"x\": 0, \"id\": 2}]}",
         "line 2, column 11: the key \"id\" is given twice in one object (first at line 1, column 9)"},
        {"{\"k\\\"\": 1, \"k\\u0022\": 2}", "line 1, column 12: the key \"k\"\" is given twice in one object (first at line 1, column 2)"},
        {"{\"a\\u0000b\": 1, \"a\\u0000b\": 2}",
         "line 1, column 17: the key \"a\\u0000b\" is given twice in one object (first at line 1, column 2)"},
        {"{\"a\": {\"a\": 1}, \"b\": {\"a\": 2}}", ""},  // the same key in different objects
        {"{\"w\": 4,\n \"h\": 1e309}", "line 2, column 7: the number 1e309 is outside the range of a double (about -1.8e308..1.8e308)"},
        {"[-1e309]", "line 1, column 2: the number -1e309 is outside the range of a double (about -1.8e308..1.8e308)"},
        {"{\"w\": 4,\n \"h\": ,}", "line 2, column 7: malformed JSON: syntax error while parsing value - unexpected ','; expected '[', '{', or a literal"},
        {std::string("{\"w\": 4}\0{\"h\": 2}", 17), "line 1, column 9: a NUL byte ends the JSON text here, but 8 more bytes follow"},
        {std::string("{\"w\": 4}\0", 9), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(readError(c.text), c.error.empty() ? "<no error>" : c.error);
    }
}

// Edits change only the values they name; the rest of the text (comments, key order,
// number forms, spacing) stays byte for byte, and the result reads back as the old
// value with the edits made.
TEST(JsonText, EditsReplaceAndAddMembersInPlace) {
    const std::string scene = "{ // a scene\n"
                              "  \"height\": 2.0, \"width\": 1e1,\n"
                              "  \"layer\": {\"image\": \"a \\\"b\\\\\"},\n"
                              "  \"params\": {\"Color/Mode\": 2, \"k\\\"\": [1, {\"x\": \"}\"}], \"FXAA\": 0 /* last */}\n"
                              "}\n";
    struct Case {
        std::vector<MemberEdit> edits;
        std::vector<std::pair<std::string, std::string>> changes;  // the text's only changes
    };
    const std::vector<Case> cases = {
        {{{"params", "FXAA", "50"}}, {{"\"FXAA\": 0 ", "\"FXAA\": 50 "}}},
        {{{"params", "k\"", "[]"}}, {{"[1, {\"x\": \"}\"}]", "[]"}}},
        {{{"params", "Color/Mode", "\"Solid\""}, {"params", "13", "\"#FF0000\""}},
         {{"\"Color/Mode\": 2", "\"Color/Mode\": \"Solid\""}, {"\"FXAA\": 0 ", "\"FXAA\": 0, \"13\": \"#FF0000\" "}}},
        {{{"layer", "image", "\"/x/in.png\""}}, {{"\"a \\\"b\\\\\"", "\"/x/in.png\""}}},
        {{{"params", "FXAA", "1"}, {"params", "13", "\"#FF0000\""}}, {{"\"FXAA\": 0 ", "\"FXAA\": 1, \"13\": \"#FF0000\" "}}},
        {{{"layer", "color", "\"#000000FF\""}}, {{"\\\\\"}", "\\\\\", \"color\": \"#000000FF\"}"}}},
        {{{"time", "value", "3"}, {std::nullopt, "width", "7"}},
         {{"1e1", "7"}, {"/* last */}\n", "/* last */}, \"time\": {\"value\": 3}\n"}}},
    };
    const JsonText doc = readJsonText(scene, "s.json");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edits.front().key);
        std::string expectedText = scene;
        for (const auto& [from, to] : c.changes) {
            ASSERT_NE(expectedText.find(from), std::string::npos) << from;
            expectedText.replace(expectedText.find(from), from.size(), to);
        }
        const std::string out = editMembers(doc, c.edits);
        EXPECT_EQ(out, expectedText);
        json expected = doc.value;
        for (const MemberEdit& e : c.edits) (e.object ? expected[*e.object] : expected)[e.key] = json::parse(e.value);
        EXPECT_EQ(readJsonText(out, "out.json").value, expected) << out;
    }

    // An object with no members takes the first one just inside its brace.
    const JsonText empty = readJsonText("{\"params\": { /* none */ }}", "s.json");
    EXPECT_EQ(editMembers(empty, {{"params", "13", "\"#FF0000\""}}), "{\"params\": {\"13\": \"#FF0000\" /* none */ }}");
    EXPECT_EQ(errorOf([&] { editMembers(readJsonText("{\"params\": [1]}", "s.json"), {{"params", "13", "1"}}); }),
              "cannot add \"13\": 1 to \"params\": it is not an object");
}

// "" is a key like any other: the members of an object under it are not the top
// level's, to find or to edit.
TEST(JsonText, AnObjectUnderTheEmptyKeyIsNotTheTopLevel) {
    const JsonText doc = readJsonText(R"({"width": 8, "": {"Color A": "#GG0200", "Mod^": 1}})", "s.json");
    EXPECT_EQ(doc.find(std::nullopt, "Color A"), nullptr);
    ASSERT_NE(doc.find("", "Color A"), nullptr);
    EXPECT_EQ(doc.find("", "width"), nullptr);
    const std::vector<MemberEdit> edits = {
        {std::nullopt, "Mod^", "2"}, {"", "Mod^", "3"}, {"", "width", "4"}, {std::nullopt, "width", "5"}};
    EXPECT_EQ(editMembers(doc, edits), R"({"width": 5, "": {"Color A": "#GG0200", "Mod^": 3, "width": 4}, "Mod^": 2})");
}

// Each edit is spliced in on its own, so edits that touch the same bytes are refused
// rather than written over one another.
TEST(JsonText, OverlappingEditsAreRefused) {
    struct Case {
        std::vector<MemberEdit> edits;
        std::string error;
    };
    const std::string twice = " twice at once: the edits overlap";
    const std::vector<Case> cases = {
        {{{"params", "a", "7"}, {"params", "a", "8"}}, "cannot edit the member \"a\" of \"params\"" + twice},
        {{{"params", "new", "7"}, {"params", "b", "1"}, {"params", "new", "8"}},
         "cannot edit the member \"new\" of \"params\"" + twice},
        {{{std::nullopt, "width", "1"}, {std::nullopt, "width", "1"}},
         "cannot edit the top-level member \"width\"" + twice},
        {{{"params", "b", "7"}, {std::nullopt, "params", "{}"}},
         "cannot edit the top-level member \"params\" and the member \"b\" of \"params\" at once: the edits overlap"},
        {{{std::nullopt, "time", "{}"}, {"time", "value", "1"}},
         "cannot edit the top-level member \"time\" and the member \"value\" of \"time\" at once: the edits overlap"},
        {{{"", "a", "1"}, {std::nullopt, "", "{}"}},
         "cannot edit the top-level member \"\" and the member \"a\" of \"\" at once: the edits overlap"},
    };
    const JsonText doc = readJsonText(R"({"width": 8, "params": {"a": 1, "b": 2}})", "s.json");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        EXPECT_EQ(errorOf([&] { editMembers(doc, c.edits); }), c.error);
    }
}

TEST(JsonText, ValuesAreWrittenOnOneLineWithWholeNumbersWhole) {
    struct Case {
        json value;
        std::string text;
    };
    const std::vector<Case> cases = {
        {40.0, "40"},
        {-0.0, "0"},
        {0.1, "0.1"},
        {1e300, "1e+300"},
        {int64_t(7), "7"},
        {"#FF00AA", "\"#FF00AA\""},
        {"a\"\n", "\"a\\\"\\n\""},
        {json::parse(R"([{"time": 0.0, "value": "#0000FF"}, {"time": 2.5, "value": 12.0}])"),
         R"([{"time": 0, "value": "#0000FF"}, {"time": 2.5, "value": 12}])"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(valueText(c.value), c.text);
        EXPECT_EQ(json::parse(c.text), c.value);
    }
    EXPECT_EQ(errorOf([] { valueText(std::string("\xff")); }),
              "cannot write the text \"\\xFF\" into a JSON file: it is not UTF-8");
}

// Names and texts from files and command lines reach the terminal in messages.
TEST(SceneText, ControlCharactersAndStrayBytesAreShownEscaped) {
    struct Case {
        std::string in, out;
    };
    const std::vector<Case> cases = {
        {"Width Start", "Width Start"},
        {"a\nb\r\t", "a\\nb\\r\\t"},
        {std::string("a\0b", 3), "a\\u0000b"},
        {"\x1b[2J\x7f", "\\u001B[2J\\u007F"},
        {"\xc2\x9b" "1m", "\\u009B1m"},                      // C1 control, as UTF-8
        {"\x9b" "1m", "\\x9B1m"},                            // C1 control, as a Latin-1 byte
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa8", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa8"},
        {"\xe9t\xe9", "\\xE9t\\xE9"},
        {"\xe2\x82", "\\xE2\\x82"},                          // cut short
        {"\xc0\xaf \xed\xa0\x80", "\\xC0\\xAF \\xED\\xA0\\x80"},  // overlong, surrogate
    };
    for (const Case& c : cases) {
        EXPECT_EQ(printable(c.in), c.out);
        EXPECT_EQ(quoted(c.in), "\"" + c.out + "\"");
    }
}
