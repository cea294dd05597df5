// The drawing work of a frame: bounded before the plug-in renders it, with the
// values as they stand after everything has been applied.
#include <cmath>
#include <cstdlib>
#include <fstream>

#include <sys/wait.h>

#include "HostFixture.h"
#include "HostTestSupport.h"
#include "Limits.h"
#include "RenderWork.h"
#include "Scene.h"
#include "TempDir.h"

using nlohmann::json;

namespace {

json frame(json mask, json params, int width = 1920, int height = 1080) {
    params["Mask"] = 1;
    params["FXAA"] = 0;
    mask["id"] = 1;
    return {{"width", width}, {"height", height}, {"masks", {mask}}, {"params", params}};
}

// A closed 1000-vertex outline around the middle of the frame, wobbling as a traced
// one does, with tangents along its neighbours: about 9,000 px long.
json handDrawn() {
    const int n = 1000;
    const double pi = std::acos(-1.0);
    auto at = [&](int i, double* x, double* y) {
        const double a = 2 * pi * ((i + n) % n) / n;
        const double r = 400 * (1 + 0.25 * std::sin(7 * a) + 0.1 * std::sin(23 * a + 1) + 0.03 * std::sin(97 * a));
        *x = 960 + 1.6 * r * std::cos(a);
        *y = 540 + r * std::sin(a);
    };
    json vertices = json::array();
    for (int i = 0; i < n; ++i) {
        double x, y, px, py, nx, ny;
        at(i, &x, &y);
        at(i - 1, &px, &py);
        at(i + 1, &nx, &ny);
        const double tx = (nx - px) / 6, ty = (ny - py) / 6;
        vertices.push_back({{"x", x}, {"y", y}, {"in", {-tx, -ty}}, {"out", {tx, ty}}});
    }
    return {{"closed", true}, {"vertices", vertices}};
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

class RenderWorkTest : public HostTest {
protected:
    void load(const json& scene) {
        if (!started_) host->start();
        started_ = true;
        host->loadSceneJson(scene, "w.json");
    }
    std::string check(int dsNum = 0, int dsDen = 0) {
        return errorOf([&] { skeln::checkRenderWork(host->scene(), host->params(), dsNum, dsDen); });
    }
    std::string render() {
        return errorOf([&] {
            std::unique_ptr<skeln::Frame> out;
            EXPECT_EQ(host->render(out), PF_Err_NONE);
        });
    }

private:
    bool started_ = false;
};

}  // namespace

// What real scenes ask for is far inside the limit, at the costliest settings too.
TEST_F(RenderWorkTest, HandDrawnMasksWithWideStrokesRender) {
    const json settings[] = {
        {{"Width Start", 200}, {"Width End", 200}},
        {{"Width Start", 200}, {"Width End", 200}, {"Cap", "Butt"}, {"Subdivisions Multiplier", 5}},
        {{"Width Start", 200}, {"Width End", 20}, {"Subdivisions Multiplier", 5}, {"Opacity", 50},
         {"Reverse Draw Order", true}, {"Start", 10}, {"Offset", 90}},
    };
    for (const json& s : settings) {
        SCOPED_TRACE(s.dump());
        load(frame(handDrawn(), s));
        EXPECT_EQ(check(), "<no error>");
        EXPECT_LT(skeln::estimateRenderWork(host->scene(), host->params()).rows, skeln::limits::kMaxStrokeRows / 2);
    }
    load(frame(handDrawn(), settings[0]));
    EXPECT_EQ(render(), "<no error>");
}

// Many short segments under wide round caps, and long outlines under wide strokes,
// are refused with the mask named; the same scenes narrower or shorter are not.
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
        {"300 segments of 0.001 px, feathers 2500 x 10", frame(row(300, 0.001, 2500), kWideFeathers), false},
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
        EXPECT_EQ(msg.rfind("w.json: masks[0]: drawing it takes up to ", 0), 0u) << msg;
        EXPECT_NE(msg.find("over the limit of 50000000 per frame"), std::string::npos) << msg;
        EXPECT_EQ(render(), msg);
    }
}

