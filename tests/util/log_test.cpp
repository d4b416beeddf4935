/*
 * Checks the logger in three layers: parsing and applying a filter spec, turning one record into
 * text, and what reaches the output after init. The first two call parse_filter, format_record and
 * colour_wanted directly, mostly from tables of cases. Tests of the last layer construct a Capture
 * first, then call init, log, and read the captured text back. init replaces process-wide state,
 * so each test that logs sets the spec and style it depends on.
 */
#include "util/log.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <sys/mman.h>
#include <unistd.h>

#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "support/log_capture.h"

namespace lg = orvanta::log;
using lg::Level;

namespace {

using Capture = orvanta::testing::LogCapture;

// Only text closed by a newline counts: "a\nb" gives just "a", so a record cut short shows up as a
// missing line in the size checks.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(text.substr(start, nl - start));
  return lines;
}

// The four-letter levels carry a padding space inside the group, so INFO is followed by two spaces
// and ERROR by one. The target may hold neither a space nor a closing bracket.
const std::regex kLine(R"(\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z (ERROR|WARN |INFO |DEBUG|TRACE) [^\]\s]+\] .*)");

}  // namespace

// Where several names match a target, the longest decides, wherever it stands in the list: with
// orvanta::commands=debug,orvanta=warn the target orvanta::commands::files still shows debug,
// although the shorter name comes later.
TEST(LogFilter, DecidesPerTargetAndLevel) {
  struct Case {
    const char* spec;  // null: ORVANTA_LOG unset
    const char* target;
    Level level;
    bool shown;
  };
  // Null and "" must stay separate rows: null shows info, "" drops even a warning. The a/b/c rows
  // show that a second slash voids the whole spec, since the name a alone would have enabled
  // everything for target a.
  const Case cases[] = {
      {nullptr, "orvanta", Level::Info, true},
      {nullptr, "orvanta", Level::Warn, true},
      {nullptr, "orvanta::commands", Level::Error, true},
      {nullptr, "orvanta", Level::Debug, false},
      {"debug", "orvanta::geocode", Level::Debug, true},
      {"debug", "orvanta::geocode", Level::Trace, false},
      {"DEBUG", "orvanta", Level::Debug, true},
      {"info,orvanta::commands=debug", "orvanta::commands", Level::Debug, true},
      {"info,orvanta::commands=debug", "orvanta::commands::cancel", Level::Debug, true},
      {"info,orvanta::commands=debug", "orvanta::geocode", Level::Debug, false},
      {"info,orvanta::commands=debug", "orvanta::geocode", Level::Info, true},
      {"orvanta::commands=debug,info", "orvanta::commands", Level::Debug, true},
      {"orvanta::commands=debug,orvanta=warn", "orvanta::commands::files", Level::Debug, true},
      {"orvanta::commands=debug,orvanta=warn", "orvanta::geocode", Level::Info, false},
      {"orvanta::commands=debug,orvanta=warn", "orvanta::geocode", Level::Warn, true},
      // plain string prefix, not path segments
      {"orvanta::comm=trace", "orvanta::commands", Level::Trace, true},
      {"warn,orvanta::geocode=trace", "orvanta::geocoder", Level::Trace, true},
      {"warn,orvanta::geocode=trace", "orvanta", Level::Info, false},
      // no matching directive and no unnamed one: dropped
      {"orvanta::commands=debug", "orvanta::geocode", Level::Error, false},
      {"orvanta=off", "orvanta::commands", Level::Error, false},
      {"orvanta=off", "other", Level::Error, false},
      // a name alone, or with an empty level, means everything
      {"orvanta::commands", "orvanta::commands", Level::Trace, true},
      {"orvanta::commands=", "orvanta::commands", Level::Trace, true},
      {"orvanta::commands", "orvanta", Level::Error, false},
      // a later directive of the same name wins
      {"info,orvanta=debug,orvanta=warn", "orvanta", Level::Info, false},
      {"info,orvanta=debug,orvanta=warn", "orvanta", Level::Warn, true},
      // spaces and empty directives
      {" debug , , orvanta::x = trace ", "orvanta::x", Level::Trace, true},
      {" debug , , orvanta::x = trace ", "orvanta", Level::Trace, false},
      // invalid directives are skipped, the rest stays
      {"info,orvanta=loud", "orvanta", Level::Debug, false},
      {"info,orvanta=loud", "orvanta", Level::Info, true},
      {"info,orvanta=debug=x", "orvanta", Level::Debug, false},
      // set but without any valid directive: errors only
      {"", "orvanta", Level::Error, true},
      {"", "orvanta", Level::Warn, false},
      {"bogus=xx", "bogus", Level::Error, true},
      {"bogus=xx", "bogus", Level::Warn, false},
      {" , ", "orvanta", Level::Warn, false},
      {"a/b/c", "orvanta", Level::Error, true},
      {"a/b/c", "orvanta", Level::Info, false},
      {"a/b/c", "a", Level::Info, false},
  };
  for (const auto& c : cases) {
    auto parsed = lg::parse_filter(c.spec);
    EXPECT_EQ(parsed.filter.enabled(c.level, c.target), c.shown)
        << "ORVANTA_LOG=" << (c.spec ? c.spec : "(unset)") << " target " << c.target << " level "
        << static_cast<int>(c.level);
  }
}

