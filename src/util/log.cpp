// The logger: a prefix filter over targets, one formatted line per record, written to standard
// error with a single write(2) under a process-wide mutex.
//
// Everything here is process-wide and deliberately never destroyed: detached threads may
// still log while the process exits, so no static destructor may tear the logger down.
#include "util/log.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "util/fd.h"

namespace orvanta::log {
namespace {

// The installed filter. Replaced filters are kept alive (init runs once in the program and a
// few times in tests), so a reader never sees a freed one.
std::atomic<const Filter*> g_filter{nullptr};
// init stores this before it publishes the filter, so a writer that sees the new filter also sees
// its colour choice.
std::atomic<bool> g_colour{false};
// init reads this both for its warnings and for the terminal test, so set_output_fd has to run
// before init to affect either.
std::atomic<int> g_fd{STDERR_FILENO};

// Built on first use, so a record logged during static initialisation of another file finds the
// mutex ready.
std::mutex& write_mutex() {
  static std::mutex* m = new std::mutex;
  return *m;
}

void write_line(int fd, std::string_view line) {
  std::lock_guard lock(write_mutex());
  (void)write_all(fd, line);  // nowhere to report a failing log stream
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

// Gives at least one part: "" yields one empty part and "a,,b" yields "a", "", "b". The parts are
// views into `s`, and parse_filter skips the empty ones.
std::vector<std::string_view> split_commas(std::string_view s) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    size_t comma = s.find(',', start);
    if (comma == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, comma - start));
    start = comma + 1;
  }
}

// `b` is lower case.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// None for an unknown word, which parse_filter takes as a target name when it stands alone and as
// an error after '='.
std::optional<Level> parse_level(std::string_view word) {
  static constexpr std::pair<std::string_view, Level> kWords[] = {
      {"off", Level::Off},   {"error", Level::Error}, {"warn", Level::Warn},
      {"info", Level::Info}, {"debug", Level::Debug}, {"trace", Level::Trace},
  };
  for (const auto& [w, l] : kWords)
    if (iequals(word, w)) return l;
  return std::nullopt;
}

std::string invalid_spec(std::string_view what, std::string_view extra = {}) {
  return fmt::format("warning: invalid logging spec '{}'{}, ignoring it\n", what, extra);
}

// Keeps names unique, with the last setting winning: "info,debug" leaves one unnamed directive at
// Debug, because two missing names compare equal.
void insert_directive(std::vector<Directive>& dirs, Directive d) {
  for (auto& old : dirs) {
    if (old.name == d.name) {
      old.level = d.level;
      return;
    }
  }
  dirs.push_back(std::move(d));
}

// Both tables are indexed by the numeric value of Level, so their order must follow the enum. The
// words are padded to five characters to keep targets aligned.
constexpr std::string_view kLevelWords[] = {"OFF  ", "ERROR", "WARN ", "INFO ", "DEBUG", "TRACE"};
constexpr std::string_view kLevelColours[] = {"", "\x1b[1;31m", "\x1b[33m", "\x1b[32m", "\x1b[34m", "\x1b[36m"};
constexpr std::string_view kDim = "\x1b[2m";
constexpr std::string_view kReset = "\x1b[0m";

}  // namespace

bool Filter::enabled(Level level, std::string_view target) const {
  // Off is 0 and would pass every `level <= it->level` comparison below, so it is refused first.
  if (level == Level::Off) return false;
  // The directives are sorted by name length, so walking backwards meets the longest matching
  // prefix first. With "info,orvanta::geocode=debug", a debug record from orvanta::geocode passes,
  // while one from orvanta::commands reaches the unnamed directive and is refused.
  for (auto it = directives.rbegin(); it != directives.rend(); ++it) {
    if (!it->name || target.starts_with(*it->name)) return level <= it->level;
  }
  return false;
}

bool Filter::matches(std::string_view message) const {
  return !pattern || message.find(*pattern) != std::string_view::npos;
}