// The values that count are the render's: set after the scene was read, at any
// keyframe, at the render's downsample factor; the mask chosen, not another one.
TEST_F(RenderWorkTest, TheValuesOfTheRenderCount) {
    load(frame(row(3000, 0.001, 50), {{"Width Controls/Mode", "Vertex Feather"}, {"Opacity", 50}}));
    EXPECT_EQ(check(), "<no error>");
    host->setParam("Width Multiplier", 10);
    EXPECT_NE(check(), "<no error>");
    EXPECT_EQ(check(1, 4), "<no error>");  // a quarter of the rows, each a quarter as wide
    host->setParam("Width Multiplier", json::parse(R"([{"time": 0, "value": 1}, {"time": 9, "value": 10}])"));
    EXPECT_NE(check(), "<no error>");
    host->setParam("Width Controls/Mode", "Start & End");
    EXPECT_EQ(check(), "<no error>");
    host->setParam("Width Controls/Mode", json::parse(R"([{"time": 0, "value": 1}, {"time": 5, "value": 2}])"));
    EXPECT_NE(check(), "<no error>");
    host->setParam("Mask", 0);
    EXPECT_EQ(check(), "<no error>");

    // Another mask of the scene is the one over the limit.
    json s = frame(row(10, 50), json::object());
    s["masks"].push_back(row(3000, 0.001, 2500));
    s["masks"][1]["id"] = 2;
    s["params"].update(kWideFeathers);
    load(s);
    EXPECT_EQ(check(), "<no error>");
    host->setParam("Mask", 2);
    EXPECT_EQ(check().rfind("w.json: masks[1]: ", 0), 0u);
}

// Segments that have no length at any key draw nothing unless the trim window
// wraps: 200,000 coincident vertices render in a moment.
TEST_F(RenderWorkTest, SegmentsWithoutLengthCountOnlyWhenTheWindowWraps) {
    json points = json::array();
    for (int i = 0; i < 200000; ++i) points.push_back({{"x", 500}, {"y", 500}});
    json coincident = {{"closed", false}, {"vertices", points}};
    load(frame(coincident, json::object()));
    EXPECT_EQ(check(), "<no error>");
    EXPECT_EQ(render(), "<no error>");

    points.push_back({{"x", 900}, {"y", 500}});
    coincident["vertices"] = points;
    load(frame(coincident, json::object()));
    EXPECT_EQ(check(), "<no error>");
    host->setParam("Offset", 90);
    EXPECT_NE(check(), "<no error>");
}

// The tool refuses such a scene before anything renders, a sequence too, and after
// its --set values.
TEST(RenderWorkCli, RefusedWithExitCodeTwoAndNothingWritten) {
    TempDir dir;
    std::ofstream(dir.file("wide.json")) << frame(row(3000, 0.001, 2500), kWideFeathers).dump();
    std::ofstream(dir.file("narrow.json"))
        << frame(row(3000, 0.001, 50), {{"Width Controls/Mode", "Vertex Feather"}, {"Opacity", 50}}).dump();
    const std::string tool = SKELN_HOST_TOOL;
    const std::string err = dir.file("err.txt");
    auto run = [&](const std::string& args) {
        const int status = std::system((tool + " render " + args + " 2>" + err).c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const std::string runs[] = {
        dir.file("wide.json") + " -o " + dir.file("out.png"),
        dir.file("wide.json") + " -o " + dir.file("f%d.png") + " --frames 0..3",
        dir.file("narrow.json") + " -o " + dir.file("out.png") + " --set 'Width Multiplier=10'",
    };
    for (const std::string& args : runs) {
        SCOPED_TRACE(args);
        EXPECT_EQ(run(args), 2);
        EXPECT_NE(slurp(err).find(": masks[0]: drawing it takes up to "), std::string::npos) << slurp(err);
        EXPECT_NE(slurp(err).find("over the limit of 50000000 per frame"), std::string::npos) << slurp(err);
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"err.txt", "narrow.json", "wide.json"}));
    }
}
