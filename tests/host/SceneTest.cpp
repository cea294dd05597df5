// Scene files, parameter values with keyframes, and PNG input and output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <png.h>

#include "ParamValues.h"
#include "Png.h"
#include "Scene.h"
#include "HostTestSupport.h"
#include "TempDir.h"

using nlohmann::json;
using namespace skeln;

namespace {

// Writes the bytes in binary mode, so no newline is changed. The temporary stream is closed at the
// end of the statement, so the file is complete before any later read.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// An 8-bit frame with padded rows, filled with a pattern that exercises every channel.
struct TestFrame {
    // Zero-initialised, so every field the constructor does not set stays zero.
    PF_LayerDef def{};
    std::vector<uint8_t> bytes;
    TestFrame(int w, int h, int padding) {
        def.width = w;
        def.height = h;
        // Each row holds four bytes per pixel plus the padding. For example, 5 pixels with 12
        // bytes of padding give 32 bytes per row, and 96 bytes for 3 rows.
        def.rowbytes = w * 4 + padding;
        def.pixel_format = PF_PixelFormat_ARGB32;
        // Every byte starts as 0xEE, so a padding byte that leaks into an image shows up as a
        // wrong pixel in the round trips below.
        bytes.assign(size_t(def.rowbytes) * h, 0xEE);  // padding must never reach the image
        def.data = bytes.data();
        // Each channel is built from x and y and wraps modulo 256 through the uint8_t casts. For
        // example, alpha at x = 7, y = 0 is 259, which is stored as 3. This gives neighbouring
        // pixels and channels different values.
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) at(x, y) = PF_Pixel{uint8_t(x * 37 + y), uint8_t(x * 11), uint8_t(y * 13), uint8_t(x ^ y)};
    }
    // Steps between rows by rowbytes, not by width times four, so the padding after each row is
    // never addressed as a pixel.
    PF_Pixel& at(int x, int y) { return reinterpret_cast<PF_Pixel*>(bytes.data() + size_t(def.rowbytes) * y)[x]; }
};

// Three vertices: a closed mask made from them has segments 0, 1 and 2, and an open one only
// segments 0 and 1.
const char* kTriangle = R"({"x": 0, "y": 0}, {"x": 100, "y": 0}, {"x": 100, "y": 100})";

}  // namespace

// One scene gives every optional part at once: downsampling, time, a colour layer, an open mask
// with tangents and a feather, an animated mask, and parameters given both by id and by name.
TEST(Scene, ParsesEveryField) {
    const json scene = json::parse(R"({
        "width": 640, "height": 360, "downsample": [1, 2],
        "time": {"value": 12, "step": 2, "scale": 30},
        "layer": {"color": "#10203080"},
        "masks": [
          {"id": 7, "closed": false,
           "vertices": [{"x": 10, "y": 20, "in": [-1, -2], "out": [3, 4]}, {"x": 30, "y": 40}],
           "feathers": [{"segment": 0, "t": 0.5, "radius": 10}]},
          {"keys": [{"time": 0, "vertices": [{"x": 1, "y": 1}]}, {"time": 1, "vertices": [{"x": 2, "y": 2}]}]}
        ],
        "params": {"4": 20, "Color/Mode": "Gradient 3"}})");
    // The second argument is the name used in error messages. The third is the folder that
    // relative layer-image paths are read from.
    const SceneDesc d = parseScene(scene, "s.json", ".");
    EXPECT_EQ(d.width, 640);
    EXPECT_EQ(d.height, 360);
    EXPECT_EQ(d.downsampleNum, 1);
    EXPECT_EQ(d.downsampleDen, 2);
    EXPECT_EQ(d.timeValue, 12);
    EXPECT_EQ(d.timeStep, 2);
    EXPECT_EQ(d.timeScale, 30u);
    // A colour layer is expanded to one pixel per scene pixel: 640 × 360 = 230400. Any index, such
    // as 1234, carries the same colour.
    ASSERT_EQ(d.layer.size(), 640u * 360u);
    EXPECT_EQ(d.layer[1234].alpha, 0x80);
    EXPECT_EQ(d.layer[1234].red, 0x10);
    EXPECT_EQ(d.layer[1234].green, 0x20);
    EXPECT_EQ(d.layer[1234].blue, 0x30);
    ASSERT_EQ(d.masks.size(), 2u);
    EXPECT_EQ(d.masks[0].id, 7u);
    EXPECT_FALSE(d.masks[0].closed);
    ASSERT_EQ(d.masks[0].vertices.size(), 2u);
    EXPECT_EQ(d.masks[0].vertices[0].inX, -1);
    EXPECT_EQ(d.masks[0].vertices[0].inY, -2);
    EXPECT_EQ(d.masks[0].vertices[0].outX, 3);
    EXPECT_EQ(d.masks[0].vertices[0].outY, 4);
    // The second vertex gave no "out", so its tangent reads as zero.
    EXPECT_EQ(d.masks[0].vertices[1].outX, 0);  // tangents default to zero
    ASSERT_EQ(d.masks[0].feathers.size(), 1u);
    EXPECT_EQ(d.masks[0].feathers[0].radius, 10);
    // The second mask gives no id and sits at position 2, so it takes id 2. It also defaults to
    // closed.
    EXPECT_EQ(d.masks[1].id, 2u);  // default: 1-based position
    EXPECT_TRUE(d.masks[1].closed);
    ASSERT_EQ(d.masks[1].keys.size(), 2u);
    EXPECT_EQ(d.masks[1].keys[1].vertices[0].x, 2);
    // Two entries, one keyed by the id "4" and one by the group path "Color/Mode".
    ASSERT_EQ(d.params.size(), 2u);
}

TEST(Scene, DefaultsWhenOptionalPartsAreAbsent) {
    // Width 1 and height 30000 are the two ends of the inclusive range 1..30000, so both are
    // accepted.
    const SceneDesc d = parseScene(json::parse(R"({"width": 1, "height": 30000})"), "s.json", ".");
    EXPECT_EQ(d.downsampleNum, 1);
    EXPECT_EQ(d.downsampleDen, 1);
    // Without a "layer" key the layer stays empty, rather than being filled with a default colour.
    EXPECT_TRUE(d.layer.empty());
    EXPECT_TRUE(d.masks.empty());
    EXPECT_TRUE(d.params.empty());
}

