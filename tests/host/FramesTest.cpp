// Fill, copy, rectangle transfer and the world suite, with padded row strides.
#include <algorithm>
#include <cstring>

#include "HostFixture.h"

namespace {

using skeln::Frame;

// Marks each pixel with its own coordinates (red = x, green = y) under an opaque alpha and a blue
// of 9, so a check after a copy or transfer can tell which source pixel landed where.
void paint(Frame& f) {
    for (int y = 0; y < f.def.height; ++y)
        for (int x = 0; x < f.def.width; ++x) f.pixel8(x, y) = {255, A_u_char(x), A_u_char(y), 9};
}

// True only if every byte past the pixels of each row, from width times pixel size up to rowbytes,
// is still zero; the tests rely on that padding starting at zero.
bool paddingUntouched(Frame& f) {
    for (int y = 0; y < f.def.height; ++y)
        for (int b = f.def.width * f.pixelSize(); b < f.def.rowbytes; ++b)
            if (f.row(y)[b] != 0) return false;
    return true;
}

}  // namespace

// Each format is checked with its pixel size: 4, 8 and 16 bytes for ARGB32, ARGB64 and ARGB128.
TEST_F(HostTest, FillClearsOrPaintsARectangleInEveryFormat) {
    struct Case {
        PF_PixelFormat format;
        int size;
    };
    for (const Case c : {Case{PF_PixelFormat_ARGB32, 4}, Case{PF_PixelFormat_ARGB64, 8}, Case{PF_PixelFormat_ARGB128, 16}}) {
        SCOPED_TRACE(c.format);
        // Twelve extra bytes per row make rowbytes differ from the pixel width, e.g. 7 * 4 + 12 =
        // 40 for ARGB32, so a fill that treats the frame as one solid block would write into the
        // padding.
        auto f = Frame::make(7, 5, c.format, 12);
        EXPECT_EQ(f->pixelSize(), c.size);
        EXPECT_EQ(f->def.rowbytes, 7 * c.size + 12);
        std::memset(f->def.data, 0xAB, 7 * c.size);  // first row dirty
        // Only the pixel bytes of each row are dirtied, not the padding, so a row skipped by the
        // clear shows up as 0xAB and a write past the pixels shows up in paddingUntouched.
        for (int y = 0; y < 5; ++y) std::memset(f->row(y), 0xAB, 7 * c.size);
        // A null colour and a null rectangle clear the whole frame to zero.
        ASSERT_EQ(in().utils->fill(ref(), nullptr, nullptr, &f->def), 0);
        for (int y = 0; y < 5; ++y)
            for (int b = 0; b < 7 * c.size; ++b) ASSERT_EQ(f->row(y)[b], 0);

        const PF_Pixel red{255, 255, 0, 0};
        // The rectangle is left, top, right, bottom; clipped to the 7 x 5 frame it covers x 5..6
        // and y 3..4, four pixels in all.
        const PF_Rect rect{5, 3, 20, 20};  // clipped to the frame
        ASSERT_EQ(in().utils->fill(ref(), &red, &rect, &f->def), 0);
        for (int y = 0; y < 5; ++y)
            for (int x = 0; x < 7; ++x) {
                const bool inside = x >= 5 && y >= 3;
                const uint8_t* px = f->row(y) + x * c.size;
                // An 8-bit pixel is laid out alpha, red, green, blue, so the bytes checked are
                // alpha and red (255 inside) and green (always 0).
                if (c.format == PF_PixelFormat_ARGB32) {
                    EXPECT_EQ(px[0], inside ? 255 : 0);
                    EXPECT_EQ(px[1], inside ? 255 : 0);
                    EXPECT_EQ(px[2], 0);
                } else if (c.format == PF_PixelFormat_ARGB64) {
                    const auto* p = reinterpret_cast<const PF_Pixel16*>(px);
                    // The 8-bit colour's 255 is expected as PF_MAX_CHAN16 in 16-bit frames and as
                    // 1.0 in float frames.
                    EXPECT_EQ(p->alpha, inside ? PF_MAX_CHAN16 : 0);
                    EXPECT_EQ(p->red, inside ? PF_MAX_CHAN16 : 0);
                } else {
                    const auto* p = reinterpret_cast<const PF_PixelFloat*>(px);
                    EXPECT_EQ(p->alpha, inside ? 1.0f : 0.0f);
                    EXPECT_EQ(p->green, 0.0f);
                }
            }
        EXPECT_TRUE(paddingUntouched(*f));
    }
}

