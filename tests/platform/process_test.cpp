/*
 * Checks the path of the running program and the environment switch for automation. The switch
 * test changes the real environment and puts the earlier value back at the end.
 */
#include "platform/process.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>

namespace orvanta::platform {
namespace {

TEST(Process, ExecutablePath) {
  auto exe = executable_path();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(exe->is_absolute());
  // Depends on the name of the test binary, so renaming that target means changing this too.
  EXPECT_EQ(exe->filename(), "orvanta_tests");
}

TEST(Process, AutomationOnlyWithExactlyOne) {
  const char* before = std::getenv("ORVANTA_AUTOMATION");
  // Copied into a string, because the pointer from getenv may no longer be valid after setenv.
  const std::optional<std::string> saved = before ? std::optional<std::string>(before) : std::nullopt;
  struct Case {
    const char* value;  // null: unset
    bool on;
  } cases[] = {{nullptr, false}, {"1", true}, {"0", false}, {"", false}, {"1 ", false}, {"true", false}};
  // Only the exact text "1" turns it on; "1 " with a space and "true" do not.
  for (const auto& c : cases) {
    if (c.value) {
      ::setenv("ORVANTA_AUTOMATION", c.value, 1);
    } else {
      ::unsetenv("ORVANTA_AUTOMATION");
    }
    EXPECT_EQ(automation_requested(), c.on) << (c.value ? c.value : "(unset)");
  }
  if (saved) {
    ::setenv("ORVANTA_AUTOMATION", saved->c_str(), 1);
  } else {
    ::unsetenv("ORVANTA_AUTOMATION");
  }
}

}  // namespace
}  // namespace orvanta::platform