// Every error names the file, the place in it and what is wrong.
TEST(Scene, ValidationErrorsNameFilePlaceAndProblem) {
    // place must follow "bad.json: " directly; what only has to appear somewhere in the message.
    struct Case {
        std::string json;
        std::string place;
        std::string what;
    };
    const std::string tri = kTriangle;
    // Each case breaks exactly one rule. The place shows how nested parts are named: dots for
    // keys, brackets for list positions, such as masks[0].vertices[3].y.
    const std::vector<Case> cases = {
        {R"([1, 2])", "top level", "expected an object"},
        {R"({"width": 10, "height": 10, "widht": 3})", "widht", "unknown key"},
        {R"({"height": 10})", "width", "missing"},
        {R"({"width": 0, "height": 10})", "width", "outside 1..30000"},
        {R"({"width": 30001, "height": 10})", "width", "outside 1..30000"},
        {R"({"width": 10, "height": -5})", "height", "outside 1..30000"},
        {R"({"width": 10.5, "height": 10})", "width", "whole number"},
        {R"({"width": "640", "height": 10})", "width", "expected a number"},
        {R"({"width": 10, "height": 10, "downsample": [2, 1]})", "downsample", "at most 1"},
        {R"({"width": 10, "height": 10, "downsample": [1]})", "downsample", "[numerator, denominator]"},
        {R"({"width": 10, "height": 10, "downsample": [0, 1]})", "downsample[0]", "outside"},
        {R"({"width": 10, "height": 10, "time": {"scale": 0}})", "time.scale", "outside"},
        {R"({"width": 10, "height": 10, "time": {"rate": 24}})", "time.rate", "unknown key"},
        {R"({"width": 10, "height": 10, "layer": {"color": "#12345"}})", "layer.color", "#RRGGBBAA"},
        {R"({"width": 10, "height": 10, "layer": {}})", "layer", "\"image\" or \"color\""},
        {R"({"width": 10, "height": 10, "layer": {"image": "missing.png"}})", "layer.image", "missing.png"},
        {R"({"width": 10, "height": 10, "masks": {}})", "masks", "expected a list"},
        {R"({"width": 10, "height": 10, "masks": [{"closed": true}]})", "masks[0]", "no \"vertices\""},
        {R"({"width": 10, "height": 10, "masks": [{"vertices": []}]})", "masks[0].vertices", "at least one vertex"},
        {R"({"width": 10, "height": 10, "masks": [{"vertices": [)" + tri + R"(, {"x": 1, "y": "2"}]}]})",
         "masks[0].vertices[3].y", "expected a number"},
        {R"({"width": 10, "height": 10, "masks": [{"vertices": [{"x": 1, "y": 2, "in": [1]}]}]})",
         "masks[0].vertices[0].in", "[dx, dy]"},
        {R"({"width": 10, "height": 10, "masks": [{"vertices": [{"x": 1, "y": 2, "z": 0}]}]})",
         "masks[0].vertices[0].z", "unknown key"},
        {R"({"width": 10, "height": 10, "masks": [{"closed": "yes", "vertices": [)" + tri + R"(]}]})",
         "masks[0].closed", "true or false"},
        // An open mask of three vertices has segments 0 and 1 only.
        {R"({"width": 10, "height": 10, "masks": [{"closed": false, "vertices": [)" + tri +
             R"(], "feathers": [{"segment": 2, "t": 0.5, "radius": 1}]}]})",
         "masks[0].feathers[0].segment", "segment 2 does not exist"},
        {R"({"width": 10, "height": 10, "masks": [{"vertices": [)" + tri +
             R"(], "feathers": [{"segment": -1, "t": 0.5, "radius": 1}]}]})",
         "masks[0].feathers[0].segment", "does not exist"},
        {R"({"width": 10, "height": 10, "masks": [{"vertices": [)" + tri +
             R"(], "feathers": [{"segment": 0, "t": 1.5, "radius": 1}]}]})",
         "masks[0].feathers[0].t", "outside 0..1"},
        {R"({"width": 10, "height": 10, "masks": [{"vertices": [)" + tri +
             R"(], "feathers": [{"segment": 0, "t": 0.5}]}]})",
         "masks[0].feathers[0].radius", "missing"},
        {R"({"width": 10, "height": 10, "masks": [{"id": 3, "vertices": [)" + tri + R"(]}, {"id": 3, "vertices": [)" +
             tri + R"(]}]})",
         "masks[1].id", "duplicate mask id 3"},
        // The second mask's default id (2) collides with the first's explicit one.
        {R"({"width": 10, "height": 10, "masks": [{"id": 2, "vertices": [)" + tri + R"(]}, {"vertices": [)" + tri +
             R"(]}]})",
         "masks[1]", "duplicate mask id 2"},
        {R"({"width": 10, "height": 10, "masks": [{"id": 0, "vertices": [)" + tri + R"(]}]})", "masks[0].id",
         "outside"},
        {R"({"width": 10, "height": 10, "masks": [{"keys": [{"time": 1, "vertices": [)" + tri +
             R"(]}, {"time": 0.5, "vertices": [)" + tri + R"(]}]}]})",
         "masks[0].keys[1].time", "times must increase"},
        {R"({"width": 10, "height": 10, "masks": [{"keys": [{"time": 0, "vertices": [)" + tri +
             R"(]}, {"time": 1, "vertices": [{"x": 0, "y": 0}]}]}]})",
         "masks[0].keys[1].vertices", "same number"},
        {R"({"width": 10, "height": 10, "masks": [{"keys": []}]})", "masks[0].keys", "at least one key"},
        {R"({"width": 10, "height": 10, "masks": [{"vertices": [)" + tri + R"(], "keys": []}]})", "masks[0]",
         "not both"},
        {R"({"width": 10, "height": 10, "params": [1]})", "params", "expected an object"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        // The base folder does not exist, so the "missing.png" case fails on reading the image.
        // errorOf yields the message of the thrown error.
        const std::string msg = errorOf([&] { parseScene(json::parse(c.json), "bad.json", "/nonexistent"); });
        // rfind with a start position of 0 can only match at 0, so this is a starts-with test.
        EXPECT_EQ(msg.rfind("bad.json: " + c.place + ": ", 0), 0u) << msg;
        EXPECT_NE(msg.find(c.what), std::string::npos) << msg;
    }
}

TEST(Scene, MalformedJsonGivesLineAndColumn) {
    TempDir dir;
    const std::string path = dir.file("broken.json");
    writeText(path, "{\n  \"width\": 10,\n  \"height\": ,\n}\n");
    const std::string msg = errorOf([&] { readSceneJson(path); });
    // The message starts with the full path as given and the place of the first bad character.
    EXPECT_EQ(msg.rfind(path + ": line 3, column 13: malformed JSON", 0), 0u) << msg;

    const std::string missing = dir.file("none.json");
    // A missing file is reported with the system's error text after "cannot read the scene".
    EXPECT_NE(errorOf([&] { readSceneJson(missing); }).find(missing + ": cannot read the scene: No such file"),
              std::string::npos);

    writeText(path, "{\"width\": 4,\n \"height\": -1e400}");
    EXPECT_EQ(errorOf([&] { readSceneJson(path); }),
              path + ": line 2, column 12: the number -1e400 is outside the range of a double (about -1.8e308..1.8e308)");

    // Comments are allowed, as in the documented example.
    writeText(path, "{ \"width\": 4, // frame\n \"height\": 2 }");
    // readSceneJson returns the parsed document in its value member. The // comment was skipped,
    // and the key after it still reads as 2.
    EXPECT_EQ(readSceneJson(path).value["height"], 2);
}

TEST(Scene, LayerImageIsReadRelativeToTheSceneFile) {
    TempDir dir;
    // A 5 × 3 frame whose rows carry 12 bytes of padding, so the reader must not expect tight rows
    // from the writer.
    TestFrame frame(5, 3, 12);
    writePng(dir.file("in.png"), frame.def);
    // dir.path is the scene's folder, so "in.png" resolves to the image just written.
    const SceneDesc d =
        parseScene(json::parse(R"({"width": 5, "height": 3, "layer": {"image": "in.png"}})"), "s.json", dir.path);
    ASSERT_EQ(d.layer.size(), 15u);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            // The layer is packed row by row with no padding: pixel (x, y) is at y * 5 + x.
            const PF_Pixel& a = d.layer[size_t(y * 5 + x)];
            const PF_Pixel& b = frame.at(x, y);
            EXPECT_EQ(a.alpha, b.alpha);
            EXPECT_EQ(a.red, b.red);
            EXPECT_EQ(a.green, b.green);
            EXPECT_EQ(a.blue, b.blue);
        }

    // Wrong size, unreadable and missing images are errors that name the image.
    std::string msg = errorOf(
        [&] { parseScene(json::parse(R"({"width": 6, "height": 3, "layer": {"image": "in.png"}})"), "s.json", dir.path); });
    // The scene is 6 × 3 but the image is 5 × 3, so the size check names the image's size and then
    // the scene's.
    EXPECT_NE(msg.find("s.json: layer.image: "), std::string::npos) << msg;
    EXPECT_NE(msg.find("5x3, the scene is 6x3"), std::string::npos) << msg;

    // The file has a .png name but not PNG content, so the reader must fail on what the file
    // holds, not on its name.
    writeText(dir.file("text.png"), "not a png at all");
    msg = errorOf([&] {
        parseScene(json::parse(R"({"width": 5, "height": 3, "layer": {"image": "text.png"}})"), "s.json", dir.path);
    });
    // The message names the image by its full resolved path, after the scene's own place.
    EXPECT_NE(msg.find("s.json: layer.image: " + dir.file("text.png") + ": not a readable PNG"), std::string::npos)
        << msg;
}

// ---- parameter values -------------------------------------------------------------------
namespace {

// Builds a float slider with the given valid range. percent only sets the display flag. snprintf
// cuts a long name to fit the name buffer and ends it with a NUL.
ParamState slider(const char* name, float lo, float hi, bool percent) {
    ParamState p;
    p.def.param_type = PF_Param_FLOAT_SLIDER;
    std::snprintf(p.def.name, sizeof p.def.name, "%s", name);
    p.def.u.fs_d.valid_min = lo;
    p.def.u.fs_d.valid_max = hi;
    p.def.u.fs_d.display_flags = percent ? PF_ValueDisplayFlag_PERCENT : 0;
    return p;
}

// A bare parameter of any type, with only its type and name set. Every other field of the
// definition stays as ParamState sets it.
ParamState ofType(PF_ParamType type, const char* name) {
    ParamState p;
    p.def.param_type = type;
    std::snprintf(p.def.name, sizeof p.def.name, "%s", name);
    return p;
}

// Items are separated by '|'. The cases below treat "(-" as a separator item. namesptr points into
// the state's own itemsText string, and num_choices counts every item, separators included.
ParamState popup(const char* name, const char* items, int count) {
    ParamState p = ofType(PF_Param_POPUP, name);
    p.itemsText = items;
    p.def.u.pd.namesptr = p.itemsText.c_str();
    p.def.u.pd.num_choices = A_short(count);
    return p;
}

// A scene with masks 1 and 5.
SceneDesc twoMasks() {
    // Mask ids 1 and 5 let the tests use an id that exists (5), one that does not (3), and the gap
    // between them.
    return parseScene(json::parse(R"({"width": 1, "height": 1, "masks": [{"id": 1, "vertices": [{"x": 0, "y": 0}]},
                                                                     {"id": 5, "vertices": [{"x": 0, "y": 0}]}]})"),
                      "s.json", ".");
}

}  // namespace