ParsedFilter parse_filter(const char* spec) {
  std::string_view text = spec ? std::string_view(spec) : std::string_view("info");
  ParsedFilter out;
  std::string_view mods = text;
  size_t slash = text.find('/');
  if (slash != std::string_view::npos) {
    mods = text.substr(0, slash);
    std::string_view rest = text.substr(slash + 1);
    if (rest.find('/') != std::string_view::npos) {
      out.warnings.push_back(invalid_spec(text, " (too many '/'s)"));
      // A second slash discards the directives as well as the pattern, so the filter ends up at
      // the errors-only default below.
      mods = {};
    } else {
      out.filter.pattern = std::string(rest);
    }
  }

  auto& dirs = out.filter.directives;
  for (std::string_view item : split_commas(mods)) {
    item = trim(item);
    if (item.empty()) continue;

    size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      // A bare word is tried as a level first: "debug" applies to all targets, while "orvanta"
      // names a target and opens it up to Trace.
      if (auto level = parse_level(item))
        insert_directive(dirs, {std::nullopt, *level});
      else
        insert_directive(dirs, {std::string(item), Level::Trace});
      continue;
    }
    std::string_view name = trim(item.substr(0, eq));
    std::string_view value = trim(item.substr(eq + 1));
    if (value.find('=') != std::string_view::npos) {
      out.warnings.push_back(invalid_spec(item));
      continue;
    }
    if (value.empty()) {
      // "orvanta=" means the same as "orvanta". In "=info" the name is an empty string rather than
      // missing, yet it still matches every target as a prefix.
      insert_directive(dirs, {std::string(name), Level::Trace});
      continue;
    }
    auto level = parse_level(value);
    if (!level) {
      // Only this directive is dropped; the others in the list still count.
      out.warnings.push_back(invalid_spec(value));
      continue;
    }
    insert_directive(dirs, {std::string(name), *level});
  }

  // An empty spec lands here and gets Error, unlike an unset one, which was replaced by "info"
  // above.
  if (dirs.empty()) {
    dirs.push_back({std::nullopt, Level::Error});
  } else {
    // Filter::enabled relies on this order. Stability matters for "=info,debug": both entries have
    // length 0, and the backward walk must meet the later one first.
    std::stable_sort(dirs.begin(), dirs.end(), [](const Directive& a, const Directive& b) {
      return (a.name ? a.name->size() : 0) < (b.name ? b.name->size() : 0);
    });
  }
  return out;
}

bool colour_wanted(const char* style, int fd) {
  std::string_view s = style ? std::string_view(style) : std::string_view();
  // The comparison is case-sensitive, so "Always" falls through to the terminal test.
  if (s == "always") return true;
  if (s == "never") return false;
  return ::isatty(fd) == 1;
}

std::string format_record(Level level, std::string_view target, std::string_view message, std::time_t when,
                          bool colour) {
  std::tm tm{};
  // Stays as the stamp if gmtime_r cannot convert the time.
  char stamp[40] = "0000-00-00T00:00:00Z";
  if (::gmtime_r(&when, &tm)) std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);

  auto index = static_cast<size_t>(level);
  if (index >= std::size(kLevelWords)) index = 0;

  std::string out;
  out.reserve(message.size() + target.size() + 48);
  if (colour)
    out.append(kDim).append("[").append(kReset);
  else
    out += '[';
  out.append(stamp).append(" ");
  if (colour)
    out.append(kLevelColours[index]).append(kLevelWords[index]).append(kReset);
  else
    out.append(kLevelWords[index]);
  out.append(" ").append(target);
  if (colour)
    out.append(kDim).append("]").append(kReset);
  else
    out += ']';
  out += ' ';
  // "a\nb" becomes "a", then "    b" on the next line, so a continuation cannot be mistaken for a
  // new record.
  for (char c : message) {
    out += c;
    if (c == '\n') out.append("    ");
  }
  out += '\n';
  return out;
}

// Neither descriptor is closed, and the colour chosen by the last init stays in force.
int set_output_fd(int fd) { return g_fd.exchange(fd); }

void init(const char* spec, const char* style) {
  ParsedFilter parsed = parse_filter(spec);
  int fd = g_fd.load();
  // Written directly, past the filter, so a bad spec is reported even when the resulting filter
  // would hide warnings.
  for (const auto& w : parsed.warnings) write_line(fd, w);
  g_colour.store(colour_wanted(style, fd));
  // The release half pairs with the acquire loads in enabled and write, so a thread that sees the
  // pointer also sees the finished filter.
  const Filter* old = g_filter.exchange(new Filter(std::move(parsed.filter)), std::memory_order_acq_rel);
  if (old) {
    // A record being filtered may still read the old filter: keep it, reachable.
    static auto* retired = new std::vector<const Filter*>;
    // The write mutex doubles as the guard of `retired`, in case two threads call init at once.
    std::lock_guard lock(write_mutex());
    retired->push_back(old);
  }
}

void init_from_env() { init(std::getenv("ORVANTA_LOG"), std::getenv("ORVANTA_LOG_STYLE")); }

bool installed() { return g_filter.load(std::memory_order_acquire) != nullptr; }

bool enabled(Level level, std::string_view target) {
  const Filter* f = g_filter.load(std::memory_order_acquire);
  return f && f->enabled(level, target);
}

void write(Level level, std::string_view target, std::string_view message) {
  const Filter* f = g_filter.load(std::memory_order_acquire);
  // Checked again although the templates already asked enabled, since this can be called directly.
  // The pattern sees the message alone, not the stamp or target, and both tests use the same
  // loaded filter.
  if (!f || !f->enabled(level, target) || !f->matches(message)) return;
  std::string line = format_record(level, target, message, std::time(nullptr), g_colour.load());
  write_line(g_fd.load(), line);
}

void flush() { std::lock_guard lock(write_mutex()); }

}  // namespace orvanta::log
