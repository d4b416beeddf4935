/*
 * Builds the page's end of the command bridge and reads what comes back over it. The script from
 * bridge_script posts the caller key followed by a JSON call; from_top_frame checks that prefix,
 * and parse_bridge_call takes the text after it. The answer returns as a reply_envelope, or as a
 * large_answer_envelope that makes the script fetch the real envelope from LARGE_ANSWER_PATH. Both
 * ends must therefore agree on the key, the path and the fields "ok", "value", "error" and
 * "large". The navigation and download rules at the end keep no state.
 */
#include "app/bridge.h"

#include <fmt/format.h>

#include "app/app_config.h"
#include "app/assets.h"
#include "util/file_helpers.h"

namespace orvanta {

// The script returns early when the bridge global already exists, so a second injection does not
// replace the listeners. It keeps its own references to JSON.parse, JSON.stringify and fetch from
// the moment it runs, so a later reassignment by the page does not affect it.
std::string bridge_script(std::string_view caller_key) {
  static const std::string_view kScript = R"JS((function (key) {
  'use strict';
  if (window.__ORVANTA_IPC__) return;
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers.orvanta;
  var post = channel ? channel.postMessage.bind(channel) : null;
  var parse = JSON.parse, stringify = JSON.stringify;
  var load = window.fetch.bind(window);
  var listeners = new Map();
  var nextId = 1;

  function invoke(cmd, args) {
    if (!post) return Promise.reject('IPC unavailable');
    var text;
    try {
      text = stringify({ cmd: String(cmd), args: args === undefined || args === null ? {} : args });
    } catch (e) {
      return Promise.reject(String(e));
    }
    return post(key + text).then(function (reply) {
      var r = parse(reply);
      // A large answer waits in the window, to be fetched once.
      if (typeof r.large !== 'string') return r;
      return load(ANSWER_PATH + r.large).then(function (response) {
        if (!response.ok) throw 'IPC answer lost';
        return response.text();
      }, function () { throw 'IPC answer lost'; }).then(parse);
    }).then(function (r) {
      if (r.ok) return r.value;
      throw r.error;
    });
  }

  function listen(event, handler) {
    if (typeof handler !== 'function') return Promise.reject('handler must be a function');
    var name = String(event);
    var id = nextId++;
    var set = listeners.get(name);
    if (!set) { set = new Map(); listeners.set(name, set); }
    set.set(id, handler);
    var unlisten = function () {
      var s = listeners.get(name);
      if (s) { s.delete(id); if (s.size === 0) listeners.delete(name); }
    };
    return Promise.resolve(unlisten);
  }

  function deliver(name, payloadText) {
    var set = listeners.get(name);
    if (!set) return;
    var payload = parse(payloadText);
    Array.from(set.values()).forEach(function (fn) {
      try { fn({ event: name, payload: payload }); }
      catch (e) { setTimeout(function () { throw e; }); }
    });
  }

  Object.defineProperty(window, '__ORVANTA_IPC__', {
    value: Object.freeze({ invoke: invoke, listen: listen }),
    writable: false, configurable: false, enumerable: false
  });
  Object.defineProperty(window, '__ORVANTA_EVENT__', {
    value: deliver, writable: false, configurable: false, enumerable: false
  });
  // A file dropped outside a drop zone would make the view open it.
  window.addEventListener('dragover', function (e) { e.preventDefault(); });
  window.addEventListener('drop', function (e) { e.preventDefault(); });
})JS";
  std::string script(kScript);
  // ANSWER_PATH occurs once in the script and 11 is its length; only the first occurrence is
  // replaced. Dumping as JSON adds the quotes, so the line becomes load("/__answer/" + r.large).
  // Without the token, find gives npos and replace throws.
  auto at = script.find("ANSWER_PATH");
  script.replace(at, 11, json(std::string(LARGE_ANSWER_PATH)).dump());
  // The script goes in as an argument, not as the format string, so its braces need no escaping.
  // The key becomes a quoted literal passed to the function, which keeps it in a closure and off
  // the window object.
  return fmt::format("{})({});\n", script, json(std::string(caller_key)).dump());
}