// Each parameter type takes its static value in its own field of the definition's union. The last
// argument, "w", is only the place prefix used if an error is raised.
TEST(ParamValue, StaticValuesAreCheckedAndStored) {
    const auto masks = twoMasks();

    ParamState opacity = slider("Opacity", 0, 100, true);
    assignParamValue(opacity, 42.5, masks, "w");
    EXPECT_EQ(opacity.def.u.fs_d.value, 42.5);

    ParamState angle = ofType(PF_Param_ANGLE, "Offset");
    assignParamValue(angle, -90.5, masks, "w");
    // Angles are stored as 16.16 fixed point: -90.5 × 65536 = -5931008, which equals -90 × 65536 -
    // 32768.
    EXPECT_EQ(angle.def.u.ad.value, -90 * 65536 - 32768);

    ParamState influences = popup("Influences", "Width|Color|Width & Color|(-|None", 5);
    assignParamValue(influences, "Width & Color", masks, "w");
    // Popup values are 1-based: "Width & Color" is the third item, so it is stored as 3.
    EXPECT_EQ(influences.def.u.pd.value, 3);
    // An item number is taken as is: 5 is the fifth item, "None", counted past the separator.
    assignParamValue(influences, 5, masks, "w");
    EXPECT_EQ(influences.def.u.pd.value, 5);

    ParamState box = ofType(PF_Param_CHECKBOX, "Loop Colors");
    assignParamValue(box, true, masks, "w");
    EXPECT_EQ(box.def.u.bd.value, 1);
    assignParamValue(box, false, masks, "w");
    EXPECT_EQ(box.def.u.bd.value, 0);

    ParamState colour = ofType(PF_Param_COLOR, "Color A");
    // With six hex digits alpha is 255. ff, 80 and 01 give red 255, green 128 and blue 1.
    assignParamValue(colour, "#ff8001", masks, "w");
    EXPECT_EQ(colour.def.u.cd.value.alpha, 255);
    EXPECT_EQ(colour.def.u.cd.value.red, 255);
    EXPECT_EQ(colour.def.u.cd.value.green, 128);
    EXPECT_EQ(colour.def.u.cd.value.blue, 1);
    // Colours come back in upper-case hex whatever case was written.
    EXPECT_EQ(paramValueToJson(colour), "#FF8001");

    ParamState mask = ofType(PF_Param_PATH, "Mask");
    assignParamValue(mask, 5, masks, "w");
    EXPECT_EQ(mask.def.u.path_d.path_id, 5u);
    // 0 is accepted even though the scene has no mask with id 0.
    assignParamValue(mask, 0, masks, "w");
    EXPECT_EQ(mask.def.u.path_d.path_id, 0u);
}

