/*
 * Pins down the JSON that batch jobs send and the rules for delivering their events. Records are
 * built, serialised and compared as text, while the event tests send through whatever sink is
 * installed at that moment. The sink is shared by the whole process, so a test that needs one
 * installs it for its own scope.
 */
#include "tasks/batch_records.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/recording.h"
#include "tasks/events.h"
#include "tasks/progress.h"

namespace orvanta {
namespace {

TEST(Results, ByteExactRecords) {
  struct Case {
    ojson value;
    const char* text;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // JSON has no NaN or infinity, so such percentages become null, as do absent optionals. Whole
  // percentages keep their ".0".
  std::vector<Case> cases = {
      {to_json(ProgressPayload{5, 5, std::nullopt, 100.0}),
       R"({"total":5,"processed":5,"current_item":null,"percentage":100.0})"},
      {to_json(ProgressPayload{3, 1, "/a/照片.jpg", 100.0 / 3}),
       R"({"total":3,"processed":1,"current_item":"/a/照片.jpg","percentage":33.333333333333336})"},
      {to_json(ProgressPayload{0, 0, std::nullopt, nan}),
       R"({"total":0,"processed":0,"current_item":null,"percentage":null})"},
      {to_json(ProgressPayload{2, 1, std::nullopt, std::numeric_limits<double>::infinity()}),
       R"({"total":2,"processed":1,"current_item":null,"percentage":null})"},
      {to_json(ProgressPayload{2, 1, std::nullopt, 0.5}),
       R"({"total":2,"processed":1,"current_item":null,"percentage":0.5})"},
      {write_batch_result(BatchResult{}),
       R"({"total":0,"success_count":0,"fail_count":0,"total_size":0,"results":[]})"},
      {write_batch_result(
           BatchResult{2, 1, 1, 1024, {{true, "已移动", std::nullopt}, {false, std::nullopt, "目标文件已存在: /b"}}}),
       R"({"total":2,"success_count":1,"fail_count":1,"total_size":1024,"results":[{"success":true,"message":"已移动","error":null},{"success":false,"message":null,"error":"目标文件已存在: /b"}]})"},
      {write_batch_item_results({}), "[]"},
      {write_file_process_results({}), "[]"},
      {write_file_process_results({{"/a.jpg", "/out/a.jpg", true, std::nullopt}}),
       R"([{"source_path":"/a.jpg","target_path":"/out/a.jpg","success":true,"error":null}])"},
  };
  // Comparing text rather than parsed values makes key order and number format part of the check.
  for (const auto& c : cases) EXPECT_EQ(to_compact(c.value), c.text);
}

TEST(Results, PercentOf) {
  // An empty job gives 0 instead of dividing zero by zero.
  EXPECT_EQ(percent_of(0, 0), 0.0);
  EXPECT_EQ(percent_of(1, 4), 25.0);
  EXPECT_EQ(percent_of(4, 4), 100.0);
}

TEST(Events, NamesAndDelivery) {
  testing::ScopedEvents events;
  for (const char* ok : {"fix-date-progress", "tray-navigate", "a/b:c_d", "X9"})
    EXPECT_TRUE(is_valid_event_name(ok)) << ok;
  // Together with the names above: letters, digits, "-", "/", ":" and "_" pass, while an empty
  // name, a space, a quote, a dot or a non-ASCII letter does not.
  for (const char* bad : {"", "has space", "quote\"", "ünï", "a.b"}) EXPECT_FALSE(is_valid_event_name(bad)) << bad;

  emit_progress("move-progress", ProgressPayload{1, 0, "/x", 0.0});
  emit_progress("bad name", ProgressPayload{});
  // A lone 0xFF byte is not valid UTF-8, so it cannot be serialised as JSON.
  EXPECT_FALSE(emit_event("tray-quit-blocked", ojson(std::string("\xff"))));  // unwritable payload is dropped
  EXPECT_TRUE(emit_event("tray-quit-blocked", nullptr));
  auto got = events->events();
  // Four events were sent; the bad name and the unwritable payload never reached the sink.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first, "move-progress");
  EXPECT_EQ(got[0].second, R"({"total":1,"processed":0,"current_item":"/x","percentage":0.0})");
  EXPECT_EQ(got[1], (std::pair<std::string, std::string>{"tray-quit-blocked", "null"}));
}

TEST(Events, WithoutASinkEventsAreDropped) {
  set_event_sink(nullptr);
  EXPECT_FALSE(emit_event("move-progress", nullptr));
}

}  // namespace
}  // namespace orvanta
