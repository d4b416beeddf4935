/*
 * Checks the duplicate commands through the registry: the numbers a scan answers with, the
 * progress events it sends, and that a missing argument is named in the error. Each test registers
 * the commands in a registry of its own.
 */
#include "commands/duplicates.h"

#include <gtest/gtest.h>

#include "duplicates/dup_test_util.h"
#include "support/recording.h"
#include "support/temp_dir.h"

namespace orvanta {
namespace {

using duplicates::testing::ScopedEventLog;
using testing::call;
using testing::error_text;
using testing::TempDir;

TEST(DuplicateCommands, ScanAnswersAndSendsTheFinalEventTwice) {
  TempDir dir;
  dir.write("a.txt", "same");
  dir.write("b.txt", "same");
  Registry registry;
  register_duplicates_commands(registry);
  ScopedEventLog events;
  json args = {{"paths", {dir.path().string()}}, {"detectMode", "size"}};
  auto answer = call(registry, "find_duplicates_async", args.dump());
  ASSERT_TRUE(answer.ok) << answer.text;
  auto r = json::parse(answer.text);
  EXPECT_EQ(r["total_files"], 2);
  EXPECT_EQ(r["duplicate_groups"].size(), 1u);
  EXPECT_EQ(r["total_duplicates"], 1);
  // Only the copies beyond the first count as waste: two files of 4 bytes make one duplicate and 4
  // wasted bytes.
  EXPECT_EQ(r["wasted_space"], 4);
  auto raw = events->raw("duplicate-progress");
  // Two events from the work itself, then the final one twice, compared as raw text.
  ASSERT_EQ(raw.size(), 4u);
  EXPECT_EQ(raw[2], R"({"total":2,"processed":2,"current_item":null,"percentage":100.0})");
  EXPECT_EQ(raw[3], raw[2]);

  ScopedEventLog empty;
  auto none = call(registry, "find_duplicates_async", R"({"paths":[],"detectMode":"md5"})");
  ASSERT_TRUE(none.ok);
  EXPECT_EQ(none.text, R"({"total_files":0,"duplicate_groups":[],"total_duplicates":0,"wasted_space":0})");
  // An empty list skips the working events but still sends the final one twice, hence 2.
  EXPECT_EQ(empty->raw("duplicate-progress").size(), 2u);
}

TEST(DuplicateCommands, ArgumentErrors) {
  Registry registry;
  register_duplicates_commands(registry);
  // Only the argument's name is looked for, so the wording around it may change.
  EXPECT_NE(error_text(call(registry, "find_duplicates_async", R"({"detectMode":"md5"})")).find("paths"),
            std::string::npos);
  EXPECT_NE(error_text(call(registry, "clean_duplicates", R"({"paths":[]})")).find("useTrash"), std::string::npos);
}

}  // namespace
}  // namespace orvanta