// Each value is refused by assignParamValue, and the loop checks the message's place and problem,
// and that nothing changed.
TEST(ParamValue, BadValuesNameThePlaceAndTheProblem) {
    const auto masks = twoMasks();
    struct Case {
        ParamState param;
        json value;
        std::string what;
        // Empty for a static value. For keyframe lists it is the suffix after the caller's prefix,
        // such as "[1].time".
        std::string place = "";  // after the prefix given by the caller
    };
    // Among these cases, "#11223344" is refused although a layer colour takes #RRGGBBAA: parameter
    // colours take six digits only. The separator "(-" is refused by number (4) and by name alike.
    // Keys must increase strictly, so equal times are refused as well.
    const std::vector<Case> cases = {
        {slider("Opacity", 0, 100, true), 100.5, "outside the valid range 0..100 of \"Opacity\""},
        {slider("Opacity", 0, 100, true), -1, "outside the valid range"},
        {slider("Left", -1000, 1000, false), 1000.01, "outside the valid range -1000..1000"},
        {slider("Width Start", 0, 500, false), "20", "expected a number"},
        {ofType(PF_Param_ANGLE, "Cycle"), 40000, "outside -32767..32767"},
        {ofType(PF_Param_ANGLE, "Cycle"), true, "expected an angle"},
        {popup("Influences", "Width|Color|Width & Color|(-|None", 5), 4, "separator"},
        {popup("Influences", "Width|Color|Width & Color|(-|None", 5), "(-", "unknown item"},
        {popup("Influences", "Width|Color|Width & Color|(-|None", 5), 6, "not an item number"},
        {popup("Influences", "Width|Color|Width & Color|(-|None", 5), 0, "not an item number"},
        {popup("Influences", "Width|Color|Width & Color|(-|None", 5), 2.5, "not an item number"},
        {popup("Mode", "Solid|Gradient 2|Gradient 3|Gradient 4", 4), "Gradient 5",
         "unknown item \"Gradient 5\" of \"Mode\""},
        {ofType(PF_Param_CHECKBOX, "Loop Colors"), 1, "expected true or false"},
        {ofType(PF_Param_COLOR, "Color A"), "#12345G", "#RRGGBB"},
        {ofType(PF_Param_COLOR, "Color A"), "#11223344", "#RRGGBB"},
        {ofType(PF_Param_PATH, "Mask"), 3, "no mask with id 3 in the scene (mask ids: 1, 5)"},
        {ofType(PF_Param_PATH, "Mask"), -1, "expected a mask id"},
        {ofType(PF_Param_BUTTON, ""), 1, "has no value to set"},
        {ofType(PF_Param_GROUP_START, "Color"), 1, "has no value to set"},
        {slider("Opacity", 0, 100, true), json::array(), "empty list of keyframes"},
        {slider("Opacity", 0, 100, true), json::parse(R"([{"time": 1, "value": 5}, {"time": 1, "value": 6}])"),
         "keyframe times must increase", "[1].time"},
        {slider("Opacity", 0, 100, true), json::parse(R"([{"time": 2, "value": 5}, {"time": 1, "value": 6}])"),
         "keyframe times must increase", "[1].time"},
        {slider("Opacity", 0, 100, true), json::parse(R"([{"time": 0, "value": 5}, {"time": 1, "value": 600}])"),
         "outside the valid range", "[1].value"},
        {slider("Opacity", 0, 100, true), json::parse(R"([{"value": 5}])"), "missing", "[0].time"},
        {slider("Opacity", 0, 100, true), json::parse(R"([{"time": 0, "value": 5, "ease": 1}])"), "unknown key",
         "[0].ease"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].value.dump());
        ParamState p = cases[i].param;
        // A copy taken before the attempt, so the definition can be compared byte for byte
        // afterwards.
        const ParamState before = p;
        // The prefix given here must come back unchanged at the start of the message.
        const std::string msg = errorOf([&] { assignParamValue(p, cases[i].value, masks, "s.json: params[\"X\"]"); });
        EXPECT_EQ(msg.rfind("s.json: params[\"X\"]" + cases[i].place + ": ", 0), 0u) << msg;
        EXPECT_NE(msg.find(cases[i].what), std::string::npos) << msg;
        // A rejected value leaves the parameter as it was.
        EXPECT_EQ(std::memcmp(&p.def, &before.def, sizeof p.def), 0);
        // A refused keyframe list must not leave some of its keys behind either.
        EXPECT_TRUE(p.keys.empty());
    }
}

TEST(ParamValue, AMissingMaskAmongManyNamesOnlyTheFirstIds) {
    json desc = {{"width", 1}, {"height", 1}, {"masks", json::array()}};
    // 40000 masks with ids 1..40000, each a single vertex at the origin. 40001 is then one past
    // the last id.
    for (int id = 1; id <= 40000; ++id)
        desc["masks"].push_back({{"id", id}, {"vertices", json::array({{{"x", 0}, {"y", 0}}})}});
    const auto masks = parseScene(desc, "s.json", ".");
    ParamState p = ofType(PF_Param_PATH, "Mask");
    const std::string msg = errorOf([&] { assignParamValue(p, 40001, masks, "w"); });
    // Only the first ten ids are listed, followed by the total, so the message stays short however
    // many masks the scene holds.
    EXPECT_NE(msg.find("(mask ids: 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, … (40000 masks in all))"), std::string::npos) << msg;
}

