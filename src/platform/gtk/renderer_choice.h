#pragma once
// Draws the window with GTK's cairo renderer when OpenGL would run on the processor.
//
// Without a graphics device, GTK's default OpenGL renderer runs on Mesa's software rasteriser:
// it loads Mesa and LLVM into this process and compiles shaders on the processor, which costs
// tens of milliseconds before the first frame and some 50 MiB of memory, while the web view's
// frames arrive as shared-memory buffers that cairo draws directly. With a graphics device, or
// when GSK_RENDERER already names a renderer, nothing changes. Must run before GTK starts, on
// the main thread, while no other thread reads the environment.

namespace qorva::platform::gtk {

void draw_with_cairo_without_graphics_device();

}  // namespace qorva::platform::gtk
