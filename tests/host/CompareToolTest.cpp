// skeln-compare, the image comparer of the tests as a tool: its verdicts and exit
// codes, and the evidence it leaves when images differ.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "ImageCompare.h"
#include "HostTestSupport.h"
#include "TempDir.h"

namespace {

// Wraps s in single quotes for the shell, and turns each embedded single quote into '\'' (close
// the quote, an escaped quote, reopen), so a path such as it's becomes 'it'\''s' and reaches the
// tool as one argument.
std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs the tool through the shell with every argument quoted, sends its stdout and stderr into the
// files "stdout" and "stderr" inside dir, then reads both back. Each call overwrites those two
// files, so a second run in the same dir replaces the first run's output.
Result run(const TempDir& dir, const std::vector<std::string>& args) {
    std::string command = quote(SKELN_COMPARE_TOOL);
    for (const std::string& a : args) command += " " + quote(a);
    command += " >" + quote(dir.file("stdout")) + " 2>" + quote(dir.file("stderr"));
    const int status = std::system(command.c_str());
    Result r;
    // Gives the tool's own exit code only when it exited normally; a run ended by a signal gives
    // -1, which matches none of the codes 0, 1 or 2 that the tests expect.
    r.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = slurp(dir.file("stdout"));
    r.err = slurp(dir.file("stderr"));
    return r;
}

// A 4 x 3 image of a half-covered orange, and the same with one change.
skeln::Image base() {
    skeln::Image img;
    img.width = 4;
    img.height = 3;
    // All 12 = 4 x 3 pixels get alpha 128, red 240, green 140 and blue 40; alpha is the first
    // field, as in PF_Pixel{alpha, red, green, blue}.
    img.pixels.assign(12, PF_Pixel{128, 240, 140, 40});
    return img;
}
skeln::Image changed(void (*change)(PF_Pixel&)) {
    skeln::Image img = base();
    // Pixels are stored row by row, so index 5 at width 4 is y = 5 / 4 = 1 and x = 5 % 4 = 1.
    change(img.pixels[5]);  // (1, 1)
    return img;
}

bool contains(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

}  // namespace

// Exit code 0 means the images match and 1 means they differ. An empty text always passes the
// stdout check, because find("") returns 0.
TEST(CompareTool, VerdictsAndExitCodes) {
    struct Case {
        const char* what;
        skeln::Image actual;
        std::vector<std::string> extra;
        int exit;
        const char* text;
    };
    // Swapping width and height keeps all 12 pixels, so only the size decides the "other size"
    // case.
    skeln::Image wider = base();
    wider.width = 3;
    wider.height = 4;
    const std::vector<Case> cases = {
        {"the same image", base(), {}, 0, "largest difference 0, 0 channels beyond 3"},
        // Red 240 at alpha 128 is 120 seen over black; 246 is 123.
        {"three levels off", changed([](PF_Pixel& p) { p.red = 246; }), {}, 0, "largest difference 3"},
        {"four levels off", changed([](PF_Pixel& p) { p.red = 248; }), {}, 1, "largest difference 4, 1 channels beyond 3"},
        {"four levels off, tolerance 4", changed([](PF_Pixel& p) { p.red = 248; }), {"--tolerance", "4"}, 0, ""},
        {"one level lost to rounding, tolerance 0", changed([](PF_Pixel& p) { p.red = 241; }), {"--tolerance", "0"}, 0, ""},
        {"one level off, tolerance 0", changed([](PF_Pixel& p) { p.red = 242; }), {"--tolerance", "0"}, 1, ""},
        {"coverage lost", changed([](PF_Pixel& p) { p = PF_Pixel{0, 9, 9, 9}; }), {}, 1, ""},
        {"coverage off", changed([](PF_Pixel& p) { p.alpha = 120; }), {}, 1, "largest difference 8"},
        {"other size", wider, {}, 1, "sizes differ: 4x3 and 3x4"},
    };
    // Each case gets a fresh TempDir, so the evidence or output of one case cannot show up in the
    // next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        skeln::writeImage(dir.file("expected.png"), base());
        skeln::writeImage(dir.file("actual.png"), c.actual);
        std::vector<std::string> args = {dir.file("expected.png"), dir.file("actual.png"), "--evidence",
                                         dir.file("evidence")};
        // Extra options such as --tolerance come after the evidence option; the tool has to accept
        // options after the file names.
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const Result r = run(dir, args);
        EXPECT_EQ(r.exit, c.exit) << r.out << r.err;
        EXPECT_TRUE(contains(r.out, c.text)) << r.out;
        EXPECT_EQ(r.err, "");
        // On a match the tool must not create the evidence directory, so the temporary directory
        // holds only the two inputs and the two captured outputs.
        if (c.exit == 0) {
            EXPECT_EQ(dir.entries(), (std::vector<std::string>{"actual.png", "expected.png", "stderr", "stdout"}));
        }
    }
}

