// The Windows context code under wine's WGL: hidden windows and their classes, legacy
// and shared 3.3 contexts, failures and teardown.
#include <windows.h>

#include <gtest/gtest.h>

#include <glbinding/gl/gl.h>

#include <atomic>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "GL_base.h"
#include "GL_base_win.h"

using namespace AESDK_OpenGL;

namespace {

// Drops what is written to it; it keeps no state, so threads may write to it at once.
struct discardBuffer : std::streambuf {
    // No put area is ever set, so every character comes here. Returning not_eof keeps the stream
    // good even when eof itself is written.
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
};

// Keeps the context reports off the test output. Swapping std::cout's buffer is not
// thread-safe, and swaps ending out of order would leave std::cout on a buffer that is
// gone by exit, when std::cout is flushed: only one thread may quieten it at a time.
class quietCout {
public:
    // Installs the shared discard buffer and keeps whatever buffer was there before, which the
    // destructor puts back.
    quietCout() : previous(std::cout.rdbuf(&discard)) {}
    ~quietCout() { std::cout.rdbuf(previous); }

private:
    // A single object shared by every quietCout, so it outlives each one's restore.
    static inline discardBuffer discard;
    std::streambuf* previous;
};

void start(AESDK_OpenGL_EffectCommonData& data, const AESDK_OpenGL_EffectCommonData* share) {
    quietCout quiet;
    // If Startup throws, quiet's destructor still restores std::cout while the exception passes
    // on.
    AESDK_OpenGL_Startup(data, share);
}

// The process's global context, made as global set-up makes it.
AESDK_OpenGL_EffectCommonData& commonData() {
    // The lambda runs once, under C++'s thread-safe static initialisation. The object is never
    // deleted, so it lasts past static destruction.
    static AESDK_OpenGL_EffectCommonData* data = [] {
        auto* d = new AESDK_OpenGL_EffectCommonData();
        // Puts back whatever context the calling test had current, which is the behaviour the
        // ContextSwitch test checks.
        SaveRestoreOGLContext keep;
        start(*d, nullptr);
        return d;
    }();
    return *data;
}

bool classRegistered(const std::string& name) {
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof(wc);
    // Nonzero only if a class of that name is registered for this module's instance.
    return GetClassInfoExA(GetModuleHandleA(nullptr), name.c_str(), &wc) != 0;
}

int threadWindowCount() {
    int count = 0;
    // Counts the top-level windows owned by the calling thread. The capture-less lambda becomes
    // the callback, and the counter travels through the LPARAM.
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND, LPARAM counter) -> BOOL {
            ++*reinterpret_cast<int*>(counter);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&count));
    return count;
}

int contextVersion() {
    gl::GLint major = 0, minor = 0;
    gl::glGetIntegerv(gl::GL_MAJOR_VERSION, &major);
    gl::glGetIntegerv(gl::GL_MINOR_VERSION, &minor);
    // For example, 3.3 gives 33.
    return major * 10 + minor;
}

// A texture made in the global context, to tell shared contexts from others.
gl::GLuint commonTexture() {
    // Made once, in the global context. glGenTextures only reserves a name, and binding it is what
    // makes it a texture, so glIsTexture becomes true in sharing contexts.
    static gl::GLuint texture = [] {
        SaveRestoreOGLContext keep;
        commonData().SetPluginContext();
        gl::GLuint name = 0;
        gl::glGenTextures(1, &name);
        gl::glBindTexture(gl::GL_TEXTURE_2D, name);
        gl::glBindTexture(gl::GL_TEXTURE_2D, 0);
        // Makes sure the texture exists before any other context looks for it.
        gl::glFinish();
        return name;
    }();
    return texture;
}

// Stands in for the driver's extension list and leaves out WGL_ARB_create_context.
const char* WINAPI extensionsWithoutCreateContext(HDC) { return "WGL_ARB_extensions_string WGL_ARB_pixel_format"; }

// Puts the driver's extension list back and reloads the stored entry point.
struct fakeExtensions {
    fakeExtensions() { systemCalls().getExtensionsString = extensionsWithoutCreateContext; }
    ~fakeExtensions() {
        systemCalls().getExtensionsString = nullptr;
        // A throwaway start against the real list. Its window and class go when reload leaves
        // scope.
        AESDK_OpenGL_EffectCommonData reload;
        start(reload, nullptr);
    }
};

}  // namespace

// Expects number 0, so it holds only while no start has run yet in the process, which means this
// test runs before everything that calls commonData.
TEST(FirstHolder, GetsTandrelZeroAndTheNextOne) {
    AESDK_OpenGL_EffectCommonData common;
    start(common, nullptr);
    EXPECT_EQ(common.windowClassName, "Tandrel0");
    AESDK_OpenGL_EffectRenderData render;
    start(render, &common);
    EXPECT_EQ(render.windowClassName, "Tandrel1");
}