// A frame of a megabyte or more is filled by several threads in pieces; the last
// piece is a partial one, and a padded frame is filled row by row.
TEST_F(HostTest, FillOfABigFrameReachesEveryByte) {
    struct Case {
        int extraRowBytes;
        PF_Pixel colour;
    };
    for (const Case c : {Case{0, {0, 0, 0, 0}}, Case{12, {0, 0, 0, 0}}, Case{0, {7, 7, 7, 7}},
                         Case{0, {255, 10, 20, 30}}}) {
        SCOPED_TRACE(c.extraRowBytes);
        // 1001 * 301 * 4 = 1,204,004 bytes, just over a megabyte, with or without the 12 padding
        // bytes per row.
        auto f = Frame::make(1001, 301, PF_PixelFormat_ARGB32, c.extraRowBytes);
        // The padding is set to 0xAB as well, so the count below can show that the fill left it as
        // it was.
        std::fill(f->storage.begin(), f->storage.end(), uint8_t{0xAB});
        ASSERT_EQ(in().utils->fill(ref(), &c.colour, nullptr, &f->def), 0);
        // The expected bytes follow the ARGB32 layout, alpha first, repeating every 4 bytes.
        const uint8_t want[4] = {c.colour.alpha, c.colour.red, c.colour.green, c.colour.blue};
        size_t wrong = 0, paddingKept = 0;
        for (int y = 0; y < 301; ++y) {
            for (int b = 0; b < 1001 * 4; ++b) wrong += f->row(y)[b] != want[b % 4];
            for (int b = 1001 * 4; b < f->def.rowbytes; ++b) paddingKept += f->row(y)[b] == 0xAB;
        }
        EXPECT_EQ(wrong, 0u);
        // With 12 padding bytes this is 301 * 12 = 3612 untouched bytes; with none it is 0.
        EXPECT_EQ(paddingKept, 301u * c.extraRowBytes);
    }
}

