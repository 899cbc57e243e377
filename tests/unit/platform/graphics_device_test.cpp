/*
 * Runs graphics_device_present on a made-up device directory under /tmp, so the answer does not
 * depend on the machine's own /dev. Each case lists the files to create and the expected answer.
 * Together they show that a renderD file counts inside dri but not beside it, and that nvidiactl
 * matters where nvidia0 alone is not enough.
 */
#include "src/platform/linux/graphics_device.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qorva::platform::linux_os {
namespace {

namespace fs = std::filesystem;

struct DeviceCase {
  const char* name;
  std::vector<std::string> files;  // created below the fake device directory
  bool present;
};

// Every case gets a new directory, so files from one cannot affect the next.
class GraphicsDevice : public ::testing::TestWithParam<DeviceCase> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qorva-dev-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dev = tmpl;
  }
  void TearDown() override { fs::remove_all(dev); }
  fs::path dev;
};

TEST_P(GraphicsDevice, FindsRenderNodesAndNvidiaControl) {
  for (const auto& file : GetParam().files) {
    // Creates dri or dri/by-path as needed; for a name such as "nvidia0" the parent is the
    // existing dev.
    fs::create_directories((dev / file).parent_path());
    // These are ordinary one-byte files, so the positive cases pass without a real device node.
    std::ofstream(dev / file).put('\0');
  }
  EXPECT_EQ(graphics_device_present(dev), GetParam().present);
}

// The lambda turns the name field into the test name, so names must be unique and free of spaces
// and dashes.
INSTANTIATE_TEST_SUITE_P(
    Devices, GraphicsDevice,
    ::testing::Values(DeviceCase{"Empty", {}, false},
                      // A display controller alone (card0) renders nothing for OpenGL.
                      DeviceCase{"CardWithoutRenderNode", {"dri/card0", "dri/by-path/pci-card"}, false},
                      DeviceCase{"RenderNode", {"dri/card0", "dri/renderD128"}, true},
                      DeviceCase{"SecondRenderNode", {"dri/renderD129"}, true},
                      DeviceCase{"NvidiaWithoutDrm", {"nvidia0", "nvidiactl"}, true},
                      DeviceCase{"NvidiaDeviceOnly", {"nvidia0"}, false},
                      DeviceCase{"RenderNamedFileOutsideDri", {"renderD128"}, false}),
    [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(GraphicsDeviceMissingDir, NoDeviceDirectoryMeansNone) {
  EXPECT_FALSE(graphics_device_present("/nonexistent-qorva-dev"));
}

}  // namespace
}  // namespace qorva::platform::linux_os