TEST(HiddenWindow, ClassNamesFollowTheOrderOfCreation) {
    AESDK_OpenGL_EffectCommonData& common = commonData();
    // Each start takes the next number, so the three holders take next, next + 1 and next + 2.
    const int32_t next = nextHiddenWindowNumber();
    std::vector<std::unique_ptr<AESDK_OpenGL_EffectRenderData>> holders;
    for (int i = 0; i < 3; ++i) {
        holders.push_back(std::make_unique<AESDK_OpenGL_EffectRenderData>());
        start(*holders.back(), &common);
        EXPECT_EQ(holders.back()->windowClassName, "Tandrel" + std::to_string(next + i));
        EXPECT_TRUE(classRegistered(holders.back()->windowClassName));
    }
    // Leaves no context current for the tests that follow. The holders themselves are destroyed
    // after this line.
    wglMakeCurrent(nullptr, nullptr);
}

TEST(HiddenWindow, TwoThreadsStartingAtOnceGetTwoNamesAndSharedContexts) {
    const gl::GLuint texture = commonTexture();
    const int32_t next = nextHiddenWindowNumber();
    struct outcome {
        std::string name;
        int version = 0;
        bool seesCommonTexture = false;
    };
    outcome results[2];
    std::atomic<int> ready{0};
    auto work = [&](outcome& out) {
        AESDK_OpenGL_EffectRenderData render;
        // A two-thread barrier: each thread builds its holder and then spins until both are ready,
        // so the two startups overlap.
        ++ready;
        while (ready.load() < 2) std::this_thread::yield();
        // Calls Startup directly because only one thread may quieten std::cout at a time.
        AESDK_OpenGL_Startup(render, &commonData());  // quietened by the test's thread
        out.name = render.windowClassName;
        out.version = contextVersion();
        // Asks in the thread's own current context, so it is true only if that context shares with
        // the global one.
        out.seesCommonTexture = gl::glIsTexture(texture) == gl::GL_TRUE;
    };
    {
        quietCout quiet;
        std::thread a(work, std::ref(results[0])), b(work, std::ref(results[1]));
        a.join();
        b.join();
    }
    EXPECT_NE(results[0].name, results[1].name);
    for (const outcome& r : results) {
        // Skips the seven characters of "Tandrel", so "Tandrel12" gives 12.
        const int number = std::stoi(r.name.substr(7));
        EXPECT_EQ(r.name.substr(0, 7), "Tandrel");
        EXPECT_TRUE(number == next || number == next + 1) << r.name;
        EXPECT_GE(r.version, 33);
        EXPECT_TRUE(r.seesCommonTexture);
    }
}

TEST(HiddenWindow, ClassRecordWindowAndPixelFormatAreAsMade) {
    AESDK_OpenGL_EffectRenderData render;
    start(render, &commonData());

    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof(wc);
    ASSERT_TRUE(GetClassInfoExA(GetModuleHandleA(nullptr), render.windowClassName.c_str(), &wc));
    // Pins the structure size, so the field checks below read the layout they were written for.
    EXPECT_EQ(sizeof(WNDCLASSEXA), 80u);
    EXPECT_EQ(wc.style, 3u);
    EXPECT_EQ(wc.cbClsExtra, 0);
    EXPECT_EQ(wc.cbWndExtra, 0);
    EXPECT_EQ(wc.hIcon, nullptr);
    EXPECT_EQ(wc.lpszMenuName, nullptr);
    // The registered cursor and brush match the ones that smoke_dll's HiddenWindow registers.
    EXPECT_EQ(wc.hCursor, LoadCursorA(nullptr, MAKEINTRESOURCEA(32512)));
    EXPECT_EQ(wc.hbrBackground, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));

    HWND window = render.hiddenWindow;
    ASSERT_TRUE(IsWindow(window));
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_EQ(GetWindowLongPtrA(window, GWL_EXSTYLE) & 0x40100, 0x40100);
    char title[64] = {};
    GetWindowTextA(window, title, sizeof(title));
    EXPECT_STREQ(title, "OpenGL-using FBOs in AE");
    // Its 8 x 8 size is not checked: the system widens overlapped windows to their minimum size.

    HDC dc = render.deviceContext;
    const int format = GetPixelFormat(dc);
    ASSERT_NE(format, 0);
    PIXELFORMATDESCRIPTOR pfd = {};
    ASSERT_NE(DescribePixelFormat(dc, format, sizeof(pfd), &pfd), 0);
    EXPECT_EQ(sizeof(PIXELFORMATDESCRIPTOR), 40u);
    EXPECT_EQ(pfd.dwFlags & 0x24u, 0x24u);
    EXPECT_EQ(pfd.iPixelType, PFD_TYPE_RGBA);
    EXPECT_GE(pfd.cColorBits, 24);
    wglMakeCurrent(nullptr, nullptr);
}