TEST_F(HostTest, CopyCopiesWholeFramesAndRectanglesWithClipping) {
    // The source and destination have different padding (20 and 4 bytes), so a whole-frame copy
    // must go row by row to match.
    auto src = Frame::make(10, 6, PF_PixelFormat_ARGB32, 20);
    paint(*src);
    auto dst = Frame::make(10, 6, PF_PixelFormat_ARGB32, 4);
    ASSERT_EQ(in().utils->copy(ref(), &src->def, &dst->def, nullptr, nullptr), 0);
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x) ASSERT_EQ(std::memcmp(&dst->pixel8(x, y), &src->pixel8(x, y), 4), 0);
    EXPECT_TRUE(paddingUntouched(*dst));

    // A region of the source into the whole of a smaller frame (same size).
    auto part = Frame::make(3, 2, PF_PixelFormat_ARGB32, 8);
    // The region covers x 4..6 and y 2..3, exactly the 3 x 2 size of part, so part's pixel (x, y)
    // comes from source pixel (4 + x, 2 + y), whose red and green paint set to 4 + x and 2 + y.
    const PF_Rect region{4, 2, 7, 4};
    ASSERT_EQ(in().utils->copy(ref(), &src->def, &part->def, &region, nullptr), 0);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            EXPECT_EQ(part->pixel8(x, y).red, 4 + x);
            EXPECT_EQ(part->pixel8(x, y).green, 2 + y);
        }
    EXPECT_TRUE(paddingUntouched(*part));

    // A destination rectangle running off the frame is clipped.
    auto small = Frame::make(4, 4, PF_PixelFormat_ARGB32, 4);
    // The 3 x 3 source block is placed at (2, 2) in a 4 x 4 frame, so only its top-left 2 x 2
    // lands: (2, 2) gets source (0, 0) and (3, 3) gets source (1, 1), red 1, while (1, 1) keeps
    // its zero alpha.
    const PF_Rect from{0, 0, 3, 3}, to{2, 2, 5, 5};
    ASSERT_EQ(in().utils->copy(ref(), &src->def, &small->def, &from, &to), 0);
    EXPECT_EQ(small->pixel8(2, 2).alpha, 255);
    EXPECT_EQ(small->pixel8(3, 3).red, 1);
    EXPECT_EQ(small->pixel8(1, 1).alpha, 0);
    EXPECT_TRUE(paddingUntouched(*small));

    auto other = Frame::make(10, 6, PF_PixelFormat_ARGB64);
    // A destination of another pixel format and a null source are both refused with
    // PF_Err_BAD_CALLBACK_PARAM.
    EXPECT_EQ(in().utils->copy(ref(), &src->def, &other->def, nullptr, nullptr), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(in().utils->copy(ref(), nullptr, &other->def, nullptr, nullptr), PF_Err_BAD_CALLBACK_PARAM);
}

TEST_F(HostTest, TransferRectReplacesDestinationPixelsAndClips) {
    AEGP_SuiteHandler suites(in().pica_basicP);
    PF_EffectWorld temp{};
    ASSERT_EQ(suites.WorldSuite2()->PF_NewWorld(ref(), 4, 3, 1, PF_PixelFormat_ARGB32, &temp), 0);
    PF_PixelFormat format = 0;
    ASSERT_EQ(suites.WorldSuite2()->PF_GetPixelFormat(&temp, &format), 0);
    EXPECT_EQ(format, PF_PixelFormat_ARGB32);
    // Every pixel of the temporary world is transparent (alpha 0) with red 10, so the test can
    // tell whether it replaced the destination's pixels or was blended into them.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x)
            reinterpret_cast<PF_Pixel*>(static_cast<uint8_t*>(temp.data) + temp.rowbytes * y)[x] = {0, 10, 20, 30};

    auto out = Frame::make(8, 5, PF_PixelFormat_ARGB32, 12);
    paint(*out);
    PF_CompositeMode mode{};
    mode.opacity = 255;
    const PF_Rect whole{0, 0, 4, 3};
    // The 4 x 3 source is placed at (6, 3) in an 8 x 5 frame, so only x 6..7 and y 3..4 receive
    // pixels and the rest is clipped.
    ASSERT_EQ(suites.WorldTransformSuite1()->transfer_rect(ref(), 1, 0, 0, &whole, &temp, &mode, nullptr, 6, 3,
                                                          &out->def),
              0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 8; ++x) {
            const bool inside = x >= 6 && y >= 3;
            // Transparent source pixels replace the destination's; nothing is blended.
            EXPECT_EQ(out->pixel8(x, y).alpha, inside ? 0 : 255) << x << "," << y;
            EXPECT_EQ(out->pixel8(x, y).red, inside ? 10 : x);
        }
    EXPECT_TRUE(paddingUntouched(*out));

    mode.opacity = 128;
    // An opacity of 128 is refused with PF_Err_BAD_CALLBACK_PARAM, whereas the opacity of 255
    // above was accepted.
    EXPECT_EQ(suites.WorldTransformSuite1()->transfer_rect(ref(), 1, 0, 0, &whole, &temp, &mode, nullptr, 0, 0,
                                                          &out->def),
              PF_Err_BAD_CALLBACK_PARAM);
    ASSERT_EQ(suites.WorldSuite2()->PF_DisposeWorld(ref(), &temp), 0);
    // Disposing a world also clears its data pointer.
    EXPECT_EQ(temp.data, nullptr);
}

