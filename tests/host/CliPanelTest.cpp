// The tool works with the panel as the plug-in's own update leaves it: `params` shows
// it, and `--set` takes the names it shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Png.h"
#include "TempDir.h"
#include "ToolRun.h"

namespace {

std::string example(const std::string& name) { return std::string(SKELN_SOURCE_DIR) + "/examples/" + name; }

}  // namespace

TEST(CliPanel, ParamsWithoutASceneShowsThePanelAfterThePluginsUpdate) {
    const Result r = run({"params", "--json"});
    ASSERT_EQ(r.exit, 0) << r.err;
    const nlohmann::json params = nlohmann::json::parse(r.out).at("params");
    ASSERT_EQ(params.size(), 40u);
    // Without a scene the colour mode is its default, Gradient 2.
    const std::vector<std::string> hidden = {"Cycle Removed Segment", "Opacity", "Left", "Top", "Right", "Bottom",
                                             "Color C", "Color D"};
    const std::vector<std::string> shown = {"Color A", "Color B", "Cycle", "Loop Colors", "Width Start"};
    for (const auto& p : params) {
        const std::string name = p["name"];
        if (std::find(hidden.begin(), hidden.end(), name) != hidden.end()) {
            EXPECT_EQ(p["hidden"], true) << name;
        } else if (std::find(shown.begin(), shown.end(), name) != shown.end()) {
            EXPECT_EQ(p["hidden"], false) << name;
        }
    }
}

// In solid mode the panel names Color A "Color", like the group that holds it.
TEST(CliPanel, SetTakesTheNameThePanelShows) {
    struct Case {
        const char* scene;
        std::vector<std::string> sets;
        int exit;
    };
    const Case cases[] = {
        {"taper.json", {"Color=#00FF00"}, 0},                                   // solid already
        {"basic.json", {"Color/Mode=Solid", "Color=#00FF00"}, 0},               // solid from an earlier --set
        {"taper.json", {"Color/Color=#00FF00"}, 0},                             // qualified by its group
        {"taper.json", {"Color A=#00FF00"}, 0},                                 // the declared name
        {"basic.json", {"Color=#00FF00"}, 2},                                   // a gradient: only the group
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::vector<std::string> args = {"render", example(c.scene), "-o", dir.file("out.png")};
        for (const auto& s : c.sets) args.insert(args.end(), {"--set", s});
        const Result r = run(args);
        const std::string what = std::string(c.scene) + " " + c.sets.back();
        ASSERT_EQ(r.exit, c.exit) << what << ": " << r.err;
        if (c.exit != 0) {
            // The first colour is what was meant: the message names it.
            EXPECT_EQ(r.err, "skeln-host: parameter \"Color\": the group start \"Color\" has no value to set; the colour is "
                             "\"Color A\" (named \"Color\" only in Solid mode)\n");
            continue;
        }
        // The whole stroke is green (faint edge pixels lose some green to rounding).
        int w = 0, h = 0;
        const auto pixels = skeln::readPng(dir.file("out.png"), &w, &h);
        int green = 0, other = 0;
        for (const PF_Pixel& p : pixels) {
            if (p.red || p.blue) ++other;
            if (p.red == 0 && p.blue == 0 && p.green == 255 && p.alpha == 255) ++green;
        }
        EXPECT_GT(green, 1000) << what;
        EXPECT_EQ(other, 0) << what;
    }
}

// A scene's "Color" names the group as --set does, with the same help.
TEST(CliPanel, SceneColorInAGradientNamesTheColour) {
    TempDir dir;
    const std::string scene = dir.file("s.json");
    std::ofstream(scene) << R"({"width": 8, "height": 8, "params": {"Color": "#00FF00"}})";
    const Result r = run({"render", scene, "-o", dir.file("out.png")});
    EXPECT_EQ(r.exit, 2);
    EXPECT_EQ(r.err, "skeln-host: " + scene +
                         ": line 1, column 38: params/Color: the group start \"Color\" has no value to set; the colour is "
                         "\"Color A\" (named \"Color\" only in Solid mode)\n");
}

// Each column of the table starts where its heading does, whatever the texts before
// it ("animated (2 keyframes)" once pushed the range and state out of line).
TEST(CliPanel, ParamsTableKeepsItsColumns) {
    const Result r = run({"params", example("travel.json")});
    ASSERT_EQ(r.exit, 0) << r.err;
    std::vector<std::string> lines;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 41u) << r.out;
    const std::string& heading = lines[0];
    auto column = [&](const char* name) { return heading.find(std::string(" ") + name) + 1; };
    // The first row whose name is `name`.
    auto row = [&](const std::string& name) {
        const size_t at = column("name");
        for (const auto& l : lines)
            if (l.size() > at && l.compare(at, name.size() + 1, name + " ") == 0) return l;
        return std::string();
    };
    struct Cell {
        std::string name, column, text;
    };
    const Cell cells[] = {
        {"Color A", "value", "animated (2 keyframes)"},
        {"Color A", "range", "#RRGGBB"},
        {"Offset", "range", "degrees"},
        {"Mode", "range", "1 Start & End, 2 Vertex Feather"},
        {"Color D", "state", "hidden"},
        {"Bottom", "state", "hidden"},
    };
    for (const Cell& c : cells) {
        const std::string line = row(c.name);
        const size_t at = column(c.column.c_str());
        SCOPED_TRACE(c.column + ": " + line);
        ASSERT_GT(at, 0u);
        ASSERT_GT(line.size(), at);
        EXPECT_EQ(line[at - 1], ' ');
        EXPECT_EQ(line.substr(at, c.text.size()), c.text);
    }
}
