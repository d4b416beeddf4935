/*
 * Drives setup_app and run_app with a fake app handle and a fake shell that record the calls they
 * get, so whole sequences can be compared. The work behind them is swapped through app_hooks(),
 * one set of functions for the whole process. The geodata loader runs on a thread of its own, so
 * the tests wait for it through a promise or by polling the log; the other steps are checked as
 * soon as the call returns.
 */
#include "app/startup.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "app/app_hooks.h"
#include "audit_log/audit_log.h"
#include "geocode/geocode.h"
#include "util/log.h"

namespace orvanta {
namespace {

// Notes each step and returns what the test has put into its fields. A set tray_error makes the
// tray fail, and an empty resources stands for an installation without that folder.
struct FakeAppHandle : AppHandle {
  std::vector<std::string> calls;
  std::optional<std::string> tray_error;
  std::optional<std::filesystem::path> resources = std::filesystem::path("/opt/orvanta");
  std::vector<TrayMenuItem> items;
  std::string id, tooltip;
  const AppIcon* icon = nullptr;

  WindowHandle* window(std::string_view) override { return nullptr; }
  bool request_exit(int) override { return true; }
  // Nothing here should end the program, so a test that gets this far aborts loudly.
  [[noreturn]] void cleanup_and_exit(int) override { std::abort(); }
  std::optional<std::filesystem::path> resource_dir() override {
    calls.push_back("resource_dir");
    return resources;
  }
  std::optional<std::string> build_tray(const char* i, const char* t, const std::vector<TrayMenuItem>& it,
                                        const AppIcon* ic) override {
    calls.push_back("tray");
    id = i;
    tooltip = t;
    items = it;
    icon = ic;
    return tray_error;
  }
};

class Startup : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = app_hooks(); }
  // Many hooks set by the tests capture locals by reference. Putting the old set back keeps a
  // later test from calling into a finished one.
  void TearDown() override { app_hooks() = saved_; }
  AppHooks saved_;
};

TEST_F(Startup, SetupStartsTheLoaderThenTheUpdaterStepsThenTheTray) {
  FakeAppHandle app;
  std::promise<std::optional<std::filesystem::path>> loaded;
  // Called on the loader's thread. It hands its argument over through the promise and leaves
  // app.calls alone, which is not locked.
  app_hooks().load_geodata = [&](std::optional<std::filesystem::path> dir) { loaded.set_value(dir); };
  app_hooks().finish_installed_update = [&](WindowOps&) { app.calls.push_back("finish update"); };
  app_hooks().spawn_startup_update_check = [&](WindowOps&) { app.calls.push_back("update check"); };

  // The result is an error text, so an empty one means success.
  EXPECT_FALSE(setup_app(app).has_value());
  // The folder is looked up before the loader gets it, and an update that was just installed is
  // finished before a new one is looked for.
  EXPECT_EQ(app.calls, (std::vector<std::string>{"resource_dir", "finish update", "update check", "tray"}));
  EXPECT_EQ(loaded.get_future().get(), std::filesystem::path("/opt/orvanta"));
  EXPECT_EQ(app.id, "main-tray");
  EXPECT_EQ(app.tooltip, "Orvanta");
  ASSERT_EQ(app.items.size(), 5u);
  EXPECT_STREQ(app.items[0].id, "show");
  EXPECT_STREQ(app.items[4].caption, "退出程序");
  ASSERT_NE(app.icon, nullptr);
  EXPECT_EQ(app.icon->rgba.size(), 262144u);
}

TEST_F(Startup, NoResourceFolderIsNotAnErrorButATrayFailureIs) {
  FakeAppHandle app;
  app.resources.reset();
  std::promise<std::optional<std::filesystem::path>> loaded;
  app_hooks().load_geodata = [&](std::optional<std::filesystem::path> dir) { loaded.set_value(dir); };
  EXPECT_FALSE(setup_app(app).has_value());
  // The loader is started even without a folder and gets the empty value, so handling that case is
  // its own job.
  EXPECT_FALSE(loaded.get_future().get().has_value());

  FakeAppHandle broken;
  broken.tray_error = "no tray";
  // Captures nothing, because nobody waits for this loader and its thread may still run when the
  // test is over.
  app_hooks().load_geodata = [](std::optional<std::filesystem::path>) {};
  EXPECT_EQ(setup_app(broken), std::optional<std::string>("no tray"));
}

