// Runs one command of the duplicate and cleanup groups as the shell would and prints its answer
// (ok or error, then the JSON text) and every event it sent, one per line:
//   orvanta_trash_probe <command> <arguments as JSON>
// The tests start it with a private HOME and XDG_DATA_HOME, so the trash it uses is theirs.
#include <cstdio>
#include <mutex>
#include <string>

#include "commands/cleanup.h"
#include "commands/duplicates.h"
#include "support/recording.h"
#include "tasks/events.h"

namespace {

class PrintingEvents : public orvanta::EventSink {
 public:
  void emit(std::string_view event, const std::string& payload) override {
    std::lock_guard lock(mu_);
    std::printf("event %.*s %s\n", static_cast<int>(event.size()), event.data(), payload.c_str());
  }

 private:
  std::mutex mu_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: orvanta_trash_probe <command> <arguments as JSON>\n");
    return 2;
  }
  orvanta::Registry registry;
  orvanta::register_duplicates_commands(registry);
  orvanta::register_cleanup_commands(registry);
  orvanta::set_event_sink(std::make_shared<PrintingEvents>());
  const auto answer = orvanta::testing::call(registry, argv[1], argv[2]);
  orvanta::set_event_sink(nullptr);
  std::printf("%s %s\n", answer.ok ? "ok" : "error", answer.text.c_str());
  std::fflush(stdout);
  return 0;
}
