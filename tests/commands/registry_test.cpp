/*
 * Checks how a registry decodes arguments, runs sync and async commands and gives each call one
 * answer. Sample records get their own Decoder specializations, and a registry of small commands
 * answers what it decoded, so a table can compare each answer with exact text. Other tests build
 * requests by hand around a recording reply, which lets them count answers and look at a call that
 * is left unanswered. Exceptions and unwritable values must come back as error answers.
 */
#include "commands/registry.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "commands/arg_records.h"
#include "support/recording.h"

namespace orvanta {
namespace {

using testing::call;
using testing::error_text;

// Nested records of the shapes commands take: a record in a list in a record, floats, u32.
struct SamplePart {
  std::string part_type;
  std::string value;
};
// Its list of SamplePart makes decoding go through a second Decoder, so errors from an inner
// record can be tested too.
struct SampleRule {
  std::vector<SamplePart> template_parts;
  std::string time_source;
  std::uint32_t start_index = 0;
};
struct SampleCrop {
  float x = 0, y = 0, w = 0, h = 0;
};
struct SampleGroup {
  std::string name;
  std::vector<std::string> paths;
};

}  // namespace

// The unnamed namespace is closed for these specializations, because a template can be specialized
// only in a namespace that encloses it. The sample types can still be used here without
// qualification.
template <>
struct Decoder<SamplePart> {
  static SamplePart from(const json& v) {
    // The text given to the reader is what a type error says was expected: a rule sent as [] is
    // answered with "expected struct SampleRule".
    RecordReader r(v, "struct SamplePart");
    // Braces evaluate their elements from left to right, so fields are read in this order and the
    // first bad one is reported. Function-call parentheses would leave the order open.
    return SamplePart{r.field<std::string>("part_type"), r.field<std::string>("value")};
  }
};
template <>
struct Decoder<SampleRule> {
  static SampleRule from(const json& v) {
    RecordReader r(v, "struct SampleRule");
    // The list elements go through Decoder<SamplePart>. A part without value is thus reported as a
    // missing field `value`, under the outer argument name rule.
    return SampleRule{r.field<std::vector<SamplePart>>("template_parts"), r.field<std::string>("time_source"),
                      r.field<std::uint32_t>("start_index")};
  }
};
template <>
struct Decoder<SampleCrop> {
  static SampleCrop from(const json& v) {
    RecordReader r(v, "struct SampleCrop");
    return SampleCrop{r.field<float>("x"), r.field<float>("y"), r.field<float>("w"), r.field<float>("h")};
  }
};
template <>
struct Decoder<SampleGroup> {
  static SampleGroup from(const json& v) {
    RecordReader r(v, "struct SampleGroup");
    return SampleGroup{r.field<std::string>("name"), r.field<std::vector<std::string>>("paths")};
  }
};

namespace {

// A registry with one command per argument type; each answers the decoded value.
Registry typed_registry() {
  Registry r;
  // The bodies contain no error handling. When get cannot decode the argument, Outcome::success is
  // never reached and the error answer is formed outside the body.
  r.add_sync("take_string", [](const Args& a) { return Outcome::success(a.get<std::string>("value")); });
  r.add_sync("take_u64", [](const Args& a) { return Outcome::success(a.get<std::uint64_t>("size")); });
  r.add_sync("take_u32", [](const Args& a) { return Outcome::success(a.get<std::uint32_t>("days")); });
  r.add_sync("take_f64", [](const Args& a) { return Outcome::success(a.get<double>("latitude")); });
  r.add_sync("take_bool", [](const Args& a) { return Outcome::success(a.get<bool>("useTrash")); });
  r.add_sync("take_list", [](const Args& a) { return Outcome::success(a.get<std::vector<std::string>>("paths")); });
  r.add_sync("take_opt", [](const Args& a) {
    // A missing key and a null both give an empty optional, answered as "none". A value of the
    // wrong type, such as 3, is still an error.
    auto v = a.opt<std::string>("scope");
    return Outcome::success(v ? ojson(*v) : ojson("none"));
  });
  r.add_sync("take_rule", [](const Args& a) {
    auto rule = a.get<SampleRule>("rule");
    ojson j = ojson::object();
    // Only the number of parts is answered, which is enough to show that the nested list was
    // decoded.
    j["parts"] = rule.template_parts.size();
    j["time_source"] = rule.time_source;
    j["start_index"] = rule.start_index;
    return Outcome::success(j);
  });
  r.add_sync("take_crop", [](const Args& a) {
    auto c = a.get<SampleCrop>("crop");
    // The table sends 0.25 four times. That value is exact in binary, so the sum is exactly 1 and
    // prints as 1.0 without rounding noise.
    return Outcome::success(ojson(c.x + c.y + c.w + c.h));
  });
  r.add_sync("take_strip", [](const Args& a) {
    auto s = a.get<StripOptions>("options");
    // True only for the alternating pattern on, off, on, off, on, so a mix-up of two neighbouring
    // fields would turn the answer false.
    return Outcome::success(ojson(s.exif && !s.gps && s.camera && !s.xmp && s.photoshop));
  });
  r.add_sync("take_groups", [](const Args& a) {
    auto g = a.get<std::vector<SampleGroup>>("groups");
    return Outcome::success(ojson(g.size()));
  });
  r.add_sync("fails", [](const Args&) { return Outcome::failure("目标文件已存在: /x"); });
  r.add_sync("nothing", [](const Args&) { return Outcome::success(); });
  // An async body returns nothing and answers through reply. A failed get must still give the same
  // error wording as in a sync command.
  r.add_async("take_u64_async",
              [](const Args& a, const Reply& reply) { reply.ok(ojson(a.get<std::uint64_t>("size"))); });
  return r;
}

// The table fills these by position, so the member order has to match the rows.
struct DecodeCase {
  const char* command;
  const char* args;
  bool ok;
  const char* expected;  // the answer's JSON text when ok, else the error text
};

class DecodingTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodingTable, AnswersAsTheShellSends) {
  // Built once and shared by all rows. Being const, it cannot be changed by one row in a way that
  // affects another.
  static const Registry registry = typed_registry();
  const auto& c = GetParam();
  auto a = call(registry, c.command, c.args);
  EXPECT_EQ(a.ok, c.ok) << a.text;
  if (c.ok) {
    EXPECT_EQ(a.text, c.expected);
  } else {
    // error_text gives the message without JSON quotes. Error rows therefore hold plain text,
    // while success rows hold JSON text, including the quotes around strings.
    EXPECT_EQ(error_text(a), c.expected);
  }
}

// The number rows probe the edges: u64 takes 0 and 18446744073709551615, refuses -1 as a bad value
// and refuses 5.0 as a bad type although it is whole. In the other direction f64 accepts the
// integer 31 and answers 31.0. Command names are case-sensitive, so Take_string is not found.
INSTANTIATE_TEST_SUITE_P(
    Registry, DecodingTable,
    ::testing::Values(
        DecodeCase{"take_string", R"({"value":"照片"})", true, R"("照片")"},
        DecodeCase{"take_string", R"({"value":5})", false,
                   "invalid args `value` for command `take_string`: invalid type: integer `5`, expected a string"},
        DecodeCase{"take_u64", R"({"size":0})", true, "0"},
        DecodeCase{"take_u64", R"({"size":18446744073709551615})", true, "18446744073709551615"},
        DecodeCase{"take_u64", R"({})", false,
                   "invalid args `size` for command `take_u64`: command take_u64 missing required key size"},
        DecodeCase{"take_u64", R"({"size":-1})", false,
                   "invalid args `size` for command `take_u64`: invalid value: integer `-1`, expected u64"},
        DecodeCase{"take_u64", R"({"size":5.0})", false,
                   "invalid args `size` for command `take_u64`: invalid type: floating point `5.0`, expected u64"},
        DecodeCase{"take_u64", R"({"size":"5"})", false,
                   "invalid args `size` for command `take_u64`: invalid type: string \"5\", expected u64"},
        DecodeCase{"take_u64", R"({"size":null})", false,
                   "invalid args `size` for command `take_u64`: invalid type: null, expected u64"},
        DecodeCase{"take_u32", R"({"days":4294967295})", true, "4294967295"},
        DecodeCase{"take_u32", R"({"days":4294967296})", false,
                   "invalid args `days` for command `take_u32`: invalid value: integer `4294967296`, expected u32"},
        DecodeCase{"take_f64", R"({"latitude":31})", true, "31.0"},
        DecodeCase{"take_f64", R"({"latitude":"31"})", false,
                   "invalid args `latitude` for command `take_f64`: invalid type: string \"31\", expected f64"},
        DecodeCase{"take_bool", R"({"useTrash":true})", true, "true"},
        DecodeCase{"take_bool", R"({"useTrash":1})", false,
                   "invalid args `useTrash` for command `take_bool`: invalid type: integer `1`, expected a boolean"},
        DecodeCase{
            "take_bool", R"({"useTrash":"true"})", false,
            "invalid args `useTrash` for command `take_bool`: invalid type: string \"true\", expected a boolean"},
        DecodeCase{"take_list", R"({"paths":["/a","/b"]})", true, R"(["/a","/b"])"},
        DecodeCase{"take_list", R"({"paths":["/a",2]})", false,
                   "invalid args `paths` for command `take_list`: invalid type: integer `2`, expected a string"},
        DecodeCase{"take_list", R"({"paths":"/a"})", false,
                   "invalid args `paths` for command `take_list`: invalid type: string \"/a\", expected a sequence"},
        DecodeCase{"take_opt", R"({})", true, R"("none")"},
        DecodeCase{"take_opt", R"({"scope":null})", true, R"("none")"},
        DecodeCase{"take_opt", R"({"scope":"organize","extra":[1,2]})", true, R"("organize")"},
        DecodeCase{"take_opt", R"({"scope":3})", false,
                   "invalid args `scope` for command `take_opt`: invalid type: integer `3`, expected a string"},
        DecodeCase{
            "take_rule",
            R"({"rule":{"template_parts":[{"part_type":"text","value":"a"}],"time_source":"exif","start_index":1}})",
            true, R"({"parts":1,"time_source":"exif","start_index":1})"},
        DecodeCase{"take_rule", R"({"rule":{"template_parts":[],"start_index":1}})", false,
                   "invalid args `rule` for command `take_rule`: missing field `time_source`"},
        DecodeCase{"take_rule",
                   R"({"rule":{"template_parts":[{"part_type":"text"}],"time_source":"x","start_index":1}})", false,
                   "invalid args `rule` for command `take_rule`: missing field `value`"},
        DecodeCase{"take_rule", R"({"rule":{"template_parts":[],"time_source":"x","start_index":-2}})", false,
                   "invalid args `rule` for command `take_rule`: invalid value: integer `-2`, expected u32"},
        DecodeCase{"take_rule", R"({"rule":[]})", false,
                   "invalid args `rule` for command `take_rule`: invalid type: sequence, expected struct SampleRule"},
        DecodeCase{"take_crop", R"({"crop":{"x":0.25,"y":0.25,"w":0.25,"h":0.25}})", true, "1.0"},
        DecodeCase{"take_strip", R"({"options":{"exif":true,"gps":false,"camera":true,"xmp":false,"photoshop":true}})",
                   true, "true"},
        DecodeCase{"take_strip", R"({"options":{"exif":true,"gps":false,"camera":true,"xmp":false}})", false,
                   "invalid args `options` for command `take_strip`: missing field `photoshop`"},
        DecodeCase{"take_groups", R"({"groups":[{"name":"张三","paths":["/a"]},{"name":"b","paths":[]}]})", true, "2"},
        DecodeCase{"fails", R"({})", false, "目标文件已存在: /x"}, DecodeCase{"nothing", R"({})", true, "null"},
        DecodeCase{"get_thumbnails", R"({})", false, "Command get_thumbnails not found"},
        DecodeCase{"Take_string", R"({"value":"a"})", false, "Command Take_string not found"},
        DecodeCase{"take_u64_async", R"({"size":7})", true, "7"},
        DecodeCase{"take_u64_async", R"({"size":-1})", false,
                   "invalid args `size` for command `take_u64_async`: invalid value: integer `-1`, expected u64"}));

TEST(Registry, BytesPayloadIsRefusedPerKey) {
  Registry registry = typed_registry();
  // Both kinds are tried, because the refusal must read the same whether the body returns its
  // outcome or answers through reply.
  for (const char* command : {"take_u64", "take_u64_async"}) {
    auto sink = std::make_shared<testing::RecordingReply>();
    // The true flag marks a bytes payload, so there is no JSON to look keys up in. The error
    // appears when the body asks for size, which is how it can name that key.
    Request req{command, json(), true, Reply(sink)};
    dispatch(registry, std::move(req));
    EXPECT_EQ(error_text(sink->wait()),
              fmt::format("invalid args `size` for command `{0}`: command {0} expected a value for key size but the "
                          "IPC call used a bytes payload",
                          command));
  }
}

TEST(Registry, InvokeHandlerTellsUnknownNamesAndSyncRunsInline) {
  Registry registry = typed_registry();
  auto sink = std::make_shared<testing::RecordingReply>();
  Request unknown{"nosuch", json::object(), false, Reply(sink)};
  // False means that no command ran and the reply has not been used, so the caller can still
  // answer.
  EXPECT_FALSE(registry.invoke_handler(unknown));
  EXPECT_EQ(sink->count(), 0u);  // the shell words the refusal

  auto sync_sink = std::make_shared<testing::RecordingReply>();
  Request sync{"nothing", json::object(), false, Reply(sync_sink)};
  EXPECT_TRUE(registry.invoke_handler(sync));
  // Read without waiting first, since waiting would hide a sync command that was moved to another
  // thread.
  EXPECT_EQ(sync_sink->count(), 1u);  // answered before invoke_handler returned

  EXPECT_FALSE(registry.is_async("nothing"));
  EXPECT_TRUE(registry.is_async("take_u64_async"));
}

TEST(Registry, EveryCallIsAnsweredExactlyOnce) {
  Registry registry;
  registry.add_sync("twice", [](const Args&) { return Outcome::success(1); });
  // The first answer wins: 1 is delivered, and the error sent after it is dropped.
  registry.add_async("answers_twice", [](const Args&, const Reply& reply) {
    reply.ok(1);
    reply.error("late");
  });
  // This text is already JSON and must arrive unchanged. Treated as a value, it would be quoted
  // and escaped a second time.
  registry.add_sync("written", [](const Args&) { return Outcome::success_text(R"([{"a":1}])"); });
  // An outcome passed to send_outcome counts as the answer too, so the ok after it has no effect.
  registry.add_async("written_twice", [](const Args&, const Reply& reply) {
    send_outcome(reply, Outcome::success_text("[]"));
    reply.ok(1);
  });
  // Returns without answering and keeps no copy of reply. The caller must then get an error, or it
  // would wait forever.
  registry.add_async("forgets", [](const Args&, const Reply&) {});
  registry.add_async("throws", [](const Args&, const Reply&) { throw std::runtime_error("boom"); });
  // The thread holds its own copy of reply, so the call can still be answered after the body has
  // returned. This must not be mistaken for the forgotten answer above.
  registry.add_async("answers_from_thread",
                     [](const Args&, const Reply& reply) { std::thread([reply] { reply.ok("later"); }).detach(); });

  struct Expect {
    const char* command;
    bool ok;
    const char* text;
  };
  for (auto e :
       {Expect{"twice", true, "1"}, Expect{"answers_twice", true, "1"}, Expect{"written", true, R"([{"a":1}])"},
        Expect{"written_twice", true, "[]"}, Expect{"forgets", false, R"("任务执行异常: 命令没有作答")"},
        Expect{"throws", false, R"("任务执行异常: boom")"}, Expect{"answers_from_thread", true, R"("later")"}}) {
    // Each call gets a new sink, so the count below belongs to one command alone.
    auto sink = std::make_shared<testing::RecordingReply>();
    dispatch(registry, Request{e.command, json::object(), false, Reply(sink)});
    auto a = sink->wait();
    EXPECT_EQ(a.ok, e.ok) << e.command;
    EXPECT_EQ(a.text, e.text) << e.command;
    // wait is satisfied by the first answer. The pause gives a wrong second one time to arrive
    // before the count is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(sink->count(), 1u) << e.command;
  }
}

// A body may throw anything: the call is answered and the process goes on.
TEST(Registry, AThrowOfAnyTypeIsAnswered) {
  Registry registry;
  // The return type must be written out, because a body that only throws would be deduced as void
  // and would not give an Outcome.
  registry.add_sync("throws_int", [](const Args&) -> Outcome { throw 42; });
  registry.add_async("throws_int_async", [](const Args&, const Reply&) { throw 42; });
  for (const char* command : {"throws_int", "throws_int_async"}) {
    auto a = call(registry, command);
    EXPECT_FALSE(a.ok) << command;
    // An int carries no message, so a fixed text takes its place; a std::runtime_error keeps its
    // own, as with boom above.
    EXPECT_EQ(error_text(a), "任务执行异常: unknown error") << command;
  }
}

TEST(Registry, ValueTheWriterRefusesBecomesItsError) {
  Registry registry;
  // The bytes FF and FE never occur in UTF-8. The string can be stored in a value, and the failure
  // comes only when that value is written as JSON, after the body has already reported success.
  registry.add_sync("bad_utf8", [](const Args&) { return Outcome::success(ojson(std::string("\xff\xfe"))); });
  auto a = call(registry, "bad_utf8");
  EXPECT_FALSE(a.ok);
  // Only this word is searched for, since the rest of the sentence is the JSON library's own
  // wording.
  EXPECT_NE(error_text(a).find("UTF-8"), std::string::npos) << a.text;
}

}  // namespace
}  // namespace orvanta