TEST_F(HostTest, WorldSuiteMakesFramesInTheThreeFormats) {
    AEGP_SuiteHandler suites(in().pica_basicP);
    for (PF_PixelFormat format : {PF_PixelFormat_ARGB32, PF_PixelFormat_ARGB64, PF_PixelFormat_ARGB128}) {
        PF_EffectWorld world{};
        ASSERT_EQ(suites.WorldSuite2()->PF_NewWorld(ref(), 5, 2, 1, format, &world), 0);
        EXPECT_EQ(world.width, 5);
        EXPECT_EQ(world.height, 2);
        EXPECT_EQ(world.pixel_format, format);
        // A 1 x 1 frame gives the pixel size of the format; the world's rows may be longer than
        // its pixels but never shorter.
        EXPECT_GE(world.rowbytes, 5 * skeln::Frame::make(1, 1, format)->pixelSize());
        ASSERT_EQ(suites.WorldSuite2()->PF_DisposeWorld(ref(), &world), 0);
    }
    PF_EffectWorld bad{};
    EXPECT_EQ(suites.WorldSuite2()->PF_NewWorld(ref(), 5, 2, 1, PF_PixelFormat_INVALID, &bad), PF_Err_BAD_CALLBACK_PARAM);
    EXPECT_EQ(suites.WorldSuite2()->PF_NewWorld(ref(), -1, 2, 1, PF_PixelFormat_ARGB32, &bad), PF_Err_BAD_CALLBACK_PARAM);
    // A world the suite never made cannot be disposed.
    PF_EffectWorld foreign = {};
    EXPECT_EQ(suites.WorldSuite2()->PF_DisposeWorld(ref(), &foreign), PF_Err_BAD_CALLBACK_PARAM);
}

TEST_F(HostTest, HandlesLockUnlockAndKnowTheirSize) {
    AEGP_SuiteHandler suites(in().pica_basicP);
    const PF_HandleSuite2* hs = suites.HandleSuite2();
    PF_Handle h = hs->host_new_handle(100);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(hs->host_get_handle_size(h), 100u);
    auto* p = static_cast<uint8_t*>(hs->host_lock_handle(h));
    ASSERT_NE(p, nullptr);
    // A handle points to its block's pointer, so locking yields *h.
    EXPECT_EQ(p, *h);
    std::memset(p, 1, 100);
    hs->host_unlock_handle(h);
    hs->host_dispose_handle(h);
    EXPECT_EQ(hs->host_lock_handle(h), nullptr) << "a disposed handle is not followed";
    in().utils->host_dispose_handle(nullptr);  // harmless
}

