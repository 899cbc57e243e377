// The shipped build-time settings, as the generated record holds them.

#include "src/settings/shell_settings.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <thread>

#include "src/startup/settings_thread.h"
#include "src/startup/thread_name.h"

namespace qorva::settings {
namespace {

// Pins the settings built into the program to exact values and checks the thread that builds them
// at startup. Most tests call this helper, which builds a fresh record directly; a failed build is
// reported and yields an empty record, so the later checks fail instead of reading a missing
// value. The thread tests compare a record built on the settings thread with a direct one, then
// pass in their own builder to observe the thread and its failure report.
ShellSettings shipped() {
  auto settings = build_shell_settings();
  EXPECT_TRUE(settings.has_value());
  return settings ? std::move(*settings) : ShellSettings{};
}

TEST(ShippedSettings, Identity) {
  const ShellSettings s = shipped();
  EXPECT_EQ(s.product_name, "QORVA Studio");
  EXPECT_EQ(s.version, "0.1.1");
  EXPECT_EQ(s.identifier, "vn.qorvastudio.studio");
  EXPECT_EQ(s.identifier.size(), 21u);
  EXPECT_EQ(s.host, "qorvastudio.vn");
  EXPECT_EQ(s.host.size(), 14u);
  EXPECT_EQ(s.package_name, "qorva-studio");
  EXPECT_EQ(s.description, "QORVA Studio desktop shell");
  EXPECT_EQ(s.authors, "");
  EXPECT_EQ(s.frontend_dist, "../dist");
  EXPECT_EQ(s.frontend_base, "");  // no development server counts as the front end
  EXPECT_EQ(s.default_launch_url, "https://qorvastudio.vn/studio");
}

TEST(ShippedSettings, VersionIsExactlyZeroOneOne) {
  const ShellSettings s = shipped();
  EXPECT_EQ(s.semantic_version.major, "0");
  EXPECT_EQ(s.semantic_version.minor, "1");
  EXPECT_EQ(s.semantic_version.patch, "1");
  EXPECT_TRUE(s.semantic_version.prerelease.empty());
  EXPECT_TRUE(s.semantic_version.build.empty());
  EXPECT_EQ(s.semantic_version.text(), s.version);
}

TEST(ShippedSettings, OnlyTheUpdaterHasPluginSettings) {
  const ShellSettings s = shipped();
  // The lookup is exact: an empty name, another letter case or a trailing space finds nothing, and
  // the answer is a null pointer, not an empty object.
  for (const char* name : {"", "Updater", "updater ", "shell", "opener"}) {
    EXPECT_EQ(s.plugin_settings(name), nullptr) << name;
  }
  const nlohmann::json* updater = s.plugin_settings("updater");
  ASSERT_NE(updater, nullptr);
  ASSERT_TRUE(updater->is_object());
  EXPECT_EQ(updater->size(), 2u);
  const auto& endpoints = updater->at("endpoints");
  ASSERT_EQ(endpoints.size(), 1u);
  EXPECT_EQ(endpoints[0], "https://qorvastudio.vn/downloads/studio/latest.json");
  EXPECT_EQ(endpoints[0].get<std::string>().size(), 51u);
  const std::string pubkey = updater->at("pubkey").get<std::string>();
  EXPECT_EQ(pubkey.size(), 152u);
  // No "=" is allowed, which fits the length: 152 characters are 38 full base64 groups, or 114
  // bytes, with no padding. The cast is needed because isalnum is undefined for negative char
  // values.
  EXPECT_TRUE(std::all_of(pubkey.begin(), pubkey.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
  }));
}

TEST(ShippedSettings, PackagingKeepsItsOrder) {
  // Binding a reference to a member of the temporary record keeps the whole record alive until the
  // end of the test.
  const Packaging& p = shipped().packaging;
  // Vectors compare element by element, so a changed order fails as well as a changed name.
  EXPECT_EQ(p.icons, (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                               "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_EQ(p.minimum_system_version, "10.13");
  EXPECT_EQ(p.dmg_window_width, 660u);
  EXPECT_EQ(p.dmg_window_height, 400u);
  EXPECT_EQ(p.dmg_app_position.x, 180);
  EXPECT_EQ(p.dmg_app_position.y, 170);
  EXPECT_EQ(p.dmg_applications_link_position.x, 480);
  EXPECT_EQ(p.dmg_applications_link_position.y, 170);
  EXPECT_TRUE(p.hardened_runtime);
  EXPECT_EQ(p.entitlements, (std::vector<std::string>{"com.apple.security.device.audio-input",
                                                      "com.apple.security.device.camera",
                                                      "com.apple.security.network.client"}));
}

TEST(ShippedSettings, DefaultWindowIconIsDecodedRgba) {
  const WindowIcon icon = shipped().default_window_icon;
  EXPECT_EQ(icon.width, 32u);
  EXPECT_EQ(icon.height, 32u);
  // 32 * 32 pixels of 4 bytes each are 4096 bytes. The test stops here on another size, because
  // the lines below index into the buffer.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  // The shipped icon is round: transparent corners, opaque middle. A PNG stream copied in
  // undecoded, or RGB without alpha, would not look like this.
  EXPECT_EQ(icon.rgba[3], 0);
  // Alpha is the fourth byte of a pixel. Row 16, column 16 is pixel 528, so its alpha is at 528 *
  // 4 + 3 = 2115.
  EXPECT_EQ(icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
}

TEST(SettingsThread, GivesTheSameRecord) {
  auto built = startup::build_settings_on_thread();
  ASSERT_TRUE(built.has_value()) << built.error().message;
  const ShellSettings direct = shipped();
  EXPECT_EQ(built->product_name, direct.product_name);
  EXPECT_EQ(built->plugins, direct.plugins);
  // Compares addresses, not bytes: both records must refer to the same pixel buffer. Both are
  // still alive here, so a reused allocation cannot make the addresses match.
  EXPECT_EQ(built->default_window_icon.rgba.data(), direct.default_window_icon.rgba.data());
}

}  // namespace
}  // namespace qorva::settings

namespace qorva::startup {
namespace {

TEST(SettingsThread, RunsOnANamedThreadWithAnEightMebibyteStack) {
  std::size_t stack = 0;
  std::string name;
  std::thread::id id;
  // The builder runs on the settings thread and writes to the locals above by reference. They are
  // read only after the call has returned the builder's result.
  auto built = build_settings_on_thread([&]() -> Result<settings::ShellSettings> {
    pthread_attr_t attr;
    // Reads the attributes the running thread really has, not the defaults for new threads. The
    // call fills in attr, which must then be destroyed; if it fails, stack stays 0 and the check
    // below fails.
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
      pthread_attr_getstacksize(&attr, &stack);
      pthread_attr_destroy(&attr);
    }
    name = current_thread_name();
    id = std::this_thread::get_id();
    return settings::build_shell_settings();
  });
  ASSERT_TRUE(built.has_value());
  // 8 * 1024 * 1024 = 8388608 bytes.
  EXPECT_EQ(stack, 8388608u);
  EXPECT_EQ(name, "settings");
  EXPECT_NE(id, std::this_thread::get_id());
}

// The builder's error text must survive the trip across threads. It comes first, prefixed with the
// thread's name, and the general line follows after a line break.
TEST(SettingsThread, FailureCarriesTheThreadsReportThenTheSettingsLine) {
  auto built = build_settings_on_thread([]() -> Result<settings::ShellSettings> { return fail("boom"); });
  ASSERT_FALSE(built.has_value());
  EXPECT_EQ(built.error().message, "thread 'settings' failed: boom\ncreating the generated settings failed");
}

}  // namespace
}  // namespace qorva::startup
