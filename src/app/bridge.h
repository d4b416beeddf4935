#pragma once
// The page side of the window: the script that gives the page its command and event bridge,
// the reading of one call, the envelope of its answer, and the navigation rule.
#include <filesystem>
#include <string>
#include <string_view>

#include "util/json.h"
#include "util/result.h"

namespace orvanta {

// The script injected at document start into the top frame only. It defines the frozen global
// window.__ORVANTA_IPC__ { invoke(cmd, args) -> Promise, listen(event, handler) -> Promise of
// an unlisten function } and the event entry window.__ORVANTA_EVENT__(name, payloadText).
// Every message it posts begins with `caller_key`, which only this script holds: the message
// handler is reachable from every frame of the page, but a frame's own script cannot know the
// key, so a message without it did not come from the application's top frame.
std::string bridge_script(std::string_view caller_key);
// A fresh caller key: 32 hexadecimal digits from the system's random source (throws when
// that fails).
std::string new_caller_key();
// Whether `message` begins with `caller_key` (an empty key never matches); the call is the
// text after it.
bool from_top_frame(std::string_view message, std::string_view caller_key);
// The body of the function the window calls to deliver an event; `n` is the name and `p` the
// payload as JSON text, both passed as values.
inline constexpr const char* EVENT_DELIVERY_BODY =
    "if (typeof window.__ORVANTA_EVENT__ === 'function') window.__ORVANTA_EVENT__(n, p);";
// The name of the script-message handler the bridge posts to.
inline constexpr const char* BRIDGE_HANDLER_NAME = "orvanta";

struct BridgeCall {
  std::string command;
  json args;  // an object (empty when the call gave none)
};
// Reads one message of the bridge: {"cmd": string, "args": object?}. An error text otherwise.
Result<BridgeCall> parse_bridge_call(std::string_view text);

// The answer as the page's shim reads it: {"ok":true,"value":V} or {"ok":false,"error":E};
// `json_text` is the compact JSON of the value, or of the error string.
std::string reply_envelope(bool ok, const std::string& json_text);

// Answers of this size and more are not handed to the page's script engine in the window:
// the page is told where to fetch the envelope, once, from the window's own origin.
inline constexpr std::size_t LARGE_ANSWER_SIZE = 1u << 20;
inline constexpr std::string_view LARGE_ANSWER_PATH = "/__answer/";
// The reply that sends the page for answer `id`: {"large":"<id>"}.
std::string large_answer_envelope(std::string_view id);

enum class Navigation { Allow, OpenExternally, Refuse };
// Pages of the application's own origin load in the window; web links go to the browser
// (when the user followed them); everything else is refused.
Navigation decide_navigation(std::string_view url, bool user_gesture);

// Where a download of the page (a log saved as text) goes: the suggested name made safe, in
// `dir`, under a name that is not taken yet.
std::filesystem::path download_destination(const std::filesystem::path& dir, std::string_view suggested);

}  // namespace orvanta
