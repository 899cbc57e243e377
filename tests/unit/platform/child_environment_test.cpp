// The programs the shell starts for the user get the user's environment, not the variables the
// shell set for itself alone.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "src/platform/linux/child_environment.h"
#include "src/platform/linux/url_opener.h"
#include "tests/unit/update/temp_tree.h"

namespace qorva::platform::linux_os {
namespace {

TEST(ChildEnvironment, TheOpenerDoesNotPassOnTheShellsOwnVariables) {
  ::setenv("QORVA_TEST_USERS", "kept", 1);
  ::setenv("QORVA_TEST_OWN_LONGER", "kept too", 1);  // shares the hidden name's first letters
  set_for_this_process_only("QORVA_TEST_OWN", "hidden");
  ASSERT_STREQ(std::getenv("QORVA_TEST_OWN"), "hidden");  // this process still sees it

  test::TempDir dir;
  const std::string opener = dir / "opener";
  // Stands in for the system's opener: writes the environment it got, then the address.
  test::write_file(opener,
                   "#!/bin/sh\nenv > \"$0.env.tmp\"; echo \"$1\" >> \"$0.env.tmp\"; "
                   "mv \"$0.env.tmp\" \"$0.env\"\n",
                   0755);
  ASSERT_TRUE(spawn_detached(opener, "https://qorvastudio.vn/login"));
  for (int i = 0; i < 500 && !std::filesystem::exists(opener + ".env"); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string got = "\n" + test::read_file(opener + ".env");
  EXPECT_NE(got.find("\nQORVA_TEST_USERS=kept\n"), std::string::npos) << got;
  EXPECT_NE(got.find("\nQORVA_TEST_OWN_LONGER=kept too\n"), std::string::npos) << got;
  EXPECT_EQ(got.find("QORVA_TEST_OWN="), std::string::npos) << got;
  EXPECT_NE(got.find("https://qorvastudio.vn/login\n"), std::string::npos) << got;
}

}  // namespace
}  // namespace qorva::platform::linux_os
