// A module built like the plug-in (static cairo and glbinding, -static runtime) that draws
// with cairo and makes a shared 3.3 WGL context on a hidden window. It proves that the cross
// toolchain, the static libraries and wine's WGL work together before the plug-in uses them.
#include <windows.h>

#include <cairo.h>
#include <glbinding/Binding.h>
#include <glbinding/gl33core/gl.h>

#include <cstdint>
#include <cstdio>
#include <string>

using namespace gl33core;

namespace {

using CreateContextAttribsFn = HGLRC(WINAPI*)(HDC, HGLRC, const int*);
using GetExtensionsStringFn = const char*(WINAPI*)(HDC);

struct Report {
  std::string text;
  bool ok = true;
  void fail(const std::string& what) {
    text += "FAIL " + what + "\n";
    ok = false;
  }
  void note(const std::string& what) { text += what + "\n"; }
};

void drawWithCairo(Report& r) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 0, 0, 1);
  cairo_paint(cr);
  cairo_set_source_rgba(cr, 1, 0, 0, 1);
  cairo_set_line_width(cr, 4);
  cairo_move_to(cr, 0, 16);
  cairo_line_to(cr, 32, 16);
  cairo_stroke(cr);
  cairo_surface_flush(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  // Reads one native-endian ARGB32 pixel: rows are stride bytes apart and each pixel takes 4
  // bytes.
  const auto pixel = [&](int x, int y) { return *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4); };
  if (cairo_status(cr) != CAIRO_STATUS_SUCCESS) r.fail("cairo status");
  // In ARGB32 opaque blue is 0xff0000ff. The 4-wide stroke centred on y = 16 covers rows 14 to 18,
  // so row 2 keeps the background.
  if (pixel(5, 2) != 0xff0000ffu) r.fail("cairo background pixel");
  // Row 16 lies inside the red stroke, which in ARGB32 is 0xffff0000.
  if (pixel(5, 16) != 0xffff0000u) r.fail("cairo stroke pixel");
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  r.note(std::string("cairo ") + cairo_version_string());
}

// Hidden window with its own class, released on every path.
struct HiddenWindow {
  std::string className;
  HWND window = nullptr;
  HDC dc = nullptr;
  // Each step runs only if the one before it succeeded, so a failure leaves window or dc null, and
  // the caller checks dc.
  explicit HiddenWindow(const char* name) : className(name) {
    WNDCLASSEXA wc = {};
    wc.cbSize = sizeof(wc);
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.hCursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = className.c_str();
    if (!RegisterClassExA(&wc)) return;
    window = CreateWindowExA(WS_EX_APPWINDOW | WS_EX_WINDOWEDGE, className.c_str(), "smoke", 0, 0, 0, 8, 8,
                             nullptr, nullptr, nullptr, nullptr);
    if (window) dc = GetDC(window);
  }
  ~HiddenWindow() {
    if (dc) ReleaseDC(window, dc);
    if (window) DestroyWindow(window);
    // Runs even if registration failed, when it has nothing to remove.
    UnregisterClassA(className.c_str(), GetModuleHandleA(nullptr));
  }
  // Needs a valid dc. It asks for a window-drawable RGBA OpenGL format, takes the closest match
  // the system offers and applies it.
  bool setPixelFormat() const {
    PIXELFORMATDESCRIPTOR pfd = {};
    pfd.nSize = sizeof(pfd);
    pfd.nVersion = 1;
    pfd.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL;
    pfd.iPixelType = PFD_TYPE_RGBA;
    pfd.cColorBits = 32;
    pfd.cDepthBits = 8;
    const int format = ChoosePixelFormat(dc, &pfd);
    return format != 0 && SetPixelFormat(dc, format, &pfd);
  }
};

