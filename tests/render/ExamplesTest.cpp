// Every bundled example renders as a user would get it: a sensible stroke image in
// each frame tried, the frames of an animated one differing, and the first frame
// matching its reviewed image.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Host.h"
#include "ImageCheck.h"
#include "Scene.h"

namespace {

const std::string kExamples = std::string(SKELN_SOURCE_DIR) + "/examples/";
const std::string kGoldenDir = std::string(SKELN_SOURCE_DIR) + "/tests/render/golden/examples/";

std::vector<std::string> exampleNames() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(kExamples))
        if (entry.path().extension() == ".json") names.push_back(entry.path().stem().string());
    std::sort(names.begin(), names.end());
    return names;
}

bool animated(skeln::Host& host) {
    for (const skeln::ParamState& p : host.params())
        if (!p.keys.empty()) return true;
    for (const skeln::Mask& m : host.masks())
        if (!m.keys.empty()) return true;
    return false;
}

struct Example : testing::TestWithParam<std::string> {};

TEST_P(Example, RendersASensibleStroke) {
    const std::string name = GetParam();
    skeln::Host host(SKELN_PLUGIN_PATH);
    host.loadSceneFile(kExamples + name + ".json");
    host.start();

    // The scene's own time first; an animated example also at later times.
    std::vector<double> times = {-1};
    if (animated(host)) times.insert(times.end(), {0.5, 1.0, 1.5});
    std::vector<skeln::Image> frames;
    for (double t : times) {
        SCOPED_TRACE(testing::Message() << "time " << t);
        skeln::RenderOptions options;
        options.timeSeconds = t;
        std::unique_ptr<skeln::Frame> out;
        ASSERT_EQ(host.render(out, options), PF_Err_NONE);
        frames.push_back(skeln::imageOf(out->def));
        EXPECT_TRUE(imagecheck::sensibleStroke(frames.back(), host.width(), host.height()));
    }
    if (frames.size() > 1) {
        EXPECT_FALSE(skeln::compareImages(frames.front(), frames.back(), 0).matches()) << "the example animates";
    }
    const skeln::LeakReport leaks = host.checkLeaks();
    EXPECT_TRUE(leaks.empty()) << leaks.describe();

    const std::string golden = kGoldenDir + name + ".png";
    if (std::getenv("SKELN_UPDATE_GOLDEN")) {
        std::filesystem::create_directories(kGoldenDir);
        skeln::writeImage(golden, frames.front());
    } else {
        // Every example has its reviewed image: a missing one is a failure, not a skip.
        ASSERT_TRUE(std::filesystem::is_regular_file(golden))
            << "no reviewed image " << golden << " (render it with SKELN_UPDATE_GOLDEN=1, review it, add it)";
        EXPECT_TRUE(imagecheck::matchesImage(golden, frames.front(), "example-" + name));
    }
}

INSTANTIATE_TEST_SUITE_P(Bundled, Example, testing::ValuesIn(exampleNames()),
                         [](const testing::TestParamInfo<std::string>& param) {
                             std::string n = param.param;
                             for (char& c : n)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return n;
                         });

}  // namespace
