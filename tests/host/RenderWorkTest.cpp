// The drawing work of a frame: measured before the plug-in renders it, with the
// values and the mask as they stand at that frame's time.
#include <cmath>
#include <fstream>

#include "HostFixture.h"
#include "HostTestSupport.h"
#include "Limits.h"
#include "RenderWork.h"
#include "Scene.h"
#include "TempDir.h"

using nlohmann::json;

namespace {

json frame(json mask, json params, int width = 1920, int height = 1080) {
    if (!params.contains("Mask")) params["Mask"] = 1;
    params["FXAA"] = 0;
    mask["id"] = 1;
    return {{"width", width}, {"height", height}, {"masks", {mask}}, {"params", params}};
}

// Vertices through the points with tangents along their neighbours, as a traced mask has them.
json traced(const std::vector<std::pair<double, double>>& p, bool closed) {
    json vertices = json::array();
    const size_t n = p.size();
    for (size_t i = 0; i < n; ++i) {
        const auto& a = p[closed ? (i + n - 1) % n : (i > 0 ? i - 1 : i)];
        const auto& b = p[closed ? (i + 1) % n : std::min(i + 1, n - 1)];
        const double tx = (b.first - a.first) / 6, ty = (b.second - a.second) / 6;
        vertices.push_back({{"x", p[i].first}, {"y", p[i].second}, {"in", {-tx, -ty}}, {"out", {tx, ty}}});
    }
    return {{"closed", closed}, {"vertices", vertices}};
}

// A closed outline of `n` vertices around the middle of the frame, wobbling as a traced
// one does: about 9,000 px long at 1000 vertices.
json handDrawn(int n = 1000) {
    std::vector<std::pair<double, double>> points;
    for (int i = 0; i < n; ++i) {
        const double a = 2 * M_PI * i / n;
        const double r = 400 * (1 + 0.25 * std::sin(7 * a) + 0.1 * std::sin(23 * a + 1) + 0.03 * std::sin(97 * a));
        points.emplace_back(960 + 1.6 * r * std::cos(a), 540 + r * std::sin(a));
    }
    return traced(points, true);
}

// An open signature of `n` vertices in loops across the frame.
json signature(int n) {
    std::vector<std::pair<double, double>> points;
    for (int i = 0; i < n; ++i) {
        const double u = double(i) / (n - 1), a = 2 * M_PI * n / 40.0 * u;
        points.emplace_back(1920 * (0.12 + 0.76 * u) + 16 * std::cos(a), 540 + 200 * std::sin(5 * M_PI * u) + 22 * std::sin(a));
    }
    return traced(points, false);
}

// `count` segments of `step` px in a row through the middle of the frame, with a
// feather of `radius` at each end.
json row(int count, double step, double radius = 10) {
    json vertices = json::array();
    for (int i = 0; i <= count; ++i) vertices.push_back({{"x", 900 + step * i}, {"y", 540}});
    return {{"closed", false},
            {"vertices", vertices},
            {"feathers",
             {{{"segment", 0}, {"t", 0}, {"radius", radius}}, {{"segment", count - 1}, {"t", 1}, {"radius", radius}}}}};
}

const json kWideFeathers = {{"Width Controls/Mode", "Vertex Feather"}, {"Width Multiplier", 10}, {"Opacity", 50}};

json keyed(double from, double to, double seconds = 10) {
    return {{{"time", 0}, {"value", from}}, {{"time", seconds}, {"value", to}}};
}

class RenderWorkTest : public HostTest {
protected:
    // Every scene starts from the declared defaults.
    void load(const json& scene) {
        if (!started_) host->start();
        started_ = true;
        host->loadSceneJson({{"width", 1}, {"height", 1}}, "reset");
        ASSERT_EQ(host->paramsSetup(), PF_Err_NONE);
        host->loadSceneJson(scene, "w.json");
    }
    skeln::RenderWork work(double seconds = 0, int dsNum = 0, int dsDen = 0) {
        return skeln::frameWork(host->scene(), host->params(), seconds, dsNum, dsDen);
    }
    double rows(const json& scene, double seconds = 0) {
        load(scene);
        return work(seconds).seconds;
    }
    std::string check(double seconds = 0, int dsNum = 0, int dsDen = 0) {
        return errorOf([&] { skeln::checkFrameWork(host->scene(), host->params(), seconds, dsNum, dsDen); });
    }
    std::string render(double seconds = 0) {
        return errorOf([&] {
            std::unique_ptr<skeln::Frame> out;
            skeln::RenderOptions options;
            options.timeSeconds = seconds;
            EXPECT_EQ(host->render(out, options), PF_Err_NONE);
        });
    }

private:
    bool started_ = false;
};

}  // namespace