// Numbers, angles and colours are blended linearly between keys. Popups and checkboxes hold each
// key's value until the next key. Every type holds its first key before the first time and its
// last key after the last time.
TEST(ParamValue, KeyframesInterpolateLinearlyAndHoldOutside) {
    const auto masks = twoMasks();
    ParamState start = slider("Start", 0, 100, true);
    // Keys at times 1, 3 and 4 with values 10, 50 and 0.
    assignParamValue(start, json::parse(R"([{"time": 1, "value": 10}, {"time": 3, "value": 50}, {"time": 4, "value": 0}])"),
                     masks, "w");
    ASSERT_EQ(start.keys.size(), 3u);
    // At 2, halfway from 10 to 50, the value is 30. At 3.5, halfway from 50 to 0, it is 25. At -5
    // and 0 the first key holds (10), and at 100 the last key holds (0).
    const std::vector<std::pair<double, double>> expected = {{-5, 10}, {0, 10},   {1, 10}, {2, 30},
                                                             {3, 50},  {3.5, 25}, {4, 0},  {100, 0}};
    for (const auto& [t, v] : expected) {
        evaluateParamAt(start, t);
        EXPECT_DOUBLE_EQ(start.def.u.fs_d.value, v) << "at " << t;
    }

    ParamState offset = ofType(PF_Param_ANGLE, "Offset");
    // 0 to 360 degrees over 2 s. At 0.5 s the weight is 0.25, so 90 degrees, stored as 90 × 65536.
    assignParamValue(offset, json::parse(R"([{"time": 0, "value": 0}, {"time": 2, "value": 360}])"), masks, "w");
    evaluateParamAt(offset, 0.5);
    EXPECT_EQ(offset.def.u.ad.value, 90 * 65536);
    evaluateParamAt(offset, 3);
    // At 3 s, past the last key, the angle holds at 360 degrees.
    EXPECT_EQ(offset.def.u.ad.value, 360 * 65536);

    ParamState colour = ofType(PF_Param_COLOR, "Color A");
    // Each channel is blended on its own: red goes from 0 to 255, green from 0 to 0x64 (100), and
    // blue from 0 to 2.
    assignParamValue(colour, json::parse(R"([{"time": 0, "value": "#000000"}, {"time": 1, "value": "#FF6402"}])"),
                     masks, "w");
    evaluateParamAt(colour, 0.5);
    EXPECT_EQ(colour.def.u.cd.value.red, 128);  // 127.5 rounds up
    // Green at weight 0.5 is exactly 50, and blue is exactly 1, so no rounding is involved for
    // them.
    EXPECT_EQ(colour.def.u.cd.value.green, 50);
    EXPECT_EQ(colour.def.u.cd.value.blue, 1);
    EXPECT_EQ(colour.def.u.cd.value.alpha, 255);

    // Choices have nothing in between: they hold until the next key.
    ParamState mode = popup("Mode", "Solid|Gradient 2|Gradient 3|Gradient 4", 4);
    // Keys may name an item or give its number: "Solid" is item 1, and 4 is "Gradient 4".
    assignParamValue(mode, json::parse(R"([{"time": 0, "value": "Solid"}, {"time": 1, "value": 4}])"), masks, "w");
    evaluateParamAt(mode, 0.99);
    // Just before the second key the first key's value, 1, still holds.
    EXPECT_EQ(mode.def.u.pd.value, 1);
    evaluateParamAt(mode, 1);
    // At the second key's own time its value takes over.
    EXPECT_EQ(mode.def.u.pd.value, 4);

    ParamState box = ofType(PF_Param_CHECKBOX, "Loop Colors");
    // A checkbox behaves like a popup: true holds until time 1, and false from then on.
    assignParamValue(box, json::parse(R"([{"time": 0, "value": true}, {"time": 1, "value": false}])"), masks, "w");
    evaluateParamAt(box, 0.9);
    // At 0.9, before the key at time 1, true still holds.
    EXPECT_EQ(box.def.u.bd.value, 1);
    evaluateParamAt(box, 1.1);
    EXPECT_EQ(box.def.u.bd.value, 0);

    // A static value replaces the animation.
    assignParamValue(start, 7, masks, "w");
    // Assigning a static value clears the key list. After that, evaluating at any time keeps the
    // static value.
    EXPECT_TRUE(start.keys.empty());
    evaluateParamAt(start, 2);
    EXPECT_EQ(start.def.u.fs_d.value, 7);
}

// paramValueToJson returns a value in the form a scene would write it. Feeding that value back
// must rebuild the identical definition.
TEST(ParamValue, ValuesComeBackAsTheUserWritesThem) {
    const auto masks = twoMasks();
    struct Case {
        ParamState param;
        json in, out;
    };
    // Popup numbers come back as item names, colours in upper case, and keyframe lists with their
    // times and values. A popup keyframe by number comes back by name.
    const std::vector<Case> cases = {
        {slider("Opacity", 0, 100, true), 33.5, 33.5},
        {ofType(PF_Param_ANGLE, "Cycle"), -45.25, -45.25},
        {popup("Mode", "Solid|Gradient 2|Gradient 3|Gradient 4", 4), 3, "Gradient 3"},
        {popup("Mode", "Solid|Gradient 2|Gradient 3|Gradient 4", 4), "Solid", "Solid"},
        {ofType(PF_Param_CHECKBOX, "Loop Colors"), true, true},
        {ofType(PF_Param_COLOR, "Color B"), "#0a0B0c", "#0A0B0C"},
        {ofType(PF_Param_PATH, "Mask"), 5, 5},
        {slider("Start", 0, 100, true), json::parse(R"([{"time": 0, "value": 0}, {"time": 1, "value": 5}])"),
         json::parse(R"([{"time": 0.0, "value": 0.0}, {"time": 1.0, "value": 5.0}])")},
        {popup("Cap", "Round|Butt", 2), json::parse(R"([{"time": 0, "value": 2}])"),
         json::parse(R"([{"time": 0.0, "value": "Butt"}])")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in.dump());
        ParamState p = c.param;
        assignParamValue(p, c.in, masks, "w");
        // Converts the stored definition or keys back to JSON.
        const json back = paramValueToJson(p);
        EXPECT_EQ(back, c.out) << back.dump();
        // Feeding the value back in gives the same definition.
        ParamState again = c.param;
        // Starts again from the untouched parameter, so only the returned JSON determines the
        // result.
        assignParamValue(again, back, masks, "w");
        EXPECT_EQ(std::memcmp(&again.def, &p.def, sizeof p.def), 0);
    }
}

// ---- PNG --------------------------------------------------------------------------------
TEST(Png, RoundTripKeepsStraightAlphaAndSkipsRowPadding) {
    // PNG files are written from a frame and read back pixel for pixel, for several row paddings.
    TempDir dir;
    // No padding, a small padding, and a padding larger than a pixel, so the row stride differs
    // from width × 4 in two ways.
    for (int padding : {0, 4, 28}) {
        SCOPED_TRACE(padding);
        TestFrame frame(17, 9, padding);
        // Alpha 0 with colour: an image kept as straight alpha keeps the colour, which a
        // premultiplied store would lose.
        frame.at(0, 0) = PF_Pixel{0, 200, 100, 50};    // colour under zero alpha survives
        // Alpha 1 with near-white colour: premultiplying would scale the colour down to about 1
        // and change it.
        frame.at(1, 0) = PF_Pixel{1, 255, 254, 253};  // no premultiplication
        const std::string path = dir.file("out.png");
        writePng(path, frame.def);
        int w = 0, h = 0;
        // readPng returns the pixels packed row by row and sets the width and height through the
        // pointers.
        const auto pixels = readPng(path, &w, &h);
        ASSERT_EQ(w, 17);
        ASSERT_EQ(h, 9);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const PF_Pixel& a = pixels[size_t(y * w + x)];
                const PF_Pixel& b = frame.at(x, y);
                // ASSERT stops at the first wrong pixel instead of reporting every other one.
                ASSERT_TRUE(a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue)
                    << x << "," << y;
            }
    }
    // Only the image is left: no temporary files.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"out.png"});
}

// Each failed write must report the path and leave no file behind. A successful write replaces an
// existing file whole.
TEST(Png, FailedWritesLeaveNothingBehind) {
    TempDir dir;
    TestFrame frame(4, 4, 0);
    // Into a folder that does not exist.
    std::string msg = errorOf([&] { writePng(dir.file("no/such/dir/out.png"), frame.def); });
    // The folder does not exist, so creating the file fails before anything is written.
    EXPECT_NE(msg.find(dir.file("no/such/dir/out.png") + ": cannot write the image"), std::string::npos) << msg;

    // Over a folder: the rename fails after the image was written; the temporary file goes.
    ::mkdir(dir.file("taken.png").c_str(), 0755);
    // The target name is taken by a folder, so the final rename fails after the image data was
    // written.
    msg = errorOf([&] { writePng(dir.file("taken.png"), frame.def); });
    EXPECT_NE(msg.find("cannot write the image"), std::string::npos) << msg;
    // Only the folder remains, so the written temporary file was removed after the failed rename.
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"taken.png"});
    ::rmdir(dir.file("taken.png").c_str());

    // Frames that cannot be written as 8-bit PNG.
    PF_LayerDef deep = frame.def;
    // The same frame marked as 16 bits per channel is refused, because the writer handles 8-bit
    // frames only.
    deep.pixel_format = PF_PixelFormat_ARGB64;
    EXPECT_NE(errorOf([&] { writePng(dir.file("a.png"), deep); }).find("8-bit"), std::string::npos);
    PF_LayerDef empty = frame.def;
    // A width of 0 makes the frame empty, and it is refused before any file is made.
    empty.width = 0;
    EXPECT_NE(errorOf([&] { writePng(dir.file("a.png"), empty); }).find("empty"), std::string::npos);
    // Neither refused attempt created a.png or a temporary file.
    EXPECT_TRUE(dir.entries().empty());

    // An existing image is replaced whole.
    writeText(dir.file("old.png"), "old contents");
    // The old text file is replaced, and reading it back gives a 4 × 4 image, so 16 pixels.
    writePng(dir.file("old.png"), frame.def);
    int w = 0, h = 0;
    EXPECT_EQ(readPng(dir.file("old.png"), &w, &h).size(), 16u);
}

