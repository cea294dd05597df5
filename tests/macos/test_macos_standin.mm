// The platform stand-in itself: pixel formats honour their attribute lists.
#include <vector>

#include <gtest/gtest.h>

#include "MacTestSupport.h"

TEST(MacStandIn, PixelFormatsHonourTheirAttributeLists) {
    struct Case {
        const char* label;
        std::vector<NSOpenGLPixelFormatAttribute> attributes;
        bool made;
        bool core;
        int depthAtLeast, stencilAtLeast, alphaAtLeast;
        bool noDepthOrStencil;
    };
    const Case cases[] = {
        {"3.2 core, no depth or stencil",
         {NSOpenGLPFAClosestPolicy, NSOpenGLPFANoRecovery, NSOpenGLPFAAlphaSize, 0, NSOpenGLPFAColorSize, 24,
          NSOpenGLPFAStencilSize, 0, NSOpenGLPFADepthSize, 0, NSOpenGLPFAOpenGLProfile, NSOpenGLProfileVersion3_2Core, 0},
         true, true, 0, 0, 0, true},
        {"legacy profile with depth, stencil and alpha",
         {NSOpenGLPFADepthSize, 24, NSOpenGLPFAStencilSize, 8, NSOpenGLPFAAlphaSize, 8, 0},
         true, false, 24, 8, 8, false},
        {"unknown attribute", {NSOpenGLPFAColorSize, 24, 9999, 0}, false, false, 0, 0, 0, false},
        {"unknown profile", {NSOpenGLPFAOpenGLProfile, 0x2100, 0}, false, false, 0, 0, 0, false},
        {"depth beyond every configuration", {NSOpenGLPFADepthSize, 64, 0}, false, false, 0, 0, 0, false},
    };
    mactest::Pool pool;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        NSOpenGLPixelFormat* format = [[NSOpenGLPixelFormat alloc] initWithAttributes:c.attributes.data()];
        NSOpenGLContext* context = [[NSOpenGLContext alloc] initWithFormat:format shareContext:nil];
        [format release];
        ASSERT_EQ(context != nil, c.made);
        if (!context) continue;
        const mac_standin::ContextDescription made = mac_standin::describe([context CGLContextObj]);
        EXPECT_EQ(made.core, c.core);
        EXPECT_GE(made.depthBits, c.depthAtLeast);
        EXPECT_GE(made.stencilBits, c.stencilAtLeast);
        EXPECT_GE(made.alphaBits, c.alphaAtLeast);
        if (c.noDepthOrStencil) {
            EXPECT_EQ(made.depthBits, 0);
            EXPECT_EQ(made.stencilBits, 0);
        }
        [context release];
    }
}
