/*
 * Covers the path between a page and the program: telling top-frame messages by their key, reading
 * the call, wrapping the answer, and deciding where navigation and downloads may go. The C++ side
 * is tested with plain tables of input and result. The injected script is written to a temporary
 * folder and run under node against a fake message handler, which gives both directions of the
 * exchange a check without a web view.
 */
#include "app/bridge.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

namespace orvanta {
namespace {

TEST(Bridge, CallsAreReadStrictly) {
  struct Case {
    std::string text;
    std::string command;  // empty: refused
    std::string args;
  } cases[] = {
      {R"({"cmd":"open_url","args":{"url":"https://x"}})", "open_url", R"({"url":"https://x"})"},
      {R"({"cmd":"cancel_operation"})", "cancel_operation", "{}"},
      {R"({"cmd":"cancel_operation","args":null})", "cancel_operation", "{}"},
      {R"({"cmd":"x","args":[1]})", "x", "[1]"},  // the registry refuses non-object arguments per key
      {R"({"cmd":"\u00e9\u2028"})", "\xC3\xA9\xE2\x80\xA8", "{}"},
      {"not json", "", ""},
      {R"({"cmd":"x","args":{"s":"\ud800"}})", "", ""},  // a lone surrogate
      {R"({"args":{}})", "", ""},
      {R"({"cmd":42})", "", ""},
      {R"(["cmd","x"])", "", ""},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = parse_bridge_call(c.text);
    if (c.command.empty()) {
      ASSERT_TRUE(!r.ok());
      // Only the start of the message is fixed; what follows may differ by cause.
      EXPECT_TRUE(r.error.starts_with("invalid IPC message"));
    } else {
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r.value.value().command, c.command);
      EXPECT_EQ(r.value.value().args.dump(), c.args);
    }
  }
}

TEST(Bridge, EnvelopesCarryTheAnswerTextUnchanged) {
  EXPECT_EQ(reply_envelope(true, R"({"cancelled":true})"), R"({"ok":true,"value":{"cancelled":true}})");
  EXPECT_EQ(reply_envelope(true, "null"), R"({"ok":true,"value":null})");
  // An empty answer becomes null, since pasting nothing after "value": would not be JSON.
  EXPECT_EQ(reply_envelope(true, ""), R"({"ok":true,"value":null})");
  EXPECT_EQ(reply_envelope(false, R"("Command x not found")"), R"({"ok":false,"error":"Command x not found"})");
  // Parses the envelope back, so what counts is that quotes, a closing script tag and U+2028
  // survive, not how they are escaped.
  auto parsed = json::parse(reply_envelope(false, json("a\"</script>\u2028`").dump()));
  EXPECT_EQ(parsed["error"], "a\"</script>\u2028`");
}

TEST(Bridge, NavigationStaysOnTheAppOrigin) {
  struct Case {
    const char* url;
    bool gesture;
    Navigation expected;
  } cases[] = {
      {"orvanta://localhost/", false, Navigation::Allow},
      {"orvanta://localhost/settings", true, Navigation::Allow},
      {"https://example.com/", true, Navigation::OpenExternally},
      {"http://example.com/", true, Navigation::OpenExternally},
      {"https://example.com/", false, Navigation::Refuse},  // a script may not send the user away
      {"file:///etc/passwd", true, Navigation::Refuse},     // a dropped file
      {"orvanta://evil/", true, Navigation::Refuse},
      {"about:blank", false, Navigation::Refuse},
      {"javascript:alert(1)", true, Navigation::Refuse},
      {"data:text/html,x", true, Navigation::Refuse},
      {"HTTPS://example.com/", true, Navigation::Refuse},
      {"blob:orvanta://localhost/5d1c", true, Navigation::Allow},
      {"blob:https://example.com/5d1c", true, Navigation::Refuse},
  };
  // Own pages load with or without a user gesture. Plain http and https addresses go to the
  // outside only with one, and everything else is refused. A blob address is judged by the origin
  // written inside it. The scheme is compared exactly, hence the refusal of "HTTPS:".
  for (const auto& c : cases) EXPECT_EQ(decide_navigation(c.url, c.gesture), c.expected) << c.url;
}

TEST(Bridge, DownloadsGetASafeFreeNameInTheFolder) {
  // The process id in the name keeps test runs at the same time out of each other's folder.
  auto dir = std::filesystem::temp_directory_path() / ("orvanta-dl-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // This file is there first, so the first case meets a taken name and gets "_1" before its
  // extension.
  std::ofstream(dir / "orvanta-log-2024-03-05.txt") << "x";
  struct Case {
    const char* suggested;
    const char* name;
  } cases[] = {
      {"orvanta-log-2024-03-05.txt", "orvanta-log-2024-03-05_1.txt"},
      {"orvanta-log-2024-03-06.txt", "orvanta-log-2024-03-06.txt"},
      {"../../etc/passwd", "passwd"},
      {"a\\b:c.txt", "b_c.txt"},
      {"..", "_"},
      {"", "download"},
  };
  for (const auto& c : cases) {
    // Only the last path part of the suggestion survives, with "/" and "\" both counting as
    // separators: "a\b:c.txt" loses "a", and the colon becomes "_". A name of just dots or nothing
    // at all gets a substitute.
    auto p = download_destination(dir, c.suggested);
    EXPECT_EQ(p.parent_path(), dir) << c.suggested;
    EXPECT_EQ(p.filename().string(), c.name) << c.suggested;
  }
  std::filesystem::remove_all(dir);
}

TEST(Bridge, OnlyMessagesWithTheCallerKeyComeFromTheTopFrame) {
  std::string key = new_caller_key();
  EXPECT_EQ(key.size(), 32u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos) << key;
  EXPECT_NE(new_caller_key(), key);
  struct Case {
    std::string message;
    std::string key;
    bool top;
  } cases[] = {
      {key + R"({"cmd":"get_app_settings"})", key, true},
      {key, key, true},                               // the call itself is read afterwards
      {R"({"cmd":"get_app_settings"})", key, false},  // a frame posting to the handler itself
      {key.substr(0, 31) + R"({"cmd":"x"})", key, false},
      {"0" + key + R"({"cmd":"x"})", key, false},
      {key.substr(0, 16), key, false},
      {"", key, false},
      {R"({"cmd":"x"})", "", false},  // no key: nothing is accepted
      {"", "", false},
  };
  // The key must stand whole at the very start: 31 of its 32 characters, or one character before
  // it, are not enough. The empty key needs a rule of its own, because every text starts with an
  // empty one.
  for (const auto& c : cases) EXPECT_EQ(from_top_frame(c.message, c.key), c.top) << c.message;
}

// The injected script, run under node with a stand-in for WebKit's message handler.
TEST(BridgeScript, InvokeAndListenBehaveAsThePagesExpect) {
  if (std::system("node --version >/dev/null 2>&1") != 0) FAIL() << "node is not installed (tools/setup installs it)";
  auto dir = std::filesystem::temp_directory_path() / ("orvanta-bridge-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // The key holds both kinds of quote, so the script breaks unless it is escaped when written in.
  // It is four characters long, which is why the handler below cuts off four before parsing.
  std::ofstream(dir / "bridge.js") << bridge_script("k'\"1");
  // The fake handler answers small calls directly. For a large one it keeps the text under an id
  // and returns just that id, which the script must fetch from "/__answer/". Fetching deletes the
  // text, and the id for "lost" was never kept, so that call has to reject.
  std::ofstream(dir / "run.js") << R"JS(
const fs = require('fs');
const assert = require('assert');
const posted = [];
const kept = new Map();
const fetched = [];
global.window = {
  addEventListener() {},
  fetch(url) {
    fetched.push(url);
    const id = url.slice('/__answer/'.length);
    const body = kept.get(id);
    kept.delete(id);
    if (body === undefined) return Promise.resolve({ ok: false, text: () => Promise.resolve('') });
    return Promise.resolve({ ok: true, text: () => Promise.resolve(body) });
  },
  webkit: { messageHandlers: { orvanta: { postMessage(message) {
    posted.push(message);
    assert.ok(message.startsWith('k\'"1'), message);  // every message carries the key
    const { cmd, args } = JSON.parse(message.slice(4));
    if (cmd === 'echo') return Promise.resolve(JSON.stringify({ ok: true, value: args }));
    // A large answer is fetched from the window, once.
    if (cmd === 'echo-large') {
      kept.set('a1', JSON.stringify({ ok: true, value: args }));
      return Promise.resolve(JSON.stringify({ large: 'a1' }));
    }
    if (cmd === 'lost') return Promise.resolve(JSON.stringify({ large: 'gone' }));
    return Promise.resolve(JSON.stringify({ ok: false, error: 'Command ' + cmd + ' not found' }));
  } } } },
};
eval(fs.readFileSync(__dirname + '/bridge.js', 'utf8'));
(async () => {
  const ipc = window.__ORVANTA_IPC__;
  assert.ok(Object.isFrozen(ipc));
  window.__ORVANTA_IPC__ = null;  // not replaceable
  assert.strictEqual(window.__ORVANTA_IPC__, ipc);
  const hostile = { s: 'q"\'</script>\u2028\u2029`${x}`\\' };
  assert.deepStrictEqual(await ipc.invoke('echo', hostile), hostile);
  assert.deepStrictEqual(await ipc.invoke('echo'), {});
  const large = { s: '相\u{1F4F7}"'.repeat(100000) };
  assert.deepStrictEqual(await ipc.invoke('echo-large', large), large);
  try { await ipc.invoke('lost'); assert.fail('resolved'); }
  catch (e) { assert.strictEqual(e, 'IPC answer lost'); }
  assert.deepStrictEqual(fetched, ['/__answer/a1', '/__answer/gone']);
  try { await ipc.invoke('x', {}); assert.fail('resolved'); }
  catch (e) { assert.strictEqual(e, 'Command x not found'); }  // a plain string, not an Error
  const seen = [];
  const un = await ipc.listen('rename-progress', (e) => seen.push(e));
  window.__ORVANTA_EVENT__('rename-progress', JSON.stringify(hostile));
  window.__ORVANTA_EVENT__('other', 'null');
  un();
  window.__ORVANTA_EVENT__('rename-progress', 'null');
  assert.deepStrictEqual(seen, [{ event: 'rename-progress', payload: hostile }]);
  console.log('bridge ok');
})().catch((e) => { console.error(e); process.exit(1); });
)JS";
  // Error output is merged in, so a failed assertion in the script shows up in the test's message.
  std::string cmd = "node " + (dir / "run.js").string() + " 2>&1";
  FILE* p = ::popen(cmd.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p)) out += buf;
  // The output is read to its end first; closing earlier could cut node off while it still writes.
  int status = ::pclose(p);
  std::filesystem::remove_all(dir);
  EXPECT_EQ(WEXITSTATUS(status), 0) << out;
  // Exit code 0 does not prove enough: node also leaves with 0 when a promise never settles and
  // nothing else is pending. The last line printed shows that the script got through.
  EXPECT_NE(out.find("bridge ok"), std::string::npos) << out;
}

}  // namespace
}  // namespace orvanta