// ---- PNG input of every colour type and bit depth ------------------------------------------
namespace {

// One row of stored samples that writeRawPng repeats on every row of the image, plus the chunks to
// write with it and the pixels the reader must return.
struct RawPng {
    int colourType, depth;
    int width;
    // Samples packed as the colour type and depth require. Below 8 bits, several pixels share a
    // byte, starting from the high bits.
    std::vector<uint8_t> row;  // one row of samples as stored (big-endian for 16-bit)
    // Written as a PLTE chunk only when not empty, for palette images.
    std::vector<png_color> palette = {};
    // Alpha for the first palette entries, in order. Entries past the end of this list have no
    // alpha given.
    std::vector<uint8_t> paletteAlpha = {};
    // The png_color_16 fields are index, red, green, blue and gray, in that order. RGB images use
    // red, green and blue; grey images use gray.
    png_color_16 transparent = {};  // for grey and RGB: the colour that is transparent
    bool hasTransparent = false;
    // When set, a gAMA chunk of 1.0 is written. The reader must still return the samples
    // unchanged.
    bool linearGamma = false;
    bool interlaced = false;
    std::vector<PF_Pixel> expected;  // the row, 8-bit alpha, red, green, blue
};

// Writes the samples through libpng with no transforms, so the file holds exactly the given bytes.
// ASSERT_TRUE in a void function returns early if the file cannot be opened.
void writeRawPng(const std::string& path, const RawPng& p, int height) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    png_init_io(png, f);
    png_set_IHDR(png, info, png_uint_32(p.width), png_uint_32(height), p.depth, p.colourType,
                 p.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // A palette image needs its PLTE chunk; the other colour types get none.
    if (!p.palette.empty()) png_set_PLTE(png, info, p.palette.data(), int(p.palette.size()));
    if (!p.paletteAlpha.empty())
        png_set_tRNS(png, info, p.paletteAlpha.data(), int(p.paletteAlpha.size()), nullptr);
    // tRNS with a single colour marks that grey or RGB value as fully transparent.
    if (p.hasTransparent) png_set_tRNS(png, info, nullptr, 0, &p.transparent);
    if (p.linearGamma) png_set_gAMA(png, info, 1.0);
    // Every row pointer points at the same row, so all rows of the image are identical.
    std::vector<png_bytep> rows(size_t(height), const_cast<png_bytep>(p.row.data()));
    png_set_rows(png, info, rows.data());
    png_write_png(png, info, PNG_TRANSFORM_IDENTITY, nullptr);
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
}

// Splits each 16-bit sample into its high byte and then its low byte, as PNG stores them. For
// example, 39 × 257 = 10023 = 0x2727 gives 0x27, 0x27.
std::vector<uint8_t> be16(std::initializer_list<int> samples) {
    std::vector<uint8_t> out;
    for (int s : samples) {
        out.push_back(uint8_t(s >> 8));
        out.push_back(uint8_t(s & 0xFF));
    }
    return out;
}

}  // namespace

// Samples come out as stored: 16-bit data is only scaled (v * 255 / 65535), never
// gamma-encoded, and no gAMA chunk changes them.
TEST(Png, EveryColourTypeAndBitDepthReadsTheStoredSamples) {
    TempDir dir;
    // Because 257 × 255 = 65535, scaling v × 257 back by 255 / 65535 gives exactly v.
    const int k = 257;  // 8-bit value v stored in 16 bits is v * 257
    // Low depths scale up to 8 bits. Four bits 0x3 and 0xF give 51 and 255 (× 17). Two bits 01 and
    // 10 give 85 and 170. One bit gives 0 or 255. In the 8-bit palette case, entry 0 has alpha 30
    // and entry 1, beyond the alpha list, is opaque. In the interlaced case, samples 9, 10 and 11
    // divided by 257 round to 0.
    std::vector<RawPng> cases = {
        {PNG_COLOR_TYPE_RGB_ALPHA, 16, 2, be16({39 * k, 78 * k, 117 * k, 65535, 0, 65535, 255 * k, 128 * k}),
         {}, {}, {}, false, false, false, {{255, 39, 78, 117}, {128, 0, 255, 255}}},
        {PNG_COLOR_TYPE_GRAY_ALPHA, 16, 2, be16({39 * k, 65535, 200 * k, 7 * k}), {}, {}, {}, false, false, false,
         {{255, 39, 39, 39}, {7, 200, 200, 200}}},
        {PNG_COLOR_TYPE_RGB, 16, 1, be16({39 * k, 78 * k, 117 * k}), {}, {}, {}, false, false, false,
         {{255, 39, 78, 117}}},
        {PNG_COLOR_TYPE_GRAY, 16, 1, be16({99 * k}), {}, {}, {}, false, false, false, {{255, 99, 99, 99}}},
        // The nearest 8-bit value (v / 257 rounded), not the high byte.
        {PNG_COLOR_TYPE_RGB_ALPHA, 16, 1, be16({0x00FF, 0xFF00, 0x00FF, 0xFF00}), {}, {}, {}, false, false, false,
         {{254, 1, 254, 1}}},
        {PNG_COLOR_TYPE_RGB_ALPHA, 8, 1, {39, 78, 117, 50}, {}, {}, {}, false, true, false, {{50, 39, 78, 117}}},
        {PNG_COLOR_TYPE_RGB, 8, 2, {1, 2, 3, 4, 5, 6}, {}, {}, {0, 4, 5, 6, 0}, true, false, false,
         {{255, 1, 2, 3}, {0, 4, 5, 6}}},
        {PNG_COLOR_TYPE_GRAY, 8, 2, {10, 20}, {}, {}, {0, 0, 0, 0, 20}, true, false, false,
         {{255, 10, 10, 10}, {0, 20, 20, 20}}},
        {PNG_COLOR_TYPE_GRAY, 4, 2, {0x3F}, {}, {}, {}, false, false, false, {{255, 51, 51, 51}, {255, 255, 255, 255}}},
        {PNG_COLOR_TYPE_GRAY, 2, 2, {0x60}, {}, {}, {}, false, false, false, {{255, 85, 85, 85}, {255, 170, 170, 170}}},
        {PNG_COLOR_TYPE_GRAY, 1, 3, {0xA0}, {}, {}, {}, false, false, false,
         {{255, 255, 255, 255}, {255, 0, 0, 0}, {255, 255, 255, 255}}},
        {PNG_COLOR_TYPE_PALETTE, 8, 2, {1, 0}, {{9, 8, 7}, {39, 78, 117}}, {30}, {}, false, false, false,
         {{255, 39, 78, 117}, {30, 9, 8, 7}}},
        {PNG_COLOR_TYPE_PALETTE, 4, 2, {0x10}, {{9, 8, 7}, {39, 78, 117}}, {}, {}, false, false, false,
         {{255, 39, 78, 117}, {255, 9, 8, 7}}},
        {PNG_COLOR_TYPE_PALETTE, 2, 1, {0x40}, {{9, 8, 7}, {39, 78, 117}}, {}, {}, false, false, false,
         {{255, 39, 78, 117}}},
        {PNG_COLOR_TYPE_PALETTE, 1, 2, {0x40}, {{9, 8, 7}, {39, 78, 117}}, {}, {}, false, false, false,
         {{255, 9, 8, 7}, {255, 39, 78, 117}}},
        {PNG_COLOR_TYPE_RGB_ALPHA, 16, 3, be16({1 * k, 2 * k, 3 * k, 4 * k, 5 * k, 6 * k, 7 * k, 8 * k, 9, 10, 11, 65535}),
         {}, {}, {}, false, false, true, {{4, 1, 2, 3}, {8, 5, 6, 7}, {255, 0, 0, 0}}},
    };
    for (const RawPng& c : cases) {
        SCOPED_TRACE("colour type " + std::to_string(c.colourType) + ", " + std::to_string(c.depth) + " bits" +
                     (c.interlaced ? ", interlaced" : ""));
        const std::string path = dir.file("in.png");
        writeRawPng(path, c, 3);
        int w = 0, h = 0;
        // The expected size goes to readPng, so the header is checked against it before decoding.
        const auto pixels = readPng(path, &w, &h, c.width, 3);
        ASSERT_EQ(w, c.width);
        ASSERT_EQ(h, 3);
        for (size_t i = 0; i < pixels.size(); ++i) {
            const PF_Pixel& a = pixels[i];
            // Every image row is the same, so pixel i is compared with column i modulo the width.
            const PF_Pixel& b = c.expected[i % size_t(c.width)];
            EXPECT_TRUE(a.alpha == b.alpha && a.red == b.red && a.green == b.green && a.blue == b.blue)
                << "pixel " << i << ": " << int(a.alpha) << "," << int(a.red) << "," << int(a.green) << ","
                << int(a.blue);
        }
    }
}