// The measure follows the plug-in's drawing: the short strokes and the corner joints
// it counts are the ones the render draws (two point queries each), for trims that
// wrap, negative offsets, forced-open paths, feather points, subdivisions below one,
// the downsample factor, and keyed values and masks at the frame's time.
TEST_F(RenderWorkTest, CountsTheStrokesThatTheRenderDraws) {
    json animated = handDrawn(60);
    animated["keys"] = {{{"time", 0}, {"vertices", animated["vertices"]}},
                        {{"time", 2}, {"vertices", signature(60)["vertices"]}}};
    animated.erase("vertices");
    json coincident = row(40, 0);
    coincident["vertices"].push_back({{"x", 1400}, {"y", 600}});
    json feathered = handDrawn(80);
    feathered["feathers"] = {{{"segment", 3}, {"t", 0.5}, {"radius", 30}},
                             {{"segment", 40}, {"t", 0.2}, {"radius", 5}},
                             {{"segment", 70}, {"t", 0.9}, {"radius", 60}}};
    json single = handDrawn(50);
    single["feathers"] = {{{"segment", 7}, {"t", 0.5}, {"radius", 300}}};
    struct Case {
        const char* what;
        json scene;
        double seconds;
        int dsNum, dsDen;
        int undrawnJoints;  // an open path's last corner is measured out, not drawn
    };
    const Case cases[] = {
        {"open, Round, taper", frame(signature(50), {{"Width Start", 40}, {"Width End", 5}}), 0, 0, 0, 0},
        {"closed, Butt, subdivisions 2.5",
         frame(handDrawn(60), {{"Cap", "Butt"}, {"Subdivisions Multiplier", 2.5}}), 0, 0, 0, 0},
        {"open, Butt, every corner", frame(signature(30), {{"Cap", "Butt"}}), 0, 0, 0, 1},
        {"trim wrapping round, widths and colours along it",
         frame(handDrawn(60), {{"Cap", "Butt"}, {"Start", 20}, {"End", 70}, {"Offset", 200}, {"Influences", 3}}), 0,
         0, 0, 0},
        {"negative offset over segments without length",
         frame(coincident, {{"Offset", -45}, {"Cap", "Butt"}, {"Width Start", 10}}), 0, 0, 0, 1},
        {"trim wrapping in path order, drawn beneath",
         frame(handDrawn(60), {{"Start", 50}, {"End", 90}, {"Offset", 90}, {"Reverse Draw Order", true}}), 0, 0, 0, 0},
        {"closed path forced open", frame(handDrawn(40), {{"Cap", "Butt"}, {"Force Path Open", true}}), 0, 0, 0, 1},
        {"feather points, subdivisions below one",
         frame(feathered, {{"Width Controls/Mode", "Vertex Feather"}, {"Subdivisions Multiplier", 0.3},
                           {"Width Start", 300}, {"Width End", 0}}),
         0, 0, 0, 0},
        {"one feather point sets both ends",
         frame(single, {{"Width Controls/Mode", "Vertex Feather"}, {"Width Start", 0}, {"Width End", 0},
                        {"Subdivisions Multiplier", 3}}),
         0, 0, 0, 0},
        {"a wide taper on a short path, at half size",
         frame(row(3, 20), {{"Width Start", 500}, {"Width End", 0}, {"Width Multiplier", 4}}), 0, 1, 2, 0},
        {"keyed widths, trim and a mask between its keys",
         frame(animated, {{"Width Start", keyed(0, 500, 2)}, {"Start", keyed(0, 60, 2)}, {"Cap", "Butt"}}), 0.75, 0,
         0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load(c.scene);
        const skeln::RenderWork w = work(c.seconds, c.dsNum, c.dsDen);
        host->clearJournal();
        std::unique_ptr<skeln::Frame> out;
        skeln::RenderOptions options;
        options.timeSeconds = c.seconds;
        options.downsampleNum = c.dsNum;
        options.downsampleDen = c.dsDen;
        ASSERT_EQ(host->render(out, options), PF_Err_NONE);
        EXPECT_TRUE(w.drawn);
        EXPECT_EQ(w.strokes, double(entries("PF_PathEvalSegLengthDeriv1").size() / 2));
        EXPECT_EQ(w.joints + c.undrawnJoints, double(entries("PF_PathEvalSegLength").size() / 2));
    }
}

// Each short stroke counts with its own width: a taper, one wide feather point or a
// trim window costs what it draws, not what the widest stroke would; the widths are
// the frame's own, at its downsample factor.
TEST_F(RenderWorkTest, EachStrokeCountsWithItsOwnWidth) {
    // The rows that the strokes cover go with their widths.
    auto rowsOf = [&](const json& scene) {
        load(scene);
        return work().round.rows;
    };
    const json round400 = {{"Width Start", 400}, {"Width End", 400}};
    const double full = rowsOf(frame(signature(2000), round400));
    EXPECT_NEAR(rowsOf(frame(signature(2000), {{"Width Start", 400}, {"Width End", 0}})) / full, 0.5, 0.05) << "taper";

    // One point of 400 px among points of 20: the path is narrow but for a few segments.
    json feathered = signature(2000);
    feathered["feathers"] = {{{"segment", 0}, {"t", 0}, {"radius", 10}},
                             {{"segment", 990}, {"t", 0.5}, {"radius", 10}},
                             {{"segment", 1000}, {"t", 0.5}, {"radius", 200}},
                             {{"segment", 1010}, {"t", 0.5}, {"radius", 10}},
                             {{"segment", 1998}, {"t", 1}, {"radius", 10}}};
    EXPECT_LT(rowsOf(frame(feathered, {{"Width Controls/Mode", "Vertex Feather"}})) / full, 0.1) << "one wide feather";

    // The first tenth of the path is 400 to 360 px wide: trimmed to that tenth, the
    // stroke is wide all along; with the widths running along the trim, it tapers.
    const json taper = {{"Width Start", 400}, {"Width End", 0}, {"End", 10}};
    const double trimmed = rowsOf(frame(signature(2000), taper));
    EXPECT_NEAR(trimmed / full, 0.1 * 0.95, 0.01) << "trimmed, widths along the path";
    json along = taper;
    along["Influences"] = "Width";
    EXPECT_NEAR(rowsOf(frame(signature(2000), along)) / trimmed, 0.5 / 0.95, 0.05) << "widths along the trim";

    // At half size each stroke is half as wide, whatever the width mode.
    for (const json& widths : {round400, json{{"Width Controls/Mode", "Vertex Feather"}}}) {
        SCOPED_TRACE(widths.dump());
        json mask = signature(500);
        mask["feathers"] = {{{"segment", 0}, {"t", 0}, {"radius", 200}}, {{"segment", 498}, {"t", 1}, {"radius", 200}}};
        load(frame(mask, widths));
        const skeln::RenderWork whole = work(), half = work(0, 1, 2);
        EXPECT_EQ(half.strokes, whole.strokes);
        EXPECT_NEAR(half.round.rows / whole.round.rows, 0.5, 0.05);
        EXPECT_NEAR(half.round.pixels / whole.round.pixels, 0.25, 0.05);
    }
}

// The measure weighs what costs the rasteriser: a Round stroke more than a Butt one of
// the same width and length, a blended pixel more than an opaque one, one drawn beneath
// the others most, and a wide stroke by its area.
TEST_F(RenderWorkTest, WeighsCapsCompositingAndAreaAsTheyCost) {
    const json wide = {{"Width Start", 300}, {"Width End", 300}};
    json butt = wide;
    butt["Cap"] = "Butt";
    EXPECT_GT(rows(frame(signature(2000), wide)), 1.5 * rows(frame(signature(2000), butt))) << "Round against Butt";

    // Discs stacked at one place: 2000 segments of 0.001 px, 20 short strokes each.
    const json discs = {{"Width Controls/Mode", "Vertex Feather"}, {"Width Multiplier", 10}};
    const double opaque = rows(frame(row(2000, 0.001, 50), discs));
    json translucent = discs, beneath = discs;
    translucent["Opacity"] = 50;
    beneath["Reverse Draw Order"] = true;
    const double over = rows(frame(row(2000, 0.001, 50), translucent));
    const double under = rows(frame(row(2000, 0.001, 50), beneath));
    EXPECT_GT(over, 1.5 * opaque);
    EXPECT_GT(under, 1.3 * over);
    // Twice as wide: twice the rows, four times the pixels.
    EXPECT_GT(rows(frame(row(2000, 0.001, 50), beneath)) / rows(frame(row(2000, 0.001, 25), beneath)), 2.3);

    // Butt strokes across a path that runs down the frame cover few rows, each as wide
    // as the stroke; the measure counts those rows by their width. Along a column of
    // the frame they are boxes, which the rasteriser fills without scanning rows.
    auto down = [](double slant) {
        json vertices = json::array();
        for (int i = 0; i <= 100; ++i) vertices.push_back({{"x", 900 + slant * i}, {"y", 40 + 10 * i}});
        return json{{"closed", false}, {"vertices", vertices}};
    };
    const json wideButt = {{"Cap", "Butt"}, {"Width Start", 400}, {"Width End", 400}};
    load(frame(down(0.5), wideButt));
    const skeln::RenderWork slanted = work();
    EXPECT_LT(slanted.butt.rows, 40 * slanted.butt.strokes);
    EXPECT_GT(slanted.butt.span, 350 * slanted.butt.strokes);
    load(frame(down(0), wideButt));
    EXPECT_EQ(work().butt.rows, 0);
    EXPECT_LT(work().seconds, slanted.seconds);
}

// The values of the frame count: set after the scene was read, at the frame's time
// (keys in between too), at the render's downsample factor; the mask chosen then.
TEST_F(RenderWorkTest, TheValuesOfTheFrameCount) {
    load(frame(row(3000, 0.001, 50), {{"Width Controls/Mode", "Vertex Feather"}, {"Opacity", 50}}));
    EXPECT_EQ(check(), "<no error>");
    host->setParam("Width Multiplier", 10);
    EXPECT_NE(check(), "<no error>");
    EXPECT_EQ(check(0, 1, 4), "<no error>");  // a quarter of the rows, each a sixteenth of the pixels
    host->setParam("Width Multiplier", keyed(1, 10, 9));
    EXPECT_EQ(check(0), "<no error>");
    EXPECT_NE(check(9), "<no error>");
    host->setParam("Width Multiplier", 10);
    host->setParam("Width Controls/Mode", keyed(1, 2, 5));
    EXPECT_EQ(check(4.9), "<no error>");  // held at Start & End until the key: 500 px down to nothing
    EXPECT_NE(check(5), "<no error>");
    host->setParam("Width Controls/Mode", 2);
    host->setParam("Mask", keyed(1, 0, 5));
    EXPECT_NE(check(4.9), "<no error>");
    EXPECT_EQ(check(5), "<no error>");
    EXPECT_FALSE(work(5).drawn);

    // Another mask of the scene is the one over the limit.
    json s = frame(row(10, 50), json::object());
    s["masks"].push_back(row(3000, 0.001, 2500));
    s["masks"][1]["id"] = 2;
    s["params"].update(kWideFeathers);
    load(s);
    EXPECT_EQ(check(), "<no error>");
    host->setParam("Mask", 2);
    EXPECT_EQ(check().rfind("w.json: at 0 s: masks[1]: drawing it would take about ", 0), 0u) << check();
}

// An animated mask is measured with its outline at the frame's time: long at its first
// key, short at its last.
TEST_F(RenderWorkTest, AnAnimatedMaskIsMeasuredAtTheFramesTime) {
    json zigzag = json::array(), straight = json::array();
    for (int i = 0; i <= 400; ++i) {
        zigzag.push_back({{"x", i % 2 ? 1800 : 100}, {"y", 100 + 2 * i}});
        straight.push_back({{"x", 900 + 0.1 * i}, {"y", 540}});
    }
    const json mask = {{"closed", false},
                       {"keys", {{{"time", 0}, {"vertices", zigzag}}, {{"time", 1}, {"vertices", straight}}}}};
    load(frame(mask, {{"Width Start", 300}, {"Width End", 300}, {"Opacity", 50}}));
    EXPECT_NEAR(work(0).length, 400 * 1700, 1000);
    EXPECT_NEAR(work(1).length, 40, 0.01);
    EXPECT_EQ(check(1), "<no error>");
    EXPECT_EQ(render(1), "<no error>");
    // Rendered only once refused: a measure that let it through would render for minutes.
    ASSERT_NE(check(0), "<no error>");
    EXPECT_EQ(render(0), check(0));

    // A sequence keeps the outline's lengths from frame to frame where it does not change.
    skeln::OutlineCache cache;
    for (double t : {-1.0, 0.0, 0.25, 0.5, 1.0, 3.0, 0.75, 0.0}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(skeln::frameWork(host->scene(), host->params(), t, 0, 0, &cache).length, work(t).length);
    }
}

// Real scenes are well inside the limit, at the costliest settings too.
TEST_F(RenderWorkTest, HandDrawnMasksWithWideStrokesRender) {
    const json settings[] = {
        {{"Width Start", 200}, {"Width End", 200}},
        {{"Width Start", 200}, {"Width End", 200}, {"Cap", "Butt"}, {"Subdivisions Multiplier", 5}},
        {{"Width Start", 200}, {"Width End", 20}, {"Subdivisions Multiplier", 5}, {"Opacity", 50},
         {"Reverse Draw Order", true}, {"Start", 10}, {"Offset", 90}},
        {{"Width Start", 500}, {"Width End", 500}, {"Cap", "Butt"}},
    };
    for (const json& s : settings) {
        SCOPED_TRACE(s.dump());
        load(frame(handDrawn(), s));
        EXPECT_LT(work().seconds, skeln::limits::kMaxDrawingSeconds / 2);
    }
    load(frame(handDrawn(), settings[0]));
    EXPECT_EQ(render(), "<no error>");
}

// Many segments under wide strokes, and long outlines under wide strokes, are refused
// with the mask and what makes them costly named; the same scenes narrower or shorter
// are not.
TEST_F(RenderWorkTest, WideStrokesOverManySegmentsAreRefused) {
    struct Case {
        const char* what;
        json scene;
        bool refused;
    };
    json zigzag = json::array();
    for (int i = 0; i < 500; ++i) zigzag.push_back({{"x", i % 2 ? 1800 : 100}, {"y", 100 + (i * 7) % 900}});
    const Case cases[] = {
        {"3000 segments of 0.001 px, feathers 2500 x 10", frame(row(3000, 0.001, 2500), kWideFeathers), true},
        {"100 segments of 0.001 px, feathers 2500 x 10", frame(row(100, 0.001, 2500), kWideFeathers), false},
        {"3000 segments of 0.001 px, feathers 10 x 10", frame(row(3000, 0.001, 10), kWideFeathers), false},
        {"one segment of 1000 px, feathers 2500 x 10", frame(row(1, 1000, 2500), kWideFeathers), false},
        {"a zig-zag of 850,000 px, 500 x 10 wide",
         frame({{"closed", false}, {"vertices", zigzag}}, {{"Width Start", 500}, {"Width Multiplier", 10}}), true},
        {"the same zig-zag, 5 px wide",
         frame({{"closed", false}, {"vertices", zigzag}}, {{"Width Start", 5}, {"Width End", 5}}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        load(c.scene);
        const std::string msg = check();
        if (!c.refused) {
            EXPECT_EQ(msg, "<no error>");
            continue;
        }
        EXPECT_EQ(msg.rfind("w.json: at 0 s: masks[0]: drawing it would take about ", 0), 0u) << msg;
        EXPECT_NE(msg.find("over the limit of 35 s a frame"), std::string::npos) << msg;
        // Rendered only once refused: a measure that let it through would render for hours.
        if (msg != "<no error>") {
            EXPECT_EQ(render(), msg);
        }
    }
}

// Segments that have no length draw nothing unless the trim window wraps: 200,000
// coincident vertices render in a moment.
TEST_F(RenderWorkTest, SegmentsWithoutLengthCountOnlyWhenTheWindowWraps) {
    json points = json::array();
    for (int i = 0; i < 200000; ++i) points.push_back({{"x", 500}, {"y", 500}});
    json coincident = {{"closed", false}, {"vertices", points}};
    load(frame(coincident, json::object()));
    EXPECT_FALSE(work().drawn);
    EXPECT_EQ(render(), "<no error>");

    points.push_back({{"x", 900}, {"y", 500}});
    coincident["vertices"] = points;
    load(frame(coincident, {{"Width Start", 100}, {"Width End", 100}}));
    EXPECT_EQ(work().strokes, 0.5 * 400);
    EXPECT_EQ(check(), "<no error>");
    for (double offset : {90.0, -90.0}) {
        host->setParam("Offset", offset);
        EXPECT_GT(work().strokes, 20 * 150000) << offset;
        EXPECT_NE(check(), "<no error>") << offset;
    }
    // An offset keyed from 0 to a negative angle wraps as it leaves 0.
    host->setParam("Offset", keyed(0, -90, 1));
    EXPECT_EQ(check(0), "<no error>");
    EXPECT_NE(check(0.5), "<no error>");
}

// The tool refuses such a scene before anything renders, after its --set values; a
// sequence is measured frame by frame before its first frame, and refused at the
// first frame over the limit, by number.
TEST(RenderWorkCli, RefusedWithExitCodeTwoAndNothingWritten) {
    TempDir dir;
    std::ofstream(dir.file("wide.json")) << frame(row(3000, 0.001, 2500), kWideFeathers).dump();
    std::ofstream(dir.file("narrow.json"))
        << frame(row(3000, 0.001, 50), {{"Width Controls/Mode", "Vertex Feather"}, {"Opacity", 50}}).dump();
    // The feathers widen from 1 px at 0 s to 1,000 px at 10 s: the sequence is refused
    // at the first frame whose measure, at its own time, is over the limit.
    json growing = frame(row(3000, 0.001, 50), {{"Width Controls/Mode", "Vertex Feather"}, {"Opacity", 50}});
    growing["params"]["Width Multiplier"] = keyed(0.01, 10);
    std::ofstream(dir.file("growing.json")) << growing.dump();
    int over = 0;
    {
        skeln::Host host(SKELN_PLUGIN_PATH);
        host.start();
        host.loadSceneJson(growing, "growing.json");
        while (over < 240 &&
               skeln::frameWork(host.scene(), host.params(), over / 24.0).seconds <= skeln::limits::kMaxDrawingSeconds)
            ++over;
    }
    ASSERT_GT(over, 1);
    ASSERT_LT(over, 240);
    const std::string firstOver = "growing.json: frame " + std::to_string(over) + ": masks[0]: ";
    const std::vector<std::string> inputs = {"growing.json", "narrow.json", "wide.json"};
    struct Case {
        std::vector<std::string> args;
        std::string says;
    };
    const Case refused[] = {
        {{"wide.json", "-o", "out.png"}, "wide.json: at 0 s: masks[0]: drawing it would take about "},
        {{"wide.json", "-o", "f%d.png", "--frames", "0..3"}, "wide.json: frame 0: masks[0]: drawing it would take about "},
        {{"narrow.json", "-o", "out.png", "--set", "Width Multiplier=10"}, "narrow.json: at 0 s: masks[0]: "},
        {{"growing.json", "-o", "f%d.png", "--frames", "0..239"}, firstOver.c_str()},
    };
    for (const Case& c : refused) {
        std::vector<std::string> args = {"render"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        SCOPED_TRACE(commandLine(args));
        RunOptions options;
        options.folder = dir.path;
        const Result r = run(args, options);
        EXPECT_EQ(r.exit, 2) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("over the limit of 35 s a frame"), std::string::npos) << r.err;
        EXPECT_EQ(dir.entries(), inputs);
    }
    // Its first frames are well inside the limit.
    RunOptions options;
    options.folder = dir.path;
    const Result r = run({"render", "growing.json", "-o", "f%d.png", "--frames", "0..1"}, options);
    EXPECT_EQ(r.exit, 0) << r.err;
}
