// The Windows plug-in in the Windows host: its property list comes from the library's
// resource, and the bundled examples render, with and without the smoothing pass.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Host.h"
#include "PropertyList.h"

namespace {

const std::string kPlugin = SKELN_PLUGIN_PATH;
const std::string kExamples = std::string(SKELN_SOURCE_DIR) + "/examples/";

}  // namespace

TEST(WindowsPropertyList, ResourceHoldsTheExactBytes) {
    const std::vector<uint8_t> bytes = skeln::readPropertyListResource(kPlugin);
    EXPECT_EQ(bytes.size(), 282u);
    EXPECT_EQ(bytes, skeln::buildPropertyList(0x8001u));
    const skeln::PluginProperties p = skeln::readPluginProperties(kPlugin);
    EXPECT_EQ(p.entryPoint, "EntryPointFunc");
    EXPECT_EQ(p.version, 0x8001u);
    EXPECT_EQ(p.name, "Skeln Stroke");
}

TEST(WindowsPropertyList, LibraryWithoutOneIsAClearError) {
    EXPECT_THROW(skeln::readPluginProperties(std::string(SKELN_SOURCE_DIR) + "/no-such-library.aex"),
                 skeln::HostError);
}

struct WindowsRender : testing::TestWithParam<const char*> {};

TEST_P(WindowsRender, ExampleRendersWithAndWithoutSmoothing) {
    for (int fxaa : {0, 60}) {
        SCOPED_TRACE(fxaa);
        skeln::Host host(kPlugin);
        host.loadSceneFile(kExamples + GetParam() + ".json");
        host.start();
        host.setParam("FXAA", fxaa);
        std::unique_ptr<skeln::Frame> out;
        EXPECT_EQ(host.render(out), 0);
        ASSERT_TRUE(out);
        const skeln::LeakReport leaks = host.checkLeaks();
        EXPECT_TRUE(leaks.empty()) << leaks.describe();
    }
}

INSTANTIATE_TEST_SUITE_P(Examples, WindowsRender,
                         testing::Values("basic", "feathers", "gradient-loop", "taper", "travel", "travelling",
                                         "trim-wrap"),
                         [](const testing::TestParamInfo<const char*>& param) {
                             std::string name = param.param;
                             for (char& c : name)
                                 if (c == '-') c = '_';
                             return name;
                         });