// A render into a frame kept from an earlier render: the earlier pixels never
// show through, whether the plug-in's fill succeeds, fails, or is never reached.
TEST_F(HostTest, KeptOutputFrameNeverShowsTheLastFrame) {
    host->loadSceneJson(nlohmann::json::parse(R"({"width": 40, "height": 30,
        "masks": [{"id": 1, "closed": false, "vertices": [{"x": 2, "y": 3}, {"x": 37, "y": 25}]}],
        "params": {"Mask": 1, "Width Start": 6, "Width End": 2, "FXAA": 0}})"));
    host->start();
    skeln::RenderOptions options;
    options.extraRowBytes = 12;
    std::unique_ptr<Frame> fresh;
    ASSERT_EQ(host->render(fresh, options), 0);
    const std::vector<uint8_t> clean = fresh->storage;
    // The first render must draw something, or a cleared frame could pass for a drawn one in the
    // cases below.
    ASSERT_TRUE(std::any_of(clean.begin(), clean.end(), [](uint8_t b) { return b != 0; }));

    struct Case {
        const char* name;
        skeln::FaultPlan plan;
        bool drawn;  // the render succeeds with the stroke; else it fails with a clear frame
    };
    // fillFails makes the plug-in's fill call fail with PF_Err_INTERNAL_STRUCT_DAMAGED; noSuites
    // withholds the basic suite, so, going by the case names, the fill is never reached.
    skeln::FaultPlan fillFails, noSuites;
    fillFails.callFaults.push_back({"fill", 1, PF_Err_INTERNAL_STRUCT_DAMAGED});
    noSuites.noBasicSuite = true;
    // A failed fill fails the render: the plug-in cannot know the frame is clear.
    for (const Case& c : {Case{"fill clears", {}, true}, Case{"fill fails", fillFails, false},
                          Case{"no fill reached", noSuites, false}}) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Frame> out;
        // A render without faults first yields an output frame that the faulty render below then
        // reuses.
        host->setFaults({});
        ASSERT_EQ(host->render(out, options), 0);
        const uint8_t* before = out->storage.data();
        // Every byte, padding included, is set to 0xAB to stand for the last frame's pixels.
        std::fill(out->storage.begin(), out->storage.end(), uint8_t{0xAB});  // the last frame
        host->setFaults(c.plan);
        const PF_Err err = host->render(out, options);
        // The faults apply to one render only, so the next case starts without them.
        host->setFaults({});
        ASSERT_EQ(out->storage.data(), before) << "the frame's memory is kept";
        if (c.drawn) {
            EXPECT_EQ(err, 0);
            // The frame must match the clean render byte for byte, padding included, so no 0xAB
            // survives.
            EXPECT_TRUE(out->storage == clean);
        } else {
            EXPECT_NE(err, 0);
            // On failure every byte must be zero: the kept pixels are cleared even though the
            // plug-in never painted.
            EXPECT_TRUE(std::all_of(out->storage.begin(), out->storage.end(), [](uint8_t b) { return b == 0; }));
        }
    }
}

// A plug-in's opaque-black fill of a frame kept from the last render: the kept pixels
// are cleared first, and the fill still paints every pixel opaque black.
TEST(KeptOutputFrame, OpaqueBlackFillLeavesItOpaqueBlack) {
    skeln::Host host(SKELN_FAILING_PLUGIN);  // its frame 5 is one fill of the output, opaque black
    host.loadSceneJson(nlohmann::json::parse(R"({"width": 40, "height": 30,
        "masks": [{"id": 1, "closed": false, "vertices": [{"x": 2, "y": 3}, {"x": 37, "y": 25}]}],
        "params": {"Mask": 1, "Width Start": 6, "Width End": 2, "FXAA": 0}})"));
    host.start();
    skeln::RenderOptions options;
    options.extraRowBytes = 12;
    // Render 0 draws the stroke, leaving non-zero pixels in the frame that render 5 then reuses.
    options.timeValue = 0;
    std::unique_ptr<Frame> out;
    ASSERT_EQ(host.render(out, options), 0);
    ASSERT_TRUE(std::any_of(out->storage.begin(), out->storage.end(), [](uint8_t b) { return b != 0; }));
    const uint8_t* kept = out->storage.data();

    options.timeValue = 5;
    ASSERT_EQ(host.render(out, options), 0);
    ASSERT_EQ(out->storage.data(), kept) << "the frame's memory is kept";
    size_t wrong = 0;
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            const PF_Pixel& p = out->pixel8(x, y);
            // Counts each pixel that is not opaque black, alpha 255 with zero colour.
            wrong += !(p.alpha == 255 && p.red == 0 && p.green == 0 && p.blue == 0);
        }
        // Padding bytes that are not zero are counted as wrong as well.
        for (int b = 40 * 4; b < out->def.rowbytes; ++b) wrong += out->row(y)[b] != 0;
    }
    EXPECT_EQ(wrong, 0u);
}
