/*
 * Tests the commands that open a web address or show a file in its folder, and the desktop
 * launcher behind them, in three settings. The first swaps in a launcher that records its calls,
 * so argument checks and error texts are tested without starting a program. The second runs the
 * default launcher against a shell script placed first on PATH, and the third against a small
 * D-Bus service that answers ShowItems. The fixtures change process-wide state (installed
 * launcher, environment variables, session bus) and undo it in TearDown.
 */
#include "commands/files.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/launcher.h"
#include "support/recording.h"

namespace fs = std::filesystem;

namespace orvanta {
namespace {

// Records each call before it looks at fail, so a call that is told to fail still shows up in urls
// or shown.
struct FakeLauncher : platform::Launcher {
  std::vector<std::string> urls;
  std::vector<fs::path> shown;
  std::optional<std::string> fail;
  Status open_url(const std::string& url) override {
    urls.push_back(url);
    return fail ? Status::failure(*fail) : Status::success();
  }
  Status show_in_folder(const fs::path& p) override {
    shown.push_back(p);
    return fail ? Status::failure(*fail) : Status::success();
  }
};

// Installs the fake launcher and builds a folder with a file, a subfolder and a symlink whose
// target does not exist.
class OpenCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    launcher = std::make_shared<FakeLauncher>();
    // The fixture keeps its own shared_ptr, so tests can read the recorded calls and set fail
    // after the launcher is installed.
    platform::set_launcher(launcher);
    dir = fs::temp_directory_path() / ("orvanta-open-" + std::to_string(::getpid()));
    fs::create_directories(dir / "folder");
    std::ofstream(dir / "photo.jpg") << "x";
    // The target is never created: the link itself exists, but a check that follows it finds
    // nothing.
    fs::create_symlink(dir / "missing", dir / "dangling");
  }
  void TearDown() override {
    // Takes the fake out again so that it does not stay installed after the test that owns it.
    platform::set_launcher(nullptr);
    fs::remove_all(dir);
  }
  std::shared_ptr<FakeLauncher> launcher;
  fs::path dir;
};

