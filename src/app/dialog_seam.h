#pragma once
// Answers for the native dialogs in end-to-end tests, which cannot drive the desktop's own
// dialogs. Only builds with the test commands, in a window started with ORVANTA_AUTOMATION=1,
// ever queue an answer; otherwise every dialog is the real one.
#include <optional>

#include "util/json.h"

namespace orvanta {

// Queues the answer of the next dialog (null: cancelled; a path; a list of paths).
void queue_test_dialog_answer(ojson answer);
// The queued answer for the dialog about to open, if any.
std::optional<ojson> take_test_dialog_answer();

}  // namespace orvanta
