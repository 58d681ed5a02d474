#pragma once
// Which OpenGL renderer the web view would composite with. On a machine
// without a usable GPU (a virtual machine, a remote desktop, Xvfb) Mesa
// renders OpenGL on the CPU, and WebKit's accelerated compositing then costs
// more than it saves: a batch of transfers keeps the page's frames waiting
// behind the software rasteriser's threads for seconds.

#include <gdk/gdk.h>

#include <string>
#include <string_view>

namespace wendrel::shell {

// The GL_RENDERER text of an OpenGL ES context made through EGL on the
// display's own platform (X11 or Wayland), or "" when none can be made.
std::string egl_renderer(GdkDisplay* display);

// Whether a GL_RENDERER text names one of Mesa's CPU rasterisers
// (llvmpipe, softpipe, swrast).
bool is_software_renderer(std::string_view renderer);

}  // namespace wendrel::shell