// Transparent pixels compare equal whatever colour they carry: nobody sees it.
TEST(CompareTool, ColourUnderNoCoverageIsIgnored) {
    // Pixel 0 has alpha 0 in both images, so these opposite colours must compare equal under the
    // default tolerance.
    skeln::Image a = base(), b = base();
    a.pixels[0] = PF_Pixel{0, 255, 0, 0};
    b.pixels[0] = PF_Pixel{0, 0, 0, 255};
    EXPECT_TRUE(skeln::compareImages(a, b).matches());
}

TEST(CompareTool, DifferenceLeavesTheActualAndADifferenceImage) {
    TempDir dir;
    const skeln::Image actual = changed([](PF_Pixel& p) { p.green = 20; });
    skeln::writeImage(dir.file("expected.png"), base());
    skeln::writeImage(dir.file("frame-7.png"), actual);
    const std::string evidence = dir.file("evidence");
    // The evidence file names come from the actual image's name without its extension: frame-7.png
    // leads to frame-7.actual.png and frame-7.diff.png.
    const Result r = run(dir, {dir.file("expected.png"), dir.file("frame-7.png"), "--evidence", evidence});
    ASSERT_EQ(r.exit, 1) << r.out << r.err;
    EXPECT_TRUE(contains(r.out, "actual image: " + evidence + "/frame-7.actual.png\n")) << r.out;
    EXPECT_TRUE(contains(r.out, "difference image: " + evidence + "/frame-7.diff.png\n")) << r.out;

    const skeln::Image written = skeln::readImage(evidence + "/frame-7.actual.png");
    // With tolerance 0, the written copy must equal the actual image exactly, so the evidence
    // keeps what was rendered.
    EXPECT_TRUE(skeln::compareImages(actual, written, 0).matches());
    const skeln::Image diff = skeln::readImage(evidence + "/frame-7.diff.png");
    ASSERT_EQ(diff.width, 4);
    ASSERT_EQ(diff.height, 3);
    // The difference image is fully opaque. The changed pixel at (1, 1) shows as red above 128
    // with no green, and every other pixel is a grey darker than 128.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            const PF_Pixel& p = diff.at(x, y);
            EXPECT_EQ(p.alpha, 255);
            if (x == 1 && y == 1) {
                EXPECT_GT(p.red, 128);
                EXPECT_EQ(p.green, 0);
            } else {
                EXPECT_EQ(p.red, p.green) << "grey where the images agree";
                EXPECT_LT(p.red, 128);
            }
        }

    // A chosen name; images of other sizes leave only the actual one.
    skeln::Image other = base();
    // The width is cut to 2 and the pixels to 2 x 3 = 6, so the image stays a consistent 2x3
    // image.
    other.width = 2;
    other.pixels.resize(6);
    skeln::writeImage(dir.file("small.png"), other);
    const Result s = run(dir, {dir.file("expected.png"), dir.file("small.png"), "--evidence", evidence, "--name", "tiny"});
    EXPECT_EQ(s.exit, 1);
    EXPECT_TRUE(contains(s.out, "actual image: " + evidence + "/tiny.actual.png\n")) << s.out;
    EXPECT_FALSE(contains(s.out, "difference image")) << s.out;
    // If the file cannot be opened, good() is false, which shows that no difference image was
    // written for images of different sizes.
    std::ifstream diffFile(evidence + "/tiny.diff.png");
    EXPECT_FALSE(diffFile.good());
}

// Unreadable input and bad usage end with exit code 2, a message on stderr and nothing on stdout;
// passing dir.path hands the tool a directory where an image is expected.
TEST(CompareTool, UnreadableInputAndBadArguments) {
    TempDir dir;
    skeln::writeImage(dir.file("good.png"), base());
    std::ofstream(dir.file("text.png")) << "not an image";
    const std::string good = dir.file("good.png");
    const struct {
        std::vector<std::string> args;
        const char* text;
    } cases[] = {
        {{good, dir.file("missing.png")}, "missing.png: cannot read the image"},
        {{dir.file("text.png"), good}, "not a readable PNG image"},
        {{dir.path, good}, "cannot read the image"},
        {{good}, "expected two images"},
        {{good, good, good}, "expected two images"},
        {{good, good, "--tolerance", "x"}, "--tolerance expects a whole number from 0 to 255, got \"x\""},
        {{good, good, "--tolerance", "256"}, "--tolerance expects"},
        {{good, good, "--tolerance", "-1"}, "--tolerance expects"},
        {{good, good, "--tolerance"}, "--tolerance needs a value"},
        {{good, good, "--name", "../up"}, "--name expects a plain file name"},
        {{good, good, "--fast"}, "unknown option --fast"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Result r = run(dir, c.args);
        EXPECT_EQ(r.exit, 2);
        EXPECT_TRUE(contains(r.err, c.text)) << r.err;
        EXPECT_EQ(r.out, "");
    }
    // --help is the one argument list here that exits with 0, and it prints the usage on stdout.
    const Result help = run(dir, {"--help"});
    EXPECT_EQ(help.exit, 0);
    EXPECT_TRUE(contains(help.out, "usage: skeln-compare")) << help.out;
}