// Zero padding keeps the length fixed: a nonce of 0x2a still fills 16 digits, as 000000000000002a.
std::string new_caller_key() { return fmt::format("{:016x}{:016x}", random_nonce(), random_nonce()); }

bool from_top_frame(std::string_view message, std::string_view caller_key) {
  // The length test keeps message[i] in range below. A message that is exactly the key passes and
  // leaves an empty call text, which parse_bridge_call then reports as invalid.
  if (caller_key.empty() || message.size() < caller_key.size()) return false;
  unsigned char diff = 0;  // compared in full, whatever the first difference
  for (std::size_t i = 0; i < caller_key.size(); ++i) {
    diff |= static_cast<unsigned char>(message[i] ^ caller_key[i]);
  }
  return diff == 0;
}

Result<BridgeCall> parse_bridge_call(std::string_view text) {
  using R = Result<BridgeCall>;
  json msg;
  try {
    msg = json::parse(text);
  } catch (const json::exception& e) {
    return R::failure(std::string("invalid IPC message: ") + e.what());
  }
  if (!msg.is_object()) return R::failure("invalid IPC message: not an object");
  auto cmd = msg.find("cmd");
  if (cmd == msg.end() || !cmd->is_string()) return R::failure("invalid IPC message: missing command name");
  BridgeCall call;
  call.command = cmd->get<std::string>();
  auto args = msg.find("args");
  // A missing "args" and an explicit null both become {}, matching what the script sends when
  // invoke gets no arguments.
  if (args == msg.end() || args->is_null()) {
    call.args = json::object();
  } else {
    call.args = std::move(*args);
  }
  return R::success(std::move(call));
}

std::string large_answer_envelope(std::string_view id) {
  // Doubled braces are literal ones in a format string: id "7" gives {"large":"7"}. The script
  // tells this reply from a normal one by "large" being a string.
  return fmt::format(R"({{"large":{}}})", json(std::string(id)).dump());
}

std::string reply_envelope(bool ok, const std::string& json_text) {
  std::string out = ok ? R"({"ok":true,"value":)" : R"({"ok":false,"error":)";
  // The text is spliced in unparsed, so it must already be valid JSON. An empty text counts as
  // null, giving {"ok":true,"value":null}.
  out += json_text.empty() ? "null" : json_text;
  out += '}';
  return out;
}

Navigation decide_navigation(std::string_view url, bool user_gesture) {
  if (is_app_url(url)) return Navigation::Allow;
  // Files the page builds itself (a log saved as text) are downloads from its own origin.
  if (url.substr(0, 5) == "blob:" && is_app_url(url.substr(5))) return Navigation::Allow;
  if (url == "about:blank") return Navigation::Refuse;
  // The prefixes are compared as written, and substr shortens itself on a URL of fewer characters.
  // A web link without a user gesture falls through to the refusal.
  bool web = url.substr(0, 8) == "https://" || url.substr(0, 7) == "http://";
  if (web && user_gesture) return Navigation::OpenExternally;
  return Navigation::Refuse;
}

std::filesystem::path download_destination(const std::filesystem::path& dir, std::string_view suggested) {
  // Only the last path element of the suggestion counts.
  auto slash = suggested.find_last_of("/\\");
  // Both separators count, so "a/b\c.txt" becomes "c.txt". A suggestion ending in a separator is
  // empty after the cut, which is why the "download" fallback is tested only afterwards.
  if (slash != std::string_view::npos) suggested = suggested.substr(slash + 1);
  std::string name = sanitize_file_name(suggested.empty() ? std::string_view("download") : suggested);
  return unique_target_path(dir, name).path;
}

}  // namespace orvanta
