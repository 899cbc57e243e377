#pragma once
// Whether this machine offers the window system a graphics device to render with.
//
// Mesa renders OpenGL on the processor (llvmpipe) when no DRM render node is there, as in a
// virtual machine without a virtual GPU, under Xvfb or a headless compositor. NVIDIA's own driver
// may come without a render node, but always with its control device.

#include <filesystem>

namespace qorva::platform::linux_os {

// True when `dev` (the device directory, /dev on a running system) holds a DRM render node
// (dri/renderD*) or NVIDIA's control device (nvidiactl).
bool graphics_device_present(const std::filesystem::path& dev = "/dev");

}  // namespace qorva::platform::linux_os
