#pragma once
// The command registry: every call of the front end (a command name, a JSON object of
// arguments and a reply) goes to invoke_handler, which picks the command by its exact name.
// Synchronous commands run on the calling (main) thread; asynchronous ones are handed to the
// task runtime as a command future. Every accepted call is answered exactly once.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "util/json.h"
#include "util/result.h"

namespace orvanta {

// Where the single answer of one call goes. ok: the call resolves with the JSON text;
// !ok: the call is rejected with the JSON text (a JSON string holding the error text).
class ReplySink {
 public:
  virtual ~ReplySink() = default;
  virtual void answer(bool ok, std::string json_text) = 0;
};

// A copyable handle on one call's answer. The first answer wins; later ones are ignored.
// When the last copy goes away unanswered, the call is rejected with "任务执行异常: {}".
class Reply {
 public:
  Reply() = default;
  explicit Reply(std::shared_ptr<ReplySink> sink);

  void ok(const ojson& value) const;          // resolves with compact JSON (null when value is null)
  void ok_text(std::string json_text) const;  // resolves with JSON text already written compact
  void error(std::string_view text) const;    // rejects with the text as a JSON string
  bool answered() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// What a command body gives back: a value or an error text.
struct Outcome {
  std::optional<std::string> error;
  ojson value;  // null when the command has no value
  // The value already written as compact JSON, answered as it stands in place of `value`: for
  // big answers, cheaper to write directly than to build as a tree.
  std::optional<std::string> text;

  Outcome() = default;
  // The command boundary: a module's result becomes the answer, its value as JSON (null for
  // Status), or its error text unchanged.
  template <class T>
  Outcome(Result<T> result) {  // NOLINT(google-explicit-constructor): converting on purpose
    if (!result.ok()) {
      error = std::move(result.error);
    } else if constexpr (!std::is_void_v<T>) {
      value = ojson(std::move(*result.value));
    }
  }

  bool ok() const { return !error.has_value(); }
  static Outcome success(ojson v = nullptr) { return Result<ojson>::success(std::move(v)); }
  static Outcome success_text(std::string json_text) {
    Outcome out;
    out.text = std::move(json_text);
    return out;
  }
  static Outcome failure(std::string text) { return Result<ojson>::failure(std::move(text)); }
};

// Answers a reply with an outcome; a value the JSON writer refuses becomes its error text.
void send_outcome(const Reply& reply, const Outcome& outcome);
void send_outcome(const Reply& reply, Outcome&& outcome);  // moves a written text on

// The standard invalid-argument answer, thrown by Args while decoding.
struct ArgError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The standard decoding of the parameters of one call.
class Args {
 public:
  // `object` is null when the call carried a raw byte payload instead of JSON.
  Args(std::string command, const json* object);

  const std::string& command() const { return command_; }

  template <class T>
  T get(const char* key) const {  // required
    const json* v = lookup(key, true);
    T out{};
    wrap(key, [&] { out = decode<T>(*v); });
    return out;
  }
  template <class T>
  std::optional<T> opt(const char* key) const {  // missing or null -> none
    const json* v = lookup(key, false);
    if (v == nullptr || v->is_null()) return std::nullopt;
    std::optional<T> out;
    wrap(key, [&] { out = decode<T>(*v); });
    return out;
  }

 private:
  const json* lookup(const char* key, bool required) const;
  template <class F>
  void wrap(const char* key, F&& f) const {
    try {
      f();
    } catch (const DecodeError& e) {
      fail(key, e.what());
    }
  }
  [[noreturn]] void fail(const char* key, const std::string& detail) const;

  std::string command_;
  const json* object_;
};

// One call as the shell delivers it.
struct Request {
  std::string command;
  json args;                   // the arguments object
  bool bytes_payload = false;  // the call carried raw bytes instead of JSON
  Reply reply;
};

using SyncCommand = std::function<Outcome(const Args&)>;
// An asynchronous command body runs on a runtime worker; it answers through the reply,
// now or later (usually from the continuation of run_blocking_task).
using AsyncCommand = std::function<void(const Args&, const Reply&)>;

class Registry {
 public:
  void add_sync(std::string name, SyncCommand body);
  void add_async(std::string name, AsyncCommand body);
  bool contains(std::string_view name) const;
  bool is_async(std::string_view name) const;
  // Every registered name, in byte order.
  std::vector<std::string> names() const;

  // True when the name is a command (the request is then answered, now or later).
  // False otherwise; the caller rejects the call ("Command {} not found").
  bool invoke_handler(Request& request) const;

 private:
  struct Entry {
    SyncCommand sync;
    AsyncCommand async;
  };
  std::map<std::string, Entry, std::less<>> commands_;
};

// Hands an asynchronous call to the task runtime: decoding, checks and the answer happen there.
void spawn_command_future(const AsyncCommand& body, Request request);

// The shell's entry: invoke_handler, and "Command {} not found" for an unknown name.
void dispatch(const Registry& registry, Request request);

}  // namespace orvanta