void makeGlContexts(Report& r) {
  HiddenWindow common("SkelnSmokeA");
  HiddenWindow render("SkelnSmokeB");
  // The HiddenWindow destructors still run on these early returns, so the windows and classes go
  // on every path.
  if (!common.dc || !render.dc) return r.fail("hidden windows");
  if (!common.setPixelFormat() || !render.setPixelFormat()) return r.fail("pixel format");

  // Legacy context: the way to the extension entry points.
  HGLRC legacy = wglCreateContext(common.dc);
  if (!legacy || !wglMakeCurrent(common.dc, legacy)) return r.fail("legacy context");
  auto getExtensions = reinterpret_cast<GetExtensionsStringFn>(
      reinterpret_cast<void*>(wglGetProcAddress("wglGetExtensionsStringARB")));
  auto createContextAttribs = reinterpret_cast<CreateContextAttribsFn>(
      reinterpret_cast<void*>(wglGetProcAddress("wglCreateContextAttribsARB")));
  HGLRC modern = nullptr;
  // The ARB entry point is used only when the driver also lists WGL_ARB_create_context among its
  // extensions.
  if (!getExtensions || std::string(getExtensions(common.dc)).find("WGL_ARB_create_context") == std::string::npos ||
      !createContextAttribs) {
    r.fail("WGL_ARB_create_context");
  } else {
    // A texture made in the legacy context must be visible in the shared 3.3 context.
    glbinding::Binding::initialize(false);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    const uint32_t texel[16] = {0xff20c040u, 0xff20c040u, 0xff20c040u, 0xff20c040u, 0xff20c040u, 0xff20c040u,
                                0xff20c040u, 0xff20c040u, 0xff20c040u, 0xff20c040u, 0xff20c040u, 0xff20c040u,
                                0xff20c040u, 0xff20c040u, 0xff20c040u, 0xff20c040u};
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 4, 4, 0, GL_RGBA, GL_UNSIGNED_BYTE, texel);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    // Waits for the upload to finish before the texture is read from the second context.
    glFinish();

    const int attributes[] = {0x2091, 3, 0x2092, 3, 0, 0};
    modern = createContextAttribs(render.dc, nullptr, attributes);
    // wine shares only with a context that has never been current, so share first.
    if (!modern) {
      r.fail("3.3 context");
    } else if (!wglShareLists(legacy, modern)) {
      r.fail("wglShareLists");
    } else if (!wglMakeCurrent(render.dc, modern)) {
      r.fail("making the 3.3 context current");
    } else {
      // Loads glbinding again, now with the 3.3 context current, before calling any functions that
      // belong to it.
      glbinding::Binding::initialize(false);
      GLint major = 0, minor = 0;
      glGetIntegerv(GL_MAJOR_VERSION, &major);
      glGetIntegerv(GL_MINOR_VERSION, &minor);
      r.note(std::string("GL ") + reinterpret_cast<const char*>(glGetString(GL_VERSION)) + " / " +
             reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
      // Folds the version into one number, so 3.3 gives 33 and 4.6 gives 46.
      if (major * 10 + minor < 33) r.fail("GL version below 3.3");

      GLuint framebuffer = 0;
      glGenFramebuffers(1, &framebuffer);
      glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
      if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        r.fail("framebuffer on the shared texture");
      } else {
        uint32_t read = 0;
        // GL_RGBA bytes read into a uint32 on little-endian Windows come back in the byte order
        // they were uploaded in, so they match texel[0] directly.
        glReadPixels(1, 1, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &read);
        if (read != texel[0]) r.fail("shared texture read back");
        glClearColor(1, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // The red clear reads back as the bytes ff 00 00 ff, which as a little-endian uint32 is
        // 0xff0000ffu.
        glReadPixels(2, 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, &read);
        if (read != 0xff0000ffu) r.fail("clear read back");
      }
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glDeleteFramebuffers(1, &framebuffer);
      if (glGetError() != GL_NO_ERROR) r.fail("GL error");
    }
  }
  // Releases the current context before deleting either context. If the legacy context was never
  // made current, the deletes still run.
  wglMakeCurrent(nullptr, nullptr);
  if (modern) wglDeleteContext(modern);
  wglDeleteContext(legacy);
  if (wglGetCurrentContext()) r.fail("a context is still current");
}

}  // namespace

extern "C" __declspec(dllexport) int SmokeMain(char* text, int size) {
  Report r;
  drawWithCairo(r);
  makeGlContexts(r);
  // snprintf cuts the report to size - 1 characters and terminates it, so a long report cannot
  // overrun the caller's buffer.
  std::snprintf(text, static_cast<size_t>(size), "%s", r.text.c_str());
  // Returns 0 only if no check on either path called fail.
  return r.ok ? 0 : 1;
}