// The parser returns its warnings instead of printing them, so wording and order can be compared.
// Each quotes the piece that failed: only the level for bogus=xx, the whole directive for a=b=c,
// the whole spec for a/b/c.
TEST(LogFilter, WarnsAboutInvalidDirectives) {
  struct Case {
    const char* spec;
    std::vector<std::string> warnings;
  };
  const Case cases[] = {
      {nullptr, {}},
      {"", {}},
      {"info,orvanta::commands=debug", {}},
      {"bogus=xx", {"warning: invalid logging spec 'xx', ignoring it\n"}},
      {"a=b=c", {"warning: invalid logging spec 'a=b=c', ignoring it\n"}},
      {"a/b/c", {"warning: invalid logging spec 'a/b/c' (too many '/'s), ignoring it\n"}},
      {"x=1,y=up",
       {"warning: invalid logging spec '1', ignoring it\n", "warning: invalid logging spec 'up', ignoring it\n"}},
  };
  for (const auto& c : cases) EXPECT_EQ(lg::parse_filter(c.spec).warnings, c.warnings) << (c.spec ? c.spec : "(unset)");
}

// The pattern is applied to messages when they are logged; enabled sees only level and target, so
// it says yes here whatever the pattern is.
TEST(LogFilter, PatternAfterSlashSelectsMessages) {
  auto parsed = lg::parse_filter("debug/needle");
  EXPECT_TRUE(parsed.warnings.empty());
  ASSERT_TRUE(parsed.filter.pattern);
  EXPECT_EQ(*parsed.filter.pattern, "needle");
  EXPECT_TRUE(parsed.filter.enabled(Level::Debug, "orvanta"));

  Capture cap;
  lg::init("debug/needle", "never");
  // The word comes in as an argument, so this record passes only if the pattern is matched against
  // the finished message, not the format string.
  lg::info("orvanta", "a {} in the haystack", "needle");
  lg::info("orvanta", "only hay");
  auto lines = lines_of(cap.text());
  // Both records pass the level, so a count of one means the pattern dropped the second.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("a needle in the haystack"), std::string::npos);
}

// The time is an argument, so the expected text is fixed. Each newline inside a message is
// followed by four spaces, which is why "ends\n" produces a second line holding nothing but the
// indent.
TEST(LogRecord, LineFormat) {
  const std::time_t t = 1709622489;  // 2024-03-05T07:08:09Z
  struct Case {
    Level level;
    const char* target;
    const char* message;
    std::string line;
  };
  const Case cases[] = {
      {Level::Info, "orvanta", "Orvanta启动", "[2024-03-05T07:08:09Z INFO  orvanta] Orvanta启动\n"},
      {Level::Warn, "orvanta::geocode", "w", "[2024-03-05T07:08:09Z WARN  orvanta::geocode] w\n"},
      {Level::Error, "orvanta::commands", "失败: x", "[2024-03-05T07:08:09Z ERROR orvanta::commands] 失败: x\n"},
      {Level::Debug, "orvanta", "", "[2024-03-05T07:08:09Z DEBUG orvanta] \n"},
      {Level::Trace, "orvanta", "t", "[2024-03-05T07:08:09Z TRACE orvanta] t\n"},
      {Level::Info, "orvanta", "first\nsecond\nthird",
       "[2024-03-05T07:08:09Z INFO  orvanta] first\n    second\n    third\n"},
      {Level::Info, "orvanta", "ends\n", "[2024-03-05T07:08:09Z INFO  orvanta] ends\n    \n"},
  };
  for (const auto& c : cases) EXPECT_EQ(lg::format_record(c.level, c.target, c.message, t, false), c.line) << c.message;
}

