#include "app/test_commands.h"

#ifdef ORVANTA_TEST_COMMANDS
#include <chrono>
#include <thread>

#include <cstdlib>
#include <cstring>

#include "app/dialog_seam.h"
#include "commands/flow.h"
#include "platform/process.h"
#include "tasks/cancel.h"
#include "tasks/progress.h"
#endif

namespace orvanta {

void register_test_commands([[maybe_unused]] Registry& registry) {
#ifdef ORVANTA_TEST_COMMANDS
  // test_long_job {steps, label}: one progress event per 50 ms step under the scope
  // "organize"; answers the label after the last step, or the cancel text when cancelled.
  registry.add_async("test_long_job", [](const Args& args, const Reply& reply) {
    auto steps = args.get<std::uint64_t>("steps");
    auto label = args.get<std::string>("label");
    run_and_answer(
        "organize",
        [steps, label](const CancelToken& token) -> Outcome {
          for (std::uint64_t i = 0; i < steps; ++i) {
            if (token.is_cancelled()) return Outcome::failure(cancelled_error());
            emit_progress("test-progress", ProgressPayload{steps, i, label, percent_of(i, steps)});
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
          emit_progress("test-progress", ProgressPayload{steps, steps, label, 100.0});
          return Outcome::success(label);
        },
        reply);
  });
  // test_dialog_answer {answer}: the next native dialog answers this instead of showing, in a
  // window under automation only.
  registry.add_sync("test_dialog_answer", [](const Args& args) {
    if (!platform::automation_requested()) return Outcome::failure("automation is off");
    auto path = args.opt<std::string>("path");
    auto paths = args.opt<std::vector<std::string>>("paths");
    queue_test_dialog_answer(paths ? ojson(*paths) : path ? ojson(*path) : ojson(nullptr));
    return Outcome::success();
  });
#endif
}

}  // namespace orvanta