// A header that claims a huge image is refused before anything is decoded.
TEST(Png, SizeInTheHeaderIsCheckedBeforeDecoding) {
    // A 57-byte file whose header claims a huge image must be refused from its header alone. The
    // empty data chunk leaves nothing that could be decoded.
    TempDir dir;
    const std::string path = dir.file("claims.png");
    // Signature, a header for 30000 x 30000 RGBA, and an empty data chunk: 57 bytes.
    auto chunk = [](const std::string& type, const std::string& data) {
        // The CRC-32 that every PNG chunk ends with, computed bit by bit over the chunk type and
        // data with the reflected polynomial 0xEDB88320.
        uint32_t crc = 0xFFFFFFFFu;
        for (unsigned char c : type + data) {
            crc ^= c;
            // The mask is all ones when the low bit is set and zero otherwise, so the polynomial
            // is applied without a branch.
            for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        crc = ~crc;
        // PNG stores lengths and CRCs as big-endian 32-bit numbers.
        auto be32 = [](uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; };
        // Chunk layout: the data length, the four-letter type, the data, then the CRC.
        return be32(uint32_t(data.size())) + type + data + be32(crc);
    };
    // The 13-byte IHDR body, given with its length, since it holds NUL bytes.
    const std::string ihdr = std::string("\0\0\x75\x30\0\0\x75\x30\x08\x06\0\0\0", 13);
    // The 8-byte PNG signature, then the two chunks.
    writeText(path, std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", ""));
    int w = 0, h = 0;
    // The message compares the header's size with the scene's size, as the size check does for a
    // real image.
    std::string msg = errorOf([&] { readPng(path, &w, &h, 64, 48); });
    EXPECT_EQ(msg, path + " is 30000x30000, the scene is 64x48");
    // Through parseScene the same message gains the scene's name and the place layer.image in
    // front.
    msg = errorOf(
        [&] { parseScene(json::parse(R"({"width": 64, "height": 48, "layer": {"image": "claims.png"}})"), "s.json", dir.path); });
    EXPECT_EQ(msg, "s.json: layer.image: " + path + " is 30000x30000, the scene is 64x48");
}

// ---- limits ------------------------------------------------------------------------------

// Values at the limits are taken; one step past them is refused (the tool's tests hold the
// cases from the field).
TEST(Scene, LimitsTakeTheirOwnValueAndRefuseWhatIsPast) {
    // An empty place means the scene must parse with no error. Otherwise the message must start
    // with the place and then what.
    struct Case {
        std::string json;
        std::string place;  // empty: accepted
        std::string what = "";
    };
    // An open mask from the given vertex to the origin, with one feather on segment 0 whose radius
    // is given as text.
    auto mask = [](const std::string& vertex, const std::string& feather = "0") {
        return R"({"width": 10, "height": 10, "masks": [{"closed": false, "vertices": [)" + vertex +
               R"(, {"x": 0, "y": 0}], "feathers": [{"segment": 0, "t": 0, "radius": )" + feather + "}]}]}";
    };
    // The open mask's one segment ends at the second vertex: only its in tangent counts.
    auto inTangent = [](const std::string& in) {
        // The first vertex's out tangent is left at zero, so only the second vertex's in tangent
        // adds length.
        return R"({"width": 10, "height": 10, "masks": [{"closed": false, "vertices": [{"x": 0, "y": 0},
                   {"x": 0, "y": 0, "in": )" + in + "}]}]}";
    };
    // Joins n copies with ", ". The reserve avoids regrowing the string for lists of up to 250001
    // items.
    auto repeated = [](const std::string& item, size_t n) {
        std::string list;
        list.reserve(n * (item.size() + 2));
        for (size_t i = 0; i < n; ++i) list += (i ? ", " : "") + item;
        return list;
    };
    auto vertices = [&](size_t n) {
        return R"({"width": 10, "height": 10, "masks": [{"vertices": [)" + repeated(R"({"x": 1, "y": 2})", n) + "]}]}";
    };
    // An open two-vertex mask has one segment, so every feather is placed on segment 0.
    auto feathers = [&](size_t n) {
        return R"({"width": 10, "height": 10, "masks": [{"closed": false, "vertices": [{"x": 0, "y": 0}, {"x": 9, "y": 0}],
                   "feathers": [)" + repeated(R"({"segment": 0, "t": 0.5, "radius": 3})", n) + "]}]}";
    };
    // Key times 0, 1, 2 and so on rise strictly, so only the count can break a rule.
    auto keys = [&](size_t n) {
        std::string list;
        for (size_t k = 0; k < n; ++k)
            list += (k ? ", " : "") + (R"({"time": )" + std::to_string(k) + R"(, "vertices": [{"x": 1, "y": 2}]})");
        return R"({"width": 10, "height": 10, "masks": [{"keys": [)" + list + "]}]}";
    };
    // Worked limits: an out tangent of 500000 from the origin and back gives an outline of 1e6,
    // which is taken, while 500001 gives 1000002, which is refused. A time value of 2147482647
    // with a step of 1001 sums to 2147483648, one past the largest 32-bit int, so it is refused.
    const std::vector<Case> cases = {
        {mask(R"({"x": -1e6, "y": 0})"), ""},
        {mask(R"({"x": -1000000.5, "y": 0})"), "masks[0].vertices[0].x"},
        {mask(R"({"x": 0, "y": 1e6})"), ""},
        {mask(R"({"x": 1e6, "y": 0, "out": [-1e6, 0]})"), ""},
        {mask(R"({"x": 0, "y": 0, "out": [0, 1000001]})"), "masks[0].vertices[0].out[1]"},
        {mask(R"({"x": 0, "y": 0, "out": [500000, 0]})"), ""},  // out and back: 1e6
        {mask(R"({"x": 0, "y": 0, "out": [500001, 0]})"), "masks[0].vertices"},
        {inTangent("[0, 500000]"), ""},
        {inTangent("[0, 500001]"), "masks[0].vertices", "the outline is 1000002 pixels long through its tangents"},
        {mask(R"({"x": 0, "y": 0})", "-2500"), ""},
        {mask(R"({"x": 0, "y": 0})", "2500.01"), "masks[0].feathers[0].radius"},
        {mask(R"({"x": 0, "y": 0})", "-2501"), "masks[0].feathers[0].radius", "-2501 is outside -2500..2500"},
        {vertices(250000), ""},
        {vertices(250001), "masks[0].vertices", "250001 vertices, over the limit of 250000 per mask"},
        {feathers(100000), ""},
        {feathers(100001), "masks[0].feathers", "100001 feather points, over the limit of 100000 per mask"},
        {keys(100000), ""},
        {keys(100001), "masks[0].keys", "100001 keys, over the limit of 100000 per mask"},
        {R"({"width": 10, "height": 10, "time": {"value": 2147483646}})", ""},
        {R"({"width": 10, "height": 10, "time": {"value": 2147482647, "step": 1001}})", "time"},
        {R"({"width": 10, "height": 10, "time": {"value": -2147483647}})", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json.substr(0, 300));
        // errorOf returns "<no error>" when nothing is thrown, which is what the accepted cases
        // compare with.
        const std::string msg = errorOf([&] { parseScene(json::parse(c.json), "s.json", "/nonexistent"); });
        // For a refusal only the message's start is checked, since what may be empty.
        if (c.place.empty())
            EXPECT_EQ(msg, "<no error>");
        else
            EXPECT_EQ(msg.rfind("s.json: " + c.place + ": " + c.what, 0), 0u) << msg;
    }
}

