// Loading the plug-in, one host per process, the output frame of a render, and
// renders on several threads at once.
#include <filesystem>
#include <fstream>
#include <thread>

#include "HostFixture.h"

namespace fs = std::filesystem;

// Each attempt leaves out one piece: first the property list, then the library, then the entry
// point. Each must throw HostError naming the cause, and a real host must still be constructible
// afterwards.
TEST(HostLoad, ClearErrorsWhenThePluginCannotBeLoaded) {
    const fs::path dir = fs::path(::testing::TempDir()) / "skeln_load";
    fs::create_directories(dir);
    // No property list beside the library.
    try {
        // Nothing.so has neither a property list nor a library, so the test only checks that the
        // message contains the name.
        skeln::Host host((dir / "Nothing.so").string());
        FAIL() << "loaded";
    } catch (const skeln::HostError& e) {
        EXPECT_NE(std::string(e.what()).find("Nothing"), std::string::npos) << e.what();
    }
    // A property list, but no library.
    const fs::path plugin(SKELN_PLUGIN_PATH);
    // Copying the real plug-in's property list beside the missing library passes the property-list
    // step, so the error comes from opening the library and carries the system's reason.
    fs::copy_file(skeln::propertyListPathFor(plugin.string()), skeln::propertyListPathFor((dir / "Gone.so").string()),
                  fs::copy_options::overwrite_existing);
    try {
        skeln::Host host((dir / "Gone.so").string());
        FAIL() << "loaded";
    } catch (const skeln::HostError& e) {
        EXPECT_EQ(std::string(e.what()), (dir / "Gone.so").string() + ": cannot open the plug-in library: No such file or directory");
    }
    // A library that is not a plug-in: its entry point is missing.
    const fs::path fake = dir / "libfake.so";
    fs::copy_file(skeln::propertyListPathFor(plugin.string()), skeln::propertyListPathFor(fake.string()),
                  fs::copy_options::overwrite_existing);
    // libz opens as a shared library but has no "EntryPointFunc" symbol. The path follows the
    // Linux x86_64 multiarch layout.
    fs::copy_file("/lib/x86_64-linux-gnu/libz.so.1", fake, fs::copy_options::overwrite_existing);
    try {
        skeln::Host host(fake.string());
        FAIL() << "loaded";
    } catch (const skeln::HostError& e) {
        EXPECT_NE(std::string(e.what()).find("no entry point \"EntryPointFunc\""), std::string::npos) << e.what();
    }
    // After all these failures a host can still be made.
    skeln::Host host(SKELN_PLUGIN_PATH);
    EXPECT_EQ(host.properties().entryPoint, "EntryPointFunc");
}

// The fixture already holds a host, so a second construction throws, and the first host still
// starts afterwards.
TEST_F(HostTest, OnlyOneHostAtATime) {
    EXPECT_THROW(skeln::Host second(SKELN_PLUGIN_PATH), skeln::HostError);
    EXPECT_NO_THROW(host->start());
}

TEST_F(HostTest, RenderMakesTheOutputFrameAtTheDownsampledSize) {
    host->loadSceneJson(nlohmann::json::parse(R"({"width": 101, "height": 51, "downsample": [1, 2],
        "time": {"value": 10, "step": 2, "scale": 30}})"));
    host->start();
    struct Case {
        int num, den, extra;
        PF_PixelFormat format;
        int width, height;
    };
    for (const Case c : {Case{0, 0, 0, PF_PixelFormat_ARGB32, 51, 26}, Case{1, 1, 12, PF_PixelFormat_ARGB32, 101, 51},
                         Case{2, 3, 4, PF_PixelFormat_ARGB64, 68, 34}, Case{1, 4, 0, PF_PixelFormat_ARGB128, 26, 13}}) {
        skeln::RenderOptions options;
        options.downsampleNum = c.num;
        options.downsampleDen = c.den;
        options.extraRowBytes = c.extra;
        options.format = c.format;
        std::unique_ptr<skeln::Frame> out;
        ASSERT_EQ(host->render(out, options), 0);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->def.width, c.width);
        EXPECT_EQ(out->def.height, c.height);
        // Each row holds the pixels and then extraRowBytes of padding, whatever the pixel format.
        EXPECT_EQ(out->def.rowbytes, c.width * out->pixelSize() + c.extra);
        EXPECT_EQ(out->def.pixel_format, c.format);
    }
    // 3/2 would enlarge the frame, and render refuses that by throwing rather than by returning an
    // error code.
    skeln::RenderOptions bad;
    bad.downsampleNum = 3;
    bad.downsampleDen = 2;
    std::unique_ptr<skeln::Frame> out;
    EXPECT_THROW(host->render(out, bad), skeln::HostError);
}

// Six threads render ten frames each on one host, each at its own time (t × 10 + f covers 0 to 59
// once) with 1 to 3 iteration threads. The counter is atomic because the threads update it
// concurrently.
TEST_F(HostTest, RendersRunConcurrently) {
    host->start();
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int f = 0; f < 10; ++f) {
                skeln::RenderOptions options;
                options.timeValue = t * 10 + f;
                options.iterationThreads = 1 + t % 3;
                std::unique_ptr<skeln::Frame> out;
                if (host->render(out, options) != 0 || !out) ++failures;
            }
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST_F(HostTest, CommandsInTheHostsOrder) {
    std::string text;
    EXPECT_EQ(host->about(&text), 0);
    EXPECT_EQ(host->globalSetup(), 0);
    EXPECT_EQ(host->paramsSetup(), 0);
    EXPECT_EQ(host->updateParamsUI(), 0);
    EXPECT_EQ(host->userChangedParam(1), 0);
    EXPECT_EQ(host->globalSetdown(), 0);
}

// These commands throw until paramsSetup succeeds. An injected add_param failure makes paramsSetup
// return out-of-memory and leaves the parameters still not set up. With the faults cleared, the
// setup can be retried.
TEST_F(HostTest, CommandsThatReadParametersNeedAParameterSetUpFirst) {
    std::unique_ptr<skeln::Frame> out;
    EXPECT_THROW(host->render(out), skeln::HostError);
    EXPECT_THROW(host->updateParamsUI(), skeln::HostError);
    EXPECT_THROW(host->userChangedParam(21), skeln::HostError);
    skeln::FaultPlan plan;
    plan.callFaults.push_back({"add_param", 3, PF_Err_OUT_OF_MEMORY});
    host->setFaults(plan);
    EXPECT_EQ(host->paramsSetup(), PF_Err_OUT_OF_MEMORY);
    EXPECT_THROW(host->render(out), skeln::HostError);
    host->setFaults({});
    EXPECT_EQ(host->paramsSetup(), 0);
    EXPECT_EQ(host->render(out), 0);
}