// Colour may add nothing but escape sequences: once they are stripped, the line must equal the
// plain form, padding and brackets included.
TEST(LogRecord, ColourOnlyAroundLevelAndBrackets) {
  std::string line = lg::format_record(Level::Error, "orvanta", "msg", 0, true);
  EXPECT_NE(line.find('\x1b'), std::string::npos);
  // Removing the escape sequences gives the plain line back.
  std::string plain = std::regex_replace(line, std::regex("\x1b\\[[0-9;]*m"), "");
  EXPECT_EQ(plain, "[1970-01-01T00:00:00Z ERROR orvanta] msg\n");
  // Target and message are not styled.
  EXPECT_NE(line.find(" orvanta\x1b"), std::string::npos);
  // The first m is the last byte of the escape sequence after the closing bracket, so no styling
  // starts between it and the message.
  EXPECT_TRUE(line.ends_with("m msg\n"));
}

// A pseudo-terminal and a memory file give one descriptor that is a terminal and one that is not,
// wherever the tests run.
TEST(LogRecord, StyleVariable) {
  int master = -1, slave = -1;
  ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  int file = ::memfd_create("notatty", MFD_CLOEXEC);
  struct Case {
    const char* style;
    int fd;
    bool colour;
  };
  // Each forced style is paired with the descriptor that would give the opposite result under
  // auto: always with the file, never with the terminal. ALWAYS leaves the file plain, so the
  // style is matched with its case.
  const Case cases[] = {
      {"always", file, true}, {"never", slave, false}, {nullptr, file, false},  {"auto", file, false},
      {nullptr, slave, true}, {"auto", slave, true},   {"ALWAYS", file, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(lg::colour_wanted(c.style, c.fd), c.colour)
        << (c.style ? c.style : "(unset)") << (c.fd == slave ? " on a terminal" : " on a file");
  ::close(file);
  ::close(slave);
  ::close(master);

  for (const char* style : {"always", "never"}) {
    // A new capture for each round: the escape bytes written under always would otherwise still be
    // in the text searched under never.
    Capture cap;
    lg::init(nullptr, style);
    lg::info("orvanta", "Orvanta启动");
    EXPECT_EQ(cap.text().find('\x1b') != std::string::npos, std::string_view(style) == "always") << style;
  }
}

// One capture spans two init calls. The first yields the spec warning and one error, the second
// replaces the filter and yields two records on three lines, which makes the five lines expected
// below.
TEST(Logger, WritesFilteredRecordsAndWarnings) {
  Capture cap;
  lg::init("bogus=xx", "never");
  EXPECT_TRUE(lg::installed());
  lg::warn("orvanta", "not shown");
  lg::error("orvanta::commands", "shown {}", 1);

  lg::init(nullptr, "never");
  EXPECT_TRUE(lg::enabled(Level::Info, "orvanta"));
  EXPECT_FALSE(lg::enabled(Level::Debug, "orvanta"));
  lg::info("orvanta", "Orvanta启动");
  lg::debug("orvanta", "not shown");
  lg::info("orvanta::commands", "line one\nline two");
  lg::flush();

  auto lines = lines_of(cap.text());
  // Stops on a wrong count, because the checks below index up to lines[4].
  ASSERT_EQ(lines.size(), 5u) << cap.text();
  EXPECT_EQ(lines[0], "warning: invalid logging spec 'xx', ignoring it");
  EXPECT_TRUE(std::regex_match(lines[1], kLine)) << lines[1];
  EXPECT_TRUE(lines[1].ends_with(" ERROR orvanta::commands] shown 1")) << lines[1];
  EXPECT_TRUE(
      std::regex_match(lines[2], std::regex(R"(\[\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}Z INFO  orvanta\] Orvanta启动)")))
      << lines[2];
  EXPECT_TRUE(lines[3].ends_with(" INFO  orvanta::commands] line one")) << lines[3];
  EXPECT_EQ(lines[4], "    line two");
}

// Checks that each line is one whole record; the order of records between threads is left open.
TEST(Logger, RecordsFromManyThreadsNeverInterleave) {
  Capture cap;
  lg::init("info", "never");
  // Thread numbers must stay single digits, because the pattern below takes one digit for them: at
  // most 10 threads.
  constexpr int kThreads = 8, kRecords = 300;
  const std::string payload(500, 'x');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRecords; ++i) lg::info("orvanta::stress", "{} {} {}", t, i, payload);
    });
  for (auto& th : threads) th.join();

  auto lines = lines_of(cap.text());
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kRecords));
  // The match covers the full line and exactly 500 x characters, so a payload that is cut short or
  // mixed with another record fails.
  const std::regex whole(R"(\[[0-9T:Z-]{20} INFO  orvanta::stress\] \d \d+ x{500})");
  for (const auto& l : lines) ASSERT_TRUE(std::regex_match(l, whole)) << l.substr(0, 80);
}
