/*
 * Finds out which OpenGL renderer EGL offers on the display GDK already uses, and whether it draws
 * on the CPU. egl_renderer initialises an EGL display on GDK's native connection, has
 * context_renderer read the name from a short-lived context, then shuts the display down. A failed
 * step before the name is read gives an empty string, which is_software_renderer answers with
 * false, so a failed probe never counts as software rendering.
 */
#include "gl_renderer.h"

#include <epoxy/egl.h>
#include <epoxy/gl.h>

#include <array>

#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/gdkwayland.h>
#endif

#include "base/ascii.h"

namespace wendrel::shell {
namespace {

// The EGL display of the same native display GDK uses, or EGL_NO_DISPLAY.
EGLDisplay platform_display(GdkDisplay* display) {
  // With no display given, the query covers EGL's client extensions; the platform calls below
  // exist only with the base one.
  if (!epoxy_has_egl() || !epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_base")) return EGL_NO_DISPLAY;
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_DISPLAY(display) && epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_x11"))
    return eglGetPlatformDisplayEXT(EGL_PLATFORM_X11_EXT, gdk_x11_display_get_xdisplay(display), nullptr);
#endif
#ifdef GDK_WINDOWING_WAYLAND
  if (GDK_IS_WAYLAND_DISPLAY(display) && epoxy_has_egl_extension(EGL_NO_DISPLAY, "EGL_EXT_platform_wayland"))
    return eglGetPlatformDisplayEXT(EGL_PLATFORM_WAYLAND_EXT, gdk_wayland_display_get_wl_display(display), nullptr);
#endif
  (void)display;
  return EGL_NO_DISPLAY;
}

// GL_RENDERER of a context on an initialised display, made current without
// a surface where the display allows it, else on a 1×1 off-screen buffer.
std::string context_renderer(EGLDisplay dpy) {
  if (!eglBindAPI(EGL_OPENGL_ES_API)) return {};
  const bool surfaceless = epoxy_has_egl_extension(dpy, "EGL_KHR_surfaceless_context");
  // A surface type of 0 asks for no kind of surface; leaving the attribute out would demand window
  // support, EGL's default.
  const std::array<EGLint, 5> config_attrs{EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_SURFACE_TYPE,
                                           surfaceless ? 0 : EGL_PBUFFER_BIT, EGL_NONE};
  EGLConfig config = nullptr;
  EGLint count = 0;
  if (!eglChooseConfig(dpy, config_attrs.data(), &config, 1, &count) || count < 1) return {};
  const std::array<EGLint, 3> context_attrs{EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
  EGLContext context = eglCreateContext(dpy, config, EGL_NO_CONTEXT, context_attrs.data());
  if (context == EGL_NO_CONTEXT) return {};
  EGLSurface surface = EGL_NO_SURFACE;
  if (!surfaceless) {
    const std::array<EGLint, 5> surface_attrs{EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    surface = eglCreatePbufferSurface(dpy, config, surface_attrs.data());
  }
  std::string renderer;
  // Without surfaceless support a failed buffer ends the attempt here, yet the context is still
  // destroyed below.
  if ((surfaceless || surface != EGL_NO_SURFACE) && eglMakeCurrent(dpy, surface, surface, context)) {
    if (const auto* text = reinterpret_cast<const char*>(glGetString(GL_RENDERER))) renderer = text;
    // The name is already copied, and the context is unbound first because destroying a current
    // one is put off until it is released.
    eglMakeCurrent(dpy, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  if (surface != EGL_NO_SURFACE) eglDestroySurface(dpy, surface);
  eglDestroyContext(dpy, context);
  return renderer;
}

}  // namespace

std::string egl_renderer(GdkDisplay* display) {
  EGLDisplay dpy = platform_display(display);
  if (dpy == EGL_NO_DISPLAY) return {};
  EGLint major = 0;
  EGLint minor = 0;
  if (!eglInitialize(dpy, &major, &minor)) return {};
  std::string renderer = context_renderer(dpy);
  // Called before any web view exists, so nothing else holds the display;
  // WebKit initialises it again when it needs it.
  eglTerminate(dpy);
  eglReleaseThread();
  return renderer;
}

bool is_software_renderer(std::string_view renderer) {
  // Lower case lets "Software Rasterizer" match, and searching inside the text allows for details
  // around the name.
  const std::string lower = ascii_lower(std::string(renderer));
  for (std::string_view name : {"llvmpipe", "softpipe", "swrast", "software rasterizer"})
    if (lower.find(name) != std::string::npos) return true;
  return false;
}

}  // namespace wendrel::shell