TEST(Startup, RenderDataIsA33ContextSharingWithTheCommonOne) {
    const gl::GLuint texture = commonTexture();
    AESDK_OpenGL_EffectRenderData render;
    start(render, &commonData());
    // A start leaves the new context current, on the holder's own DC.
    EXPECT_EQ(wglGetCurrentContext(), render.renderingContext);
    EXPECT_EQ(wglGetCurrentDC(), render.deviceContext);
    EXPECT_GE(contextVersion(), 33);
    EXPECT_EQ(gl::glIsTexture(texture), gl::GL_TRUE);
}

TEST(Startup, ShareSourceWithoutContextGivesALegacyUnsharedContext) {
    const gl::GLuint texture = commonTexture();
    AESDK_OpenGL_EffectCommonData empty;
    AESDK_OpenGL_EffectRenderData render;
    // The share source was never started, so there is no context to share with.
    start(render, &empty);
    ASSERT_TRUE(render.hasOwnContext());
    EXPECT_EQ(wglGetCurrentContext(), render.renderingContext);
    // Made with wglCreateContext: a compatibility context, which knows the fixed pipeline.
    gl::GLint profile = 0;
    gl::glGetIntegerv(gl::GL_CONTEXT_PROFILE_MASK, &profile);
    EXPECT_EQ(profile & 1, 0) << "not a core profile";
    // An unshared context does not know the global context's texture name.
    EXPECT_EQ(gl::glIsTexture(texture), gl::GL_FALSE);
}

// Every WGL context gets a glbinding binding of its own, which grows the function table
// that other threads' GL calls read: a start waits until no thread is in its GL calls.
TEST(Startup, WaitsWhileAnotherThreadIsInItsGlCalls) {
    // Builds the global context before the lock is taken, so the only start waiting on the lock is
    // the binder's own.
    commonData();
    std::atomic<bool> bound{false};
    std::thread binder;
    {
        // Held until the end of this block, which counts as a thread being inside its GL calls.
        GlCallsLock glCalls;
        binder = std::thread([&] {
            AESDK_OpenGL_EffectRenderData data;
            start(data, &commonData());
            bound = true;
        });
        // The start blocks on the table, or a broken lock lets it bind.
        const ULONGLONG giveUp = GetTickCount64() + 60000;
        while (glTableWaiters().bindings != 1 && !bound && GetTickCount64() < giveUp) Sleep(1);
        // A count of exactly 1 shows that the binder has reached the table and is waiting there.
        // The 60-second limit stops a broken wait from hanging the run.
        EXPECT_EQ(glTableWaiters().bindings, 1);
        EXPECT_FALSE(bound) << "bound while another thread was in its GL calls";
    }
    // The lock was released when the block ended, so the binder can now finish its binding.
    binder.join();
    EXPECT_TRUE(bound);
}

TEST(Startup, MissingCreateContextExtensionThrowsCodeOneAndKeepsNothing) {
    // Starts the global context with the real extension list, before the fake one goes in.
    commonData();
    const int windowsBefore = threadWindowCount();
    const HGLRC hostContext = wglGetCurrentContext();
    {
        fakeExtensions noCreateContext;
        // Clears the stored entry point, so the next start must check the extension list again.
        forgetCreateContextAttribs();
        struct row {
            const char* what;
            bool renderData;
        };
        for (const row& r : {row{"common data", false}, row{"render data sharing with a started one", true}}) {
            SCOPED_TRACE(r.what);
            AESDK_OpenGL_EffectCommonData common;
            AESDK_OpenGL_EffectRenderData render;
            // A render holder is used through the common-data type, so both kinds run through the
            // same checks.
            AESDK_OpenGL_EffectCommonData& holder = r.renderData ? render : common;
            try {
                start(holder, r.renderData ? &commonData() : nullptr);
                ADD_FAILURE() << "no fault thrown";
            } catch (const AESDK_OpenGL_Fault& fault) {
                EXPECT_EQ(fault.err, AESDK_OpenGL_Err_SystemCall);
            }
            // A failed start keeps nothing: no context, window, DC or class, nothing left current
            // and no extra window, yet its name is still taken.
            EXPECT_FALSE(holder.hasOwnContext());
            EXPECT_EQ(holder.hiddenWindow, nullptr);
            EXPECT_EQ(holder.deviceContext, nullptr);
            EXPECT_EQ(holder.windowClassName.substr(0, 7), "Tandrel");
            EXPECT_FALSE(classRegistered(holder.windowClassName));
            EXPECT_EQ(wglGetCurrentContext(), nullptr);
            EXPECT_EQ(threadWindowCount(), windowsBefore);
        }
    }
    // Once the entry point is stored, a driver without the extension no longer matters.
    fakeExtensions noCreateContext;
    AESDK_OpenGL_EffectCommonData again;
    // The inner fakeExtensions' destructor stored the entry point again, so this start never looks
    // at the faked list.
    EXPECT_NO_THROW(start(again, nullptr));
    EXPECT_TRUE(again.hasOwnContext());
    wglMakeCurrent(nullptr, nullptr);
    (void)hostContext;
}