// A loader that throws (a table too big to allocate, say) ends on its own thread with a log
// line: the program runs on without the geocoder.
TEST_F(Startup, ALoaderThatThrowsLeavesTheProgramRunningWithoutPlaces) {
  log::init("error", "never");
  // A file in memory takes the log output, so nothing is left on disk and the text can be read
  // back.
  const int fd = ::memfd_create("log", MFD_CLOEXEC);
  ASSERT_GE(fd, 0);
  const int previous = log::set_output_fd(fd);
  auto logged = [fd] {
    std::string text(1 << 16, '\0');
    // pread does not move the file position that the logger shares, so its next line still lands
    // at the end. A failed read counts as empty text.
    ssize_t n = ::pread(fd, text.data(), text.size(), 0);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
  };
  // The cell belongs to the whole process, so an earlier test may already have filled it; the last
  // check depends on this.
  const auto before = geocode::geocoder_cell().state();
  struct Case {
    std::function<void()> body;
    const char* line;
  };
  // bad_alloc is logged with its what() text. The thrown 42 is no std::exception and needs a
  // catch-all, which has only "unknown error" to report.
  for (const auto& c : {Case{[] { throw std::bad_alloc(); }, "地理数据加载异常: std::bad_alloc\n"},
                        Case{[] { throw 42; }, "地理数据加载异常: unknown error\n"}}) {
    FakeAppHandle app;
    // The body is copied into the hook, so the loader's thread does not depend on the loop
    // variable.
    app_hooks().load_geodata = [body = c.body](std::optional<std::filesystem::path>) { body(); };
    EXPECT_FALSE(setup_app(app).has_value());
    // The loader's thread cannot be joined from here, so the log is polled: 1000 rounds of 10 ms,
    // about ten seconds at most.
    for (int i = 0; i < 1000 && logged().find(c.line) == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(logged().find(c.line), std::string::npos) << logged();
  }
  // The logger gets its former descriptor back before this one is closed; otherwise later lines
  // would go to a closed descriptor, or to whatever file reuses its number.
  log::set_output_fd(previous);
  ::close(fd);
  log::init("off", "never");
  // A table published before stays; otherwise the geocoder answers "not initialised" for good.
  EXPECT_EQ(geocode::geocoder_cell().state(), before == geocode::GeocoderCell::State::Ready
                                                  ? geocode::GeocoderCell::State::Ready
                                                  : geocode::GeocoderCell::State::Failed);
}

// Keeps every hook it is given, so a test can call it later as the real shell would. The calls
// list shows the order of registration.
struct FakeShell : Shell {
  std::vector<std::string> calls;
  SecondInstanceHandler second;
  SetupHook setup;
  WindowEventHook window_event;
  InvokeHandler invoke;
  std::optional<AppContext> ran_with;

  void set_single_instance(SecondInstanceHandler h) override {
    calls.push_back("single instance");
    second = std::move(h);
  }
  void set_setup_hook(SetupHook h) override {
    calls.push_back("setup hook");
    setup = std::move(h);
  }
  void set_window_event_hook(WindowEventHook h) override {
    calls.push_back("window event hook");
    window_event = std::move(h);
  }
  void manage_state(std::shared_ptr<audit_log::AppState>) override { calls.push_back("state"); }
  void set_invoke_handler(InvokeHandler h) override {
    calls.push_back("invoke handler");
    invoke = std::move(h);
  }
  int run(AppContext context) override {
    calls.push_back("run");
    ran_with = std::move(context);
    // Returns at once in place of an event loop. The unusual 7 shows that the caller passes this
    // code on unchanged.
    return 7;
  }
};

struct Answered : ReplySink {
  std::promise<std::pair<bool, std::string>> p;
  // A promise takes one value, so a second answer to the same request would throw.
  void answer(bool ok, std::string text) override { p.set_value({ok, std::move(text)}); }
};

TEST_F(Startup, RunAppConfiguresTheShellInOrderAndReturnsTheLoopsCode) {
  std::vector<std::string> order;
  auto logs = std::filesystem::temp_directory_path() / ("orvanta-startup-" + std::to_string(::getpid()));
  app_hooks().init_log_store = [&] {
    order.push_back("init log store");
    return std::shared_ptr<audit_log::AppState>(new audit_log::AppState(audit_log::init_log_store(logs)));
  };
  app_hooks().purge_expired_logs = [&](audit_log::AppState& state) {
    // The number comes from the freshly opened store's state, so "purge 30" also pins the default
    // retention in days and shows that purging follows opening.
    order.push_back("purge " + std::to_string(state.retention_days.load()));
  };
  FakeShell shell;
  EXPECT_EQ(run_app(shell), 7);
  std::filesystem::remove_all(logs);
  EXPECT_EQ(order, (std::vector<std::string>{"init log store", "purge 30"}));
  // Everything is registered before run, which blocks in a real shell until the program ends.
  EXPECT_EQ(shell.calls, (std::vector<std::string>{"single instance", "setup hook", "window event hook", "state",
                                                   "invoke handler", "run"}));
  ASSERT_TRUE(shell.ran_with.has_value());
  EXPECT_EQ(shell.ran_with->csp, production_csp());
  // Compares addresses: the context must refer to the embedded table itself and not to a copy.
  EXPECT_EQ(shell.ran_with->assets, &embedded_assets());

  // The installed handler is the registry: cancel_operation and the open commands are there.
  for (auto [cmd, expect_ok, text] :
       {std::tuple{"cancel_operation", true, R"({"cancelled":true,"message":"操作已取消"})"},
        std::tuple{"open_url", false, R"("不支持的链接: ftp://x")"},
        std::tuple{"nope", false, R"("Command nope not found")"}}) {
    auto sink = std::make_shared<Answered>();
    // The future is taken before the request goes out, and get() below blocks until the answer is
    // there, so a handler may reply from another thread.
    auto fut = sink->p.get_future();
    Request req;
    req.command = cmd;
    // All three commands get the same arguments. Only open_url is concerned by the address, whose
    // ftp scheme it refuses.
    req.args = json::parse(R"({"url":"ftp://x"})");
    req.reply = Reply(sink);
    shell.invoke(std::move(req));
    auto [ok, answer] = fut.get();
    EXPECT_EQ(ok, expect_ok) << cmd;
    // Errors arrive as JSON strings, so the expected text includes the quotes.
    EXPECT_EQ(answer, text) << cmd;
  }
}

}  // namespace
}  // namespace orvanta
