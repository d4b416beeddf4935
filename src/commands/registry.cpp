/*
 * Carries a front-end call from its name to its answer. A synchronous body runs in place and its
 * Outcome is sent at once; an asynchronous request is moved into a runtime task that owns it. Args
 * reports bad parameters by throwing ArgError, which both routes turn into a rejection. Answers
 * meet in the state shared by the copies of a Reply, where an atomic flag lets the first one
 * through.
 */
#include "commands/registry.h"

#include <fmt/format.h>

#include <atomic>

#include "tasks/runtime.h"
#include "util/exceptions.h"

namespace orvanta {

struct Reply::State {
  explicit State(std::shared_ptr<ReplySink> s) : sink(std::move(s)) {}
  ~State() {
    // A call must never stay unanswered: the page would wait forever.
    if (!done.exchange(true) && sink) sink->answer(false, ojson("任务执行异常: 命令没有作答").dump());
  }
  // exchange returns the old flag: false for the first caller, which wins, and true for later
  // ones, even when two threads answer at once.
  bool claim() { return !done.exchange(true); }

  std::shared_ptr<ReplySink> sink;
  std::atomic<bool> done{false};
};

Reply::Reply(std::shared_ptr<ReplySink> sink) : state_(std::make_shared<State>(std::move(sink))) {}

void Reply::ok(const ojson& value) const {
  if (!state_) return;
  std::string text;
  try {
    // Written out before the answer is claimed. If this throws, error can still claim it; after a
    // claim the rejection would be dropped.
    text = to_compact(value);
  } catch (const DecodeError& e) {
    error(e.what());
    return;
  }
  if (state_->claim() && state_->sink) state_->sink->answer(true, std::move(text));
}

void Reply::ok_text(std::string json_text) const {
  if (state_ && state_->claim() && state_->sink) state_->sink->answer(true, std::move(json_text));
}

void Reply::error(std::string_view text) const {
  if (!state_) return;
  if (state_->claim() && state_->sink) {
    // Invalid UTF-8 in an error text is replaced instead of making dump throw, so the rejection
    // still goes out.
    state_->sink->answer(false, ojson(std::string(text)).dump(-1, ' ', false, ojson::error_handler_t::replace));
  }
}

bool Reply::answered() const { return state_ && state_->done.load(); }

void send_outcome(const Reply& reply, const Outcome& outcome) {
  // An error outranks a written text, and a text outranks the value.
  if (outcome.error) {
    reply.error(*outcome.error);
  } else if (outcome.text) {
    reply.ok_text(*outcome.text);
  } else {
    reply.ok(outcome.value);
  }
}

void send_outcome(const Reply& reply, Outcome&& outcome) {
  if (!outcome.error && outcome.text) {
    reply.ok_text(std::move(*outcome.text));
  } else {
    send_outcome(reply, static_cast<const Outcome&>(outcome));
  }
}

Args::Args(std::string command, const json* object) : command_(std::move(command)), object_(object) {}

const json* Args::lookup(const char* key, bool required) const {
  // A byte payload fails even for an optional key. Arguments that are JSON but not an object
  // merely count as having no keys.
  if (object_ == nullptr) {
    fail(key,
         fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key));
  }
  if (object_->is_object()) {
    auto it = object_->find(key);
    if (it != object_->end()) return &*it;
  }
  if (required) fail(key, fmt::format("command {} missing required key {}", command_, key));
  return nullptr;
}

void Args::fail(const char* key, const std::string& detail) const {
  throw ArgError(fmt::format("invalid args `{}` for command `{}`: {}", key, command_, detail));
}

void Registry::add_sync(std::string name, SyncCommand body) {
  // Registering a name again replaces its entry, whichever kind it was.
  commands_[std::move(name)] = Entry{std::move(body), nullptr};
}

void Registry::add_async(std::string name, AsyncCommand body) {
  commands_[std::move(name)] = Entry{nullptr, std::move(body)};
}

bool Registry::contains(std::string_view name) const { return commands_.find(name) != commands_.end(); }

bool Registry::is_async(std::string_view name) const {
  auto it = commands_.find(name);
  return it != commands_.end() && it->second.async != nullptr;
}

std::vector<std::string> Registry::names() const {
  std::vector<std::string> out;
  out.reserve(commands_.size());
  for (const auto& [name, entry] : commands_) out.push_back(name);
  return out;
}

namespace {
const json* args_object(const Request& request) { return request.bytes_payload ? nullptr : &request.args; }
}  // namespace

bool Registry::invoke_handler(Request& request) const {
  auto it = commands_.find(request.command);
  if (it == commands_.end()) return false;
  if (it->second.async) {
    // Empties the caller's request, so it must not be used after true is returned.
    spawn_command_future(it->second.async, std::move(request));
    return true;
  }
  Args args(request.command, args_object(request));
  try {
    send_outcome(request.reply, it->second.sync(args));
  } catch (const ArgError& e) {
    request.reply.error(e.what());
  } catch (...) {
    request.reply.error(fmt::format("任务执行异常: {}", exception_text(std::current_exception())));
  }
  return true;
}

void spawn_command_future(const AsyncCommand& body, Request request) {
  // Copied before the request is moved, so a task that cannot be started is still answered with
  // the reason.
  Reply reply = request.reply;
  auto task = [body, request = std::move(request)]() {
    Args args(request.command, args_object(request));
    try {
      body(args, request.reply);
    } catch (const ArgError& e) {
      request.reply.error(e.what());
    } catch (...) {
      request.reply.error(fmt::format("任务执行异常: {}", exception_text(std::current_exception())));
    }
  };
  if (Status started = runtime::spawn(std::move(task)); !started.ok()) reply.error(started.error);
}

void dispatch(const Registry& registry, Request request) {
  // False comes back before anything is moved, so the command name and reply are still intact
  // here.
  if (!registry.invoke_handler(request)) {
    request.reply.error(fmt::format("Command {} not found", request.command));
  }
}

}  // namespace orvanta