TEST_F(OpenCommands, OpenUrlTakesOnlyWebAddressesAsWritten) {
  struct Case {
    std::string url;
    bool passes;
  } cases[] = {
      {"https://example.com/a?b=1", true},
      {"http://example.com", true},
      {"http://", true},
      {"HTTPS://example.com", false},
      {"Http://example.com", false},
      {"ftp://example.com", false},
      {" https://example.com", false},
      {"file:///etc/passwd", false},
      {"--help", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    // Cleared for each case, so that the recorded list holds only what this case sent.
    launcher->urls.clear();
    Outcome o = open_url(c.url);
    if (c.passes) {
      EXPECT_TRUE(o.ok());
      EXPECT_TRUE(o.value.is_null());
      EXPECT_EQ(launcher->urls, std::vector<std::string>{c.url});
    } else {
      EXPECT_EQ(o.error, "不支持的链接: " + c.url);
      // A refused address must be stopped before the launcher is reached, not merely answered with
      // an error.
      EXPECT_TRUE(launcher->urls.empty());
    }
  }
  // Set after the loop because it makes all later calls fail. The command is expected to put its
  // own prefix before the launcher's text.
  launcher->fail = "No such file or directory";
  EXPECT_EQ(open_url("https://x").error, "打开浏览器失败: No such file or directory");
}

TEST_F(OpenCommands, OpenInExplorerNeedsAnAbsoluteExistingPath) {
  struct Case {
    std::string path;
    std::optional<std::string> error;
  } cases[] = {
      {(dir / "photo.jpg").string(), std::nullopt},
      {(dir / "folder").string(), std::nullopt},
      {"photo.jpg", "非法路径（必须是绝对路径）: photo.jpg"},
      {"./folder", "非法路径（必须是绝对路径）: ./folder"},
      {"", "非法路径（必须是绝对路径）: "},
      {(dir / "nope.jpg").string(), "文件不存在: " + (dir / "nope.jpg").string()},
      {(dir / "dangling").string(), "文件不存在: " + (dir / "dangling").string()},  // links followed
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    launcher->shown.clear();
    Outcome o = open_in_explorer(c.path);
    EXPECT_EQ(o.error, c.error);
    // A path that passes reaches the launcher exactly once, and a refused one never does.
    EXPECT_EQ(launcher->shown.size(), c.error ? 0u : 1u);
    if (!c.error) {
      EXPECT_EQ(launcher->shown[0], fs::path(c.path));
    }
  }
  launcher->fail = "no file manager";
  EXPECT_EQ(open_in_explorer((dir / "photo.jpg").string()).error, "打开资源管理器失败: no file manager");
}

TEST_F(OpenCommands, BothAreRegisteredWithTheirArgumentKeys) {
  Registry r;
  register_files_open_commands(r);
  EXPECT_FALSE(r.is_async("open_url"));
  EXPECT_FALSE(r.is_async("open_in_explorer"));
  // Goes through the registry with JSON arguments, which ties the key "url" to the command. The
  // fake launcher is still installed, so no browser starts.
  auto a = testing::call(r, "open_url", R"({"url":"https://example.com"})");
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, "null");
  auto b = testing::call(r, "open_in_explorer", "{}");
  EXPECT_EQ(testing::error_text(b),
            "invalid args `path` for command `open_in_explorer`: command open_in_explorer missing required key path");
}

// The desktop launcher, with a stand-in xdg-open first on PATH that records its arguments and
// stays running for a while.
class DesktopLauncher : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("orvanta-launch-" + std::to_string(::getpid()));
    fs::create_directories(dir / "bin");
    fs::create_directories(dir / "photos" / "album");
    std::ofstream(dir / "photos" / "a b.jpg") << "x";
    auto script = dir / "bin" / "xdg-open";
    // The script writes one argument per line to args.tmp and then renames it to args, so a reader
    // that sees args finds it complete. The sleep keeps the script alive while the test looks for
    // child processes.
    std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \""
                          << (dir / "args.tmp").string() << "\"\nmv \"" << (dir / "args.tmp").string() << "\" \""
                          << (dir / "args").string() << "\"\nsleep 10\n";
    fs::permissions(script, fs::perms::owner_all);
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    // The optional keeps "unset" apart from "set but empty", so TearDown knows whether to restore
    // the variable or remove it.
    old_bus = bus ? std::optional<std::string>(bus) : std::nullopt;
    ::setenv("PATH", ((dir / "bin").string() + ":" + old_path).c_str(), 1);
    // No session bus: the file manager cannot be asked, so the folder itself is opened.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
  }
  void TearDown() override {
    ::setenv("PATH", old_path.c_str(), 1);
    if (old_bus) {
      ::setenv("DBUS_SESSION_BUS_ADDRESS", old_bus->c_str(), 1);
    } else {
      ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    }
    fs::remove_all(dir);
  }
  // The arguments the stand-in received (waits for it to start).
  std::vector<std::string> received() {
    // Waits at most 200 * 25 ms = 5 s. If the file never appears the stream fails to open and the
    // result is empty, so the comparison fails instead of hanging.
    for (int i = 0; i < 200 && !fs::exists(dir / "args"); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::ifstream in(dir / "args");
    std::vector<std::string> out;
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // waitpid returns 0 for a running child and a pid for one that has ended; only -1 with ECHILD
  // means there is no child at all.
  static bool has_children() {
    int status = 0;
    pid_t r = ::waitpid(-1, &status, WNOHANG);
    return !(r == -1 && errno == ECHILD);
  }
  fs::path dir;
  std::string old_path;
  std::optional<std::string> old_bus;
};

TEST_F(DesktopLauncher, OpenUrlStartsTheOpenerWithOneArgumentAndLeavesNoChild) {
  // Holds a space, a semicolon, a command substitution and backticks. A shell would split or run
  // these; as a single argument they arrive as one unchanged line.
  std::string url = "https://example.com/?q=a b;$(touch /tmp/x)`id`";
  EXPECT_TRUE(platform::default_launcher().open_url(url).ok());
  // The opener is still running (it sleeps) and is not our child: nothing to reap, no zombie.
  EXPECT_FALSE(has_children());
  EXPECT_EQ(received(), std::vector<std::string>{url});
}

TEST_F(DesktopLauncher, WithoutAFileManagerTheContainingFolderIsOpened) {
  EXPECT_TRUE(platform::default_launcher().show_in_folder(dir / "photos" / "a b.jpg").ok());
  EXPECT_EQ(received(), std::vector<std::string>{(dir / "photos").string()});
  // Without this, received() would find the first run's file at once and never wait for the
  // second.
  fs::remove(dir / "args");
  EXPECT_TRUE(platform::default_launcher().show_in_folder(dir / "photos" / "album").ok());
  // A folder is treated like a file: its parent is opened, here photos for photos/album.
  EXPECT_EQ(received(), std::vector<std::string>{(dir / "photos").string()});
  EXPECT_FALSE(has_children());
}

TEST_F(DesktopLauncher, AMissingOpenerIsReported) {
  ::setenv("PATH", (dir / "empty").string().c_str(), 1);
  // PATH now names only a folder that was never created, so no opener can be found.
  auto err = platform::default_launcher().open_url("https://example.com");
  ASSERT_FALSE(err.ok());
  EXPECT_FALSE(err.error.empty());
}

}  // namespace
}  // namespace orvanta