// Keys as far apart as doubles go: the path in between is finite and where it belongs.
TEST(Scene, MaskKeysFarApartGiveFiniteVertices) {
    // Keys at ±1e308 are 2e308 apart, a distance no double can hold. Blending between them must
    // still give finite, correctly placed vertices.
    Mask m;
    m.keys = {{-1e308, {MaskVertex{-1e308, 5, 0, 0, 1e308, 0}}}, {1e308, {MaskVertex{1e308, 5, 0, 0, -1e308, 0}}}};
    struct Case {
        double seconds, x, outX;
    };
    // At 5e307 the weight is 0.75, so x = -1e308 + 0.75 × 2e308 = 5e307, and outX mirrors it. At
    // -1.7e308, before the first key, the first key holds.
    const std::vector<Case> cases = {
        {0, 0, 0},
        {5e307, 5e307, -5e307},
        {-1e308, -1e308, 1e308},
        {1e308, 1e308, -1e308},
        {-1.7e308, -1e308, 1e308},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.seconds);
        // verticesAt returns the blended vertex list for the given time in seconds.
        const auto v = m.verticesAt(c.seconds);
        ASSERT_EQ(v.size(), 1u);
        EXPECT_DOUBLE_EQ(v[0].x, c.x);
        EXPECT_DOUBLE_EQ(v[0].outX, c.outX);
        // y is 5 in both keys, so it must stay exactly 5 at every time.
        EXPECT_EQ(v[0].y, 5.0);
    }
}

// Masks and parameters weigh their keys alike: halfway between keys at -1e308 and
// 1e308 s lies time 0, and keys a subnormal apart still have a middle.
TEST(Scene, KeyWeightsStayBetweenTheKeys) {
    // keyWeight returns how far at lies from from towards to, as a number from 0 to 1.
    struct Case {
        double from, to, at, weight;
    };
    // For example, 0..4 at 1 gives 0.25, and -1.7e308..1.7e308 at 0.85e308 gives 2.55 / 3.4 =
    // 0.75. Keys at equal times give 1 rather than dividing by zero. Keys a subnormal apart give
    // 0.5 at 0.
    const std::vector<Case> cases = {
        {0, 4, 1, 0.25},
        {-1e308, 1e308, 0, 0.5},
        {-1.7e308, 1.7e308, 0.85e308, 0.75},
        {-1e300, 1e300, 0, 0.5},
        {-5e-324, 5e-324, 0, 0.5},
        {-1.7e308, 1.7e308, 1.7e308, 1},
        {2, 2, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << ".." << c.to << " at " << c.at);
        EXPECT_DOUBLE_EQ(keyWeight(c.from, c.to, c.at), c.weight);
    }

    Mask m;
    // The two smallest subnormals on either side of 0. At time 0, halfway, x goes from 0 to 10, so
    // it is 5.
    m.keys = {{-5e-324, {MaskVertex{0, 4, 0, 0, 0, 0}}}, {5e-324, {MaskVertex{10, 4, 0, 0, 0, 0}}}};
    EXPECT_EQ(m.verticesAt(0).at(0).x, 5);
}

// Parameter keys use the same weighting as masks: a slider blended from 0 to 100 gives 50 at
// weight 0.5 and 75 at weight 0.75.
TEST(ParamValue, KeyframesFarApartGiveTheValueBetween) {
    struct Case {
        double from, to, at, value;
    };
    const std::vector<Case> cases = {
        {-1e308, 1e308, 0, 50},
        {-1e300, 1e300, 0, 50},
        {-1.7e308, 1.7e308, 0.85e308, 75},
        {-5e-324, 5e-324, 0, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << ".." << c.to << " at " << c.at);
        ParamState width = slider("Width Start", 0, 500, false);
        // A slider needs no masks, so an empty scene is passed in their place.
        assignParamValue(width, json::array({{{"time", c.from}, {"value", 0}}, {{"time", c.to}, {"value", 100}}}), {}, "w");
        evaluateParamAt(width, c.at);
        EXPECT_DOUBLE_EQ(width.def.u.fs_d.value, c.value);
    }
}