TEST(Startup, RetryAfterFailureTakesANewName) {
    AESDK_OpenGL_EffectRenderData render;
    {
        fakeExtensions noCreateContext;
        forgetCreateContextAttribs();
        AESDK_OpenGL_EffectCommonData empty;
        EXPECT_THROW(start(render, &empty), AESDK_OpenGL_Fault);
    }
    // The failed start had already taken a name.
    const std::string failedName = render.windowClassName;
    // Starting the same holder again takes a fresh number instead of reusing the failed name.
    start(render, &commonData());
    EXPECT_NE(render.windowClassName, failedName);
    EXPECT_TRUE(render.hasOwnContext());
    EXPECT_GE(contextVersion(), 33);
    wglMakeCurrent(nullptr, nullptr);
}

TEST(Teardown, LeavesNoContextCurrentWhicheverWasCurrentBefore) {
    enum class before { none, ownContext, otherHolder };
    for (before b : {before::none, before::ownContext, before::otherHolder}) {
        SCOPED_TRACE(static_cast<int>(b));
        AESDK_OpenGL_EffectRenderData other;
        start(other, &commonData());
        auto holder = std::make_unique<AESDK_OpenGL_EffectRenderData>();
        start(*holder, &commonData());
        const HWND window = holder->hiddenWindow;
        const std::string name = holder->windowClassName;
        // The ownContext case does nothing here, because start has just left the holder's own
        // context current.
        if (b == before::none) wglMakeCurrent(nullptr, nullptr);
        if (b == before::otherHolder) other.SetPluginContext();
        // Destroying the holder must end with no context current, its window destroyed and its
        // class unregistered, in every case.
        holder.reset();
        EXPECT_EQ(wglGetCurrentContext(), nullptr);
        EXPECT_FALSE(IsWindow(window));
        EXPECT_FALSE(classRegistered(name));
    }
}

TEST(Teardown, NeverStartedHolderStillUnregistersItsClassName) {
    // Empty name: nothing registered, nothing to fail.
    { AESDK_OpenGL_EffectCommonData never; }
    // A name whose class exists shows that the class goes without window or context.
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof(wc);
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "SkelnNeverStarted";
    ASSERT_NE(RegisterClassExA(&wc), 0);
    {
        AESDK_OpenGL_EffectRenderData never;
        // Only the name is set, so the destructor has a class to unregister even though there is
        // no window or context.
        never.windowClassName = "SkelnNeverStarted";
    }
    EXPECT_FALSE(classRegistered("SkelnNeverStarted"));
}

TEST(ContextSwitch, SaveRestoreGivesBackWhatWasCurrent) {
    AESDK_OpenGL_EffectRenderData host;
    start(host, &commonData());
    AESDK_OpenGL_EffectRenderData plugin;
    start(plugin, &commonData());
    struct row {
        const char* what;
        AESDK_OpenGL_EffectCommonData* current;
    };
    for (const row& r : {row{"host had none", nullptr}, row{"host had its own", &host}}) {
        SCOPED_TRACE(r.what);
        if (r.current)
            r.current->SetPluginContext();
        else
            wglMakeCurrent(nullptr, nullptr);
        {
            SaveRestoreOGLContext saver;
            plugin.SetPluginContext();
            EXPECT_EQ(wglGetCurrentContext(), plugin.renderingContext);
        }
        // The saver restores the DC as well as the context, including the case where nothing was
        // current before.
        EXPECT_EQ(wglGetCurrentContext(), r.current ? r.current->renderingContext : nullptr);
        EXPECT_EQ(wglGetCurrentDC(), r.current ? r.current->deviceContext : nullptr);
    }
    wglMakeCurrent(nullptr, nullptr);
}

TEST(Teardown, HolderStartedOnAnotherThreadGoesCleanlyAtSetDown) {
    // As at global set-down: the render thread made it, this thread drops it.
    std::unique_ptr<AESDK_OpenGL_EffectRenderData> render = std::make_unique<AESDK_OpenGL_EffectRenderData>();
    std::thread([&] {
        start(*render, &commonData());
        // Leaves the context current on no thread before this thread deletes it.
        wglMakeCurrent(nullptr, nullptr);
    }).join();
    AESDK_OpenGL_EffectRenderData mine;
    start(mine, &commonData());
    // Although mine is current here, the teardown still leaves no context current.
    render.reset();
    EXPECT_EQ(wglGetCurrentContext(), nullptr);
}