namespace orvanta {
namespace {

// A stand-in file manager on a private session bus: records what ShowItems received.
class FileManagerOnBus : public ::testing::Test {
 protected:
  void SetUp() override {
    // FAIL returns from SetUp at once; bus_ and conn_ are then still null, which is why TearDown
    // tests both.
    if (std::system("command -v dbus-daemon >/dev/null 2>&1") != 0)
      FAIL() << "dbus-daemon is not installed (tools/setup installs it)";
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    // Starts the daemon and points DBUS_SESSION_BUS_ADDRESS at it, so it must come before the
    // session bus is asked for.
    g_test_dbus_up(bus_);
    conn_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_NE(conn_, nullptr);
    static const char* xml =
        "<node><interface name='org.freedesktop.FileManager1'>"
        "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
        "<arg type='s' name='startup_id' direction='in'/></method></interface></node>";
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
           GDBusMethodInvocation* inv, gpointer self) {
          // The user data is the fixture passed at registration.
          auto* t = static_cast<FileManagerOnBus*>(self);
          GVariantIter* it = nullptr;
          const gchar* startup = nullptr;
          // The array comes out as an iterator that must be freed, while "&s" only borrows from
          // params. The URIs are borrowed too, so each is copied into a std::string.
          g_variant_get(params, "(as&s)", &it, &startup);
          const gchar* uri = nullptr;
          while (g_variant_iter_next(it, "&s", &uri)) t->received.emplace_back(uri);
          g_variant_iter_free(it);
          // ShowItems has no output arguments, so the reply is empty; it still has to be sent to
          // complete the call.
          g_dbus_method_invocation_return_value(inv, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    // Exported before the name is requested, so whoever finds the name on the bus also finds the
    // object.
    reg_ = g_dbus_connection_register_object(conn_, "/org/freedesktop/FileManager1", info->interfaces[0], &vtable, this,
                                             nullptr, nullptr);
    g_dbus_node_info_unref(info);
    GVariant* r =
        g_dbus_connection_call_sync(conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 0u), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    ASSERT_NE(r, nullptr);
    g_variant_unref(r);
    dir = fs::temp_directory_path() / ("orvanta-fm-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::ofstream(dir / "a b#1.jpg") << "x";
  }
  void TearDown() override {
    if (conn_) {
      // Unregistering comes first because the callback holds a pointer to this fixture.
      g_dbus_connection_unregister_object(conn_, reg_);
      g_object_unref(conn_);
    }
    if (bus_) {
      // g_test_dbus_down waits for the shared session connection to go away, so our reference has
      // to be dropped before it.
      g_test_dbus_down(bus_);
      g_object_unref(bus_);
    }
    fs::remove_all(dir);
  }
  std::vector<std::string> received;
  fs::path dir;

 private:
  GTestDBus* bus_ = nullptr;
  GDBusConnection* conn_ = nullptr;
  guint reg_ = 0;
};

TEST_F(FileManagerOnBus, ShowItemsGetsTheFileUri) {
  EXPECT_TRUE(platform::default_launcher().show_in_folder(dir / "a b#1.jpg").ok());
  // The call is answered on the main loop of this thread.
  for (int i = 0; i < 500 && received.empty(); ++i) {
    // FALSE makes the iteration return when nothing is pending, so the loop ends after about 500 *
    // 5 ms = 2.5 s even if no call arrives.
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Escapes the name: "a b#1.jpg" becomes "a%20b%231.jpg". An unescaped # would begin a URI
  // fragment.
  gchar* uri = g_filename_to_uri((dir / "a b#1.jpg").c_str(), nullptr, nullptr);
  EXPECT_EQ(received, std::vector<std::string>{uri});
  g_free(uri);
}

}  // namespace
}  // namespace orvanta
