#pragma once
// The logging facade. Records go to standard error, one line each:
//   [2024-03-05T07:08:09Z INFO  orvanta] message
// Targets are module paths beginning with "orvanta" ("orvanta::commands", "orvanta::geocode").
// The filter comes from ORVANTA_LOG (default "info"), the colour style from ORVANTA_LOG_STYLE.
#include <fmt/format.h>

#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvanta::log {

enum class Level { Off = 0, Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

// One directive of the filter: records of targets beginning with `name` (every target when
// there is no name) pass up to `level`.
struct Directive {
  std::optional<std::string> name;
  Level level = Level::Trace;
};

// The parsed ORVANTA_LOG value: "directive,directive,.../pattern".
struct Filter {
  std::vector<Directive> directives;   // sorted by name length; the unnamed one first
  std::optional<std::string> pattern;  // a message must contain it (plain substring)

  // The directive whose name is the longest plain prefix of `target` decides; none -> false.
  bool enabled(Level level, std::string_view target) const;
  bool matches(std::string_view message) const;
};

struct ParsedFilter {
  Filter filter;
  std::vector<std::string> warnings;  // complete lines: "warning: ..., ignoring it"
};
// Parses a filter spec; `spec` null means unset ("info"). A spec without any valid directive
// lets only errors through.
ParsedFilter parse_filter(const char* spec);

// "always" -> true, "never" -> false, anything else (or null) -> whether `fd` is a terminal.
bool colour_wanted(const char* style, int fd);

// One complete record line, newline included; continuation lines indented by four spaces.
std::string format_record(Level level, std::string_view target, std::string_view message, std::time_t when,
                          bool colour);

// Sends records (and the filter warnings of a later init) to `fd` instead of standard error.
// Returns the previous descriptor. Meant for tests.
int set_output_fd(int fd);

// Installs the logger from the environment. Records made before this call are dropped.
void init_from_env();
// Installs the logger from explicit settings (tests). `spec` null means "unset".
void init(const char* spec, const char* style);
bool installed();

bool enabled(Level level, std::string_view target);
// Writes one record (one write(2) under a mutex) if the filter lets it through.
void write(Level level, std::string_view target, std::string_view message);
// Flushes nothing (records are unbuffered) but waits for a record being written.
void flush();

template <class... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Error, target)) write(Level::Error, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Warn, target)) write(Level::Warn, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Info, target)) write(Level::Info, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void debug(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Debug, target)) write(Level::Debug, target, fmt::format(f, std::forward<A>(a)...));
}
template <class... A>
void trace(std::string_view target, fmt::format_string<A...> f, A&&... a) {
  if (enabled(Level::Trace, target)) write(Level::Trace, target, fmt::format(f, std::forward<A>(a)...));
}

}  // namespace orvanta::log
