// The update check against a local HTTPS update service: the service's answers, the download
// of the installer and the files each outcome leaves, the events, and one check at a time.
#include <fmt/format.h>
#include <signal.h>
#include <sys/resource.h>

#include "updater/fixture.h"

namespace orvanta::updater::testing {
namespace {

using namespace std::chrono_literals;

// At 200 KiB this is larger than the 64 KiB file size limit set in
// FullDiskFailsTheWriteAndRemovesThePart, so that write fails part way.
const std::string kBody(200 * 1024, 'B');

// Runs the real check against servers in this process. SetUp points the settings at them and
// registers one download path for each kind of behaviour; a test then chooses the service's answer
// with answer() or offer(), runs a check, and looks at the returned error, the recorded events and
// the files left in the folder.
class UpdateCheckTest : public UpdaterTest {
 protected:
  void SetUp() override {
    UpdaterTest::SetUp();
    cert = make_certificate(root);
    // The servers must exist before the settings are edited, because the origin is read from them.
    servers = std::make_unique<LocalServers>(cert);
    edit_settings([&](Settings& s) {
      s.origin = servers->https_origin();
      s.ca_file = cert.cert.string();
    });
    auto& https = servers->https;
    // This handler runs on a server thread, so it takes the lock that the test thread uses to
    // change the answer. It keeps the raw target, query included, for the test to compare.
    https.Get("/api/public/updates", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      api_targets.push_back(req.target);
      res.status = api_status;
      res.set_content(api_body, "application/json");
    });
    https.Get("/dl/setup.exe", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(kBody, "application/octet-stream");
    });
    https.Get("/dl/Setup.MSI", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("package", "application/octet-stream");
    });
    https.Get("/dl/empty.exe",
              [](const httplib::Request&, httplib::Response& res) { res.set_content("", "application/octet-stream"); });
    https.Get("/dl/missing.exe", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    // Starts on HTTPS and ends on plain HTTP, where the file does exist; the next path ends the
    // same way at a missing file.
    https.Get("/dl/to-http.exe", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(servers->http_origin() + "/plain.exe");
    });
    https.Get("/dl/to-http-404.exe", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(servers->http_origin() + "/nothing.exe");
    });
    https.Get("/dl/to-ftp.exe",
              [](const httplib::Request&, httplib::Response& res) { res.set_redirect("ftp://127.0.0.1/setup.exe"); });
    // Redirects to itself, so only the client's limit on redirects ends the request.
    https.Get("/dl/loop.exe",
              [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/dl/loop.exe"); });
    // Declares 5000 bytes and ends after 100.
    https.Get("/dl/short.exe", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(5000, "application/octet-stream",
                               [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // The first call, at offset 0, sends 100 bytes. The second comes
                                 // with offset 100 and returns false, which breaks off the answer
                                 // with 4900 bytes still owed.
                                 if (offset > 0) return false;
                                 sink.write(std::string(100, 'S').data(), 100);
                                 return true;
                               });
    });
    https.Get("/dl/chunked.exe", [](const httplib::Request&, httplib::Response& res) {
      // A chunked answer carries no Content-Length. Calls at offsets 0, 1000 and 2000 send 1000
      // bytes each, and the one at 3000 ends the body.
      res.set_chunked_content_provider("application/octet-stream", [](std::size_t offset, httplib::DataSink& sink) {
        if (offset >= 3000) {
          sink.done();
          return true;
        }
        sink.write(std::string(1000, 'C').data(), 1000);
        return true;
      });
    });
    // 8 pieces of 1000 bytes, 200 ms apart.
    https.Get("/dl/slow.exe", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(8000, "application/octet-stream",
                               [this](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // The first piece goes out without a pause, so 8 pieces take 7
                                 // pauses: 1.4 s at the default 200 ms.
                                 if (offset > 0) std::this_thread::sleep_for(slow_pause);
                                 sink.write(std::string(1000, 'W').data(), 1000);
                                 return true;
                               });
    });
    servers->http.Get("/plain.exe", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("plain", "application/octet-stream");
    });
  }
  void TearDown() override {
    // The servers go last, so they still answer while the base class tears down.
    UpdaterTest::TearDown();
    servers.reset();
  }

  void answer(int status, const std::string& body) {
    std::lock_guard lock(mu_);
    api_status = status;
    api_body = body;
  }
  // A service answer offering version 2.0.0 at `path` on the HTTPS server.
  void offer(const std::string& path, bool force = true, const std::string& notes = "  修复问题\n") {
    // The default notes begin with spaces and end in a newline, which shows up any trimming on the
    // way to the file or the event.
    json data = {{"hasUpdate", true},
                 {"latestVersion", "2.0.0"},
                 {"forceUpdate", force},
                 {"downloadUrl", servers->https_origin() + path},
                 {"releaseNotes", notes}};
    answer(200, json{{"code", 200}, {"data", data}}.dump());
  }
  bool has(const char* name) { return fs::exists(dir / name); }
  std::vector<std::string> names() {
    std::vector<std::string> out;
    // With an error code, a missing folder gives an empty list instead of an exception. The
    // sorting below is needed because directory order is unspecified.
    std::error_code ec;
    for (auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // A check that must end in `error`; the flag is free again afterwards.
  void expect_failure(bool manual, const std::string& error) {
    EXPECT_EQ(text_of(check_and_download_update(manual)), std::optional<std::string>(error));
    EXPECT_FALSE(update_check_running().load());
  }

  Certificate cert;
  std::unique_ptr<LocalServers> servers;
  // Guards the service's answer and the recorded targets, which the test thread and the server
  // threads share.
  std::mutex mu_;
  int api_status = 200;
  std::string api_body = R"({"code":200,"data":{"hasUpdate":false}})";
  std::vector<std::string> api_targets;
  std::chrono::milliseconds slow_pause{200};
};

TEST_F(UpdateCheckTest, AsksTheServiceWithProductAndVersion) {
  EXPECT_FALSE(text_of(check_and_download_update(true)));
  std::lock_guard lock(mu_);
  ASSERT_EQ(api_targets.size(), 1u);
  EXPECT_EQ(api_targets[0], "/api/public/updates?productName=Orvanta&version=1.0.0");
}

TEST_F(UpdateCheckTest, NoUpdateIsReportedOnlyToAManualCheckWhateverTheStatus) {
  // The body decides, not the HTTP status: a 500 with a well-formed "no update" body is not an
  // error. The start-up check stays silent about it and the manual one sends an event; neither
  // creates the update folder.
  answer(500, R"({"code":200,"data":{"hasUpdate":false}})");
  EXPECT_FALSE(text_of(check_and_download_update(false)));
  EXPECT_TRUE(events->all().empty());
  EXPECT_FALSE(text_of(check_and_download_update(true)));
  auto all = events->all();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "update-not-available");
  EXPECT_EQ(all[0].payload, R"({"version":"1.0.0"})");
  EXPECT_FALSE(fs::exists(dir));
}

// Answers that are not a usable offer: each ends the check with its text or as "no update".
TEST_F(UpdateCheckTest, ServiceAnswers) {
  struct Case {
    std::string body;
    std::optional<std::string> error;  // none: no update
  };
  const std::string https = servers->https_origin();
  for (const Case& c : std::vector<Case>{
           {R"({"msg":"x","code":"200"})", R"(更新接口返回异常: {"code":"200","msg":"x"})"},
           {R"({"code":200.0,"data":{"hasUpdate":true}})",
            R"(更新接口返回异常: {"code":200.0,"data":{"hasUpdate":true}})"},
           {R"({"code":201})", R"(更新接口返回异常: {"code":201})"},
           {R"({"data":{}})", R"(更新接口返回异常: {"data":{}})"},
           {R"([200])", R"(更新接口返回异常: [200])"},
           {R"({"code":200,"data":[1]})", std::nullopt},
           {R"({"code":200,"data":{"hasUpdate":"true","latestVersion":"2.0.0"}})", std::nullopt},
           {R"({"code":200})", std::nullopt},
           {R"({"code":200,"data":{"hasUpdate":true}})", "更新接口未返回版本号"},
           {R"({"code":200,"data":{"hasUpdate":true,"latestVersion":2}})", "更新接口未返回版本号"},
           {R"({"code":200,"data":{"hasUpdate":true,"latestVersion":"2.0.0"}})", "安装包地址非法: "},
           {R"({"code":200,"data":{"hasUpdate":true,"latestVersion":"2.0.0","downloadUrl":"HTTPS://h/a.exe"}})",
            "安装包地址非法: HTTPS://h/a.exe"},
           {R"({"code":200,"data":{"hasUpdate":true,"latestVersion":"2.0.0","downloadUrl":"http://h/a.exe"}})",
            "安装包地址非法: http://h/a.exe"},
           {R"({"code":200,"data":{"hasUpdate":true,"latestVersion":"2.0.0","downloadUrl":7}})", "安装包地址非法: "}}) {
    SCOPED_TRACE(c.body);
    answer(200, c.body);
    EXPECT_EQ(text_of(check_and_download_update(true)), c.error);
    EXPECT_FALSE(update_check_running().load());
  }
  // One event for each of the three cases without an error text.
  EXPECT_EQ(events->named("update-not-available").size(), 3u);
  EXPECT_FALSE(has("pending_version.txt"));
}

TEST_F(UpdateCheckTest, BodyThatIsNotJsonIsAParseError) {
  answer(200, "<html>busy</html>");
  auto err = text_of(check_and_download_update(true));
  ASSERT_TRUE(err);
  // Only the beginning is compared, since the rest is the JSON library's own wording.
  EXPECT_EQ(err->rfind("解析更新接口响应失败: [json.exception.parse_error.101]", 0), 0u) << *err;
  EXPECT_FALSE(update_check_running().load());
}

TEST_F(UpdateCheckTest, UntrustedCertificateFailsTheRequest) {
  // Without the CA file nothing vouches for the certificate the test made for itself, so the TLS
  // handshake fails before any answer is read.
  edit_settings([](Settings& s) { s.ca_file.clear(); });  // the system's store
  auto err = text_of(check_and_download_update(true));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->rfind("请求更新接口失败: SSL certificate problem", 0), 0u) << *err;
  EXPECT_FALSE(update_check_running().load());
}

TEST_F(UpdateCheckTest, StartUpCheckOnlyNotifiesAnOptionalUpdate) {
  // Neither forced nor asked for by hand, so the check announces the version with its notes
  // untrimmed and downloads nothing; the folder is not even created.
  offer("/dl/setup.exe", false, " 说明 ");
  EXPECT_FALSE(text_of(check_and_download_update(false)));
  auto all = events->all();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].name, "update-available");
  EXPECT_EQ(all[0].payload, R"({"releaseNotes":" 说明 ","version":"2.0.0"})");
  EXPECT_FALSE(fs::exists(dir));
}

TEST_F(UpdateCheckTest, ForcedStartUpCheckAndManualCheckDownload) {
  for (bool manual : {false, true}) {
    SCOPED_TRACE(manual);
    fs::remove_all(dir);
    // Force is the opposite of manual, so each round has just one reason to download: first the
    // forced offer, then the manual check.
    offer("/dl/setup.exe", !manual);
    EXPECT_FALSE(text_of(check_and_download_update(manual)));
    // The exact list also proves that no update.part is left after a success.
    EXPECT_EQ(names(), (std::vector<std::string>{"pending_version.txt", "release_notes.txt", "update.exe"}));
    EXPECT_EQ(read_file(dir / "update.exe"), kBody);
    EXPECT_EQ(read_file(dir / "pending_version.txt"), "2.0.0");
    EXPECT_EQ(read_file(dir / "release_notes.txt"), "  修复问题\n");
    // The folder is open to its owner only (0700), and the installer can be read and written by
    // its owner but not executed (0600).
    EXPECT_EQ(fs::status(dir).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(dir / "update.exe").permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
  }
  auto done = events->named("update-downloaded");
  ASSERT_EQ(done.size(), 2u);
  EXPECT_EQ(done[1].payload, R"({"releaseNotes":"  修复问题\n","version":"2.0.0"})");
}

TEST_F(UpdateCheckTest, KindFollowsTheAddressAndReplacesTheOtherKind) {
  fs::create_directories(dir);
  write_file(dir / "update.exe", "old program");
  write_file(dir / "release_notes.txt", "old notes");
  // The kind is taken from the path without its query and whatever its case:
  // "/dl/Setup.MSI?channel=stable" is stored as update.msi.
  offer("/dl/Setup.MSI?channel=stable");
  EXPECT_FALSE(text_of(check_and_download_update(true)));
  // The older update.exe is gone, so two kinds of installer never lie side by side; the second
  // offer below checks the opposite change.
  EXPECT_EQ(names(), (std::vector<std::string>{"pending_version.txt", "release_notes.txt", "update.msi"}));
  EXPECT_EQ(read_file(dir / "update.msi"), "package");
  offer("/dl/setup.exe");
  EXPECT_FALSE(text_of(check_and_download_update(true)));
  EXPECT_EQ(names(), (std::vector<std::string>{"pending_version.txt", "release_notes.txt", "update.exe"}));
}

// Failed downloads: the error text, and what stays in the folder. An earlier download's marker
// is gone in every case, so nothing is started later.
TEST_F(UpdateCheckTest, DownloadFailures) {
  struct Case {
    std::string path;
    std::string error;  // the whole text, or its beginning when it ends in "…"
    std::vector<std::string> left;
  };
  // A failed download leaves the earlier installer and its notes in place but removes
  // pending_version.txt.
  const std::vector<std::string> old_program = {"release_notes.txt", "update.exe"};
  // Both redirects to HTTP are followed to their end: the missing file reports its 404, while the
  // one that exists is refused for its final address. So the status is looked at before the
  // address.
  for (const Case& c :
       std::vector<Case>{{"/dl/missing.exe", "下载安装包失败: HTTP 404", old_program},
                         {"/dl/to-http.exe",
                          "安装包下载被重定向到非 HTTPS 地址: " + servers->http_origin() + "/plain.exe", old_program},
                         {"/dl/to-http-404.exe", "下载安装包失败: HTTP 404", old_program},
                         {"/dl/loop.exe", "下载安装包失败: Maximum (10) redirects followed", old_program},
                         {"/dl/to-ftp.exe", "下载安装包失败: …", old_program},
                         {"/dl/short.exe", "下载中断: …", old_program},
                         {"", "下载安装包失败: …", old_program}}) {
    SCOPED_TRACE(c.path);
    // Each case starts from the same finished earlier download, so what is left can be put down to
    // this failure alone.
    fs::remove_all(dir);
    fs::create_directories(dir);
    write_file(dir / "update.exe", "old program");
    write_file(dir / "pending_version.txt", "1.5.0");
    write_file(dir / "release_notes.txt", "old notes");
    if (c.path.empty()) {
      answer(200, R"({"code":200,"data":{"hasUpdate":true,"latestVersion":"2.0.0","downloadUrl":"https://"}})");
    } else {
      offer(c.path);
    }
    auto err = text_of(check_and_download_update(true));
    ASSERT_TRUE(err);
    // The ellipsis takes three bytes in UTF-8, so the last three are compared and then cut off to
    // get the prefix.
    if (c.error.size() > 3 && c.error.compare(c.error.size() - 3, 3, "…") == 0) {
      EXPECT_EQ(err->rfind(c.error.substr(0, c.error.size() - 3), 0), 0u) << *err;
    } else {
      EXPECT_EQ(*err, c.error);
    }
    EXPECT_EQ(names(), c.left);
    EXPECT_FALSE(update_check_running().load());
    // Without the marker there is nothing to launch, although update.exe is still there.
    EXPECT_FALSE(launch_pending_update());
  }
  EXPECT_TRUE(events->named("update-downloaded").empty());
}

TEST_F(UpdateCheckTest, DownloadFromAnUntrustedServerFails) {
  // This certificate is not the one in the settings' CA file, so the service's answer gets through
  // and only the download is refused.
  Certificate other = make_certificate(make_temp_dir());
  LocalServers stranger(other);
  stranger.https.Get("/setup.exe",
                     [](const httplib::Request&, httplib::Response& res) { res.set_content("x", "a/b"); });
  json data = {
      {"hasUpdate", true}, {"latestVersion", "2.0.0"}, {"downloadUrl", stranger.https_origin() + "/setup.exe"}};
  answer(200, json{{"code", 200}, {"data", data}}.dump());
  auto err = text_of(check_and_download_update(true));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->rfind("下载安装包失败: SSL certificate problem", 0), 0u) << *err;
  EXPECT_TRUE(names().empty());
  fs::remove_all(other.cert.parent_path());
}

TEST_F(UpdateCheckTest, UnknownOrEmptyLengthSendsNoProgress) {
  // A percentage needs a total above zero: the chunked answer gives no length and the empty one
  // gives 0.
  for (const char* path : {"/dl/chunked.exe", "/dl/empty.exe"}) {
    SCOPED_TRACE(path);
    offer(path);
    EXPECT_FALSE(text_of(check_and_download_update(true)));
    EXPECT_EQ(read_file(dir / "update.exe"), std::string(path) == "/dl/empty.exe" ? "" : std::string(3000, 'C'));
  }
  EXPECT_TRUE(events->named("update-download-progress").empty());
  EXPECT_EQ(events->named("update-downloaded").size(), 2u);
}

TEST_F(UpdateCheckTest, ProgressIsThrottledAndNeverReaches100) {
  offer("/dl/slow.exe");
  auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(text_of(check_and_download_update(true)));
  auto progress = events->named("update-download-progress");
  ASSERT_GE(progress.size(), 2u);
  // Pieces arrive at about 0, 200, 400 ms and so on to 1400 ms. With 500 ms between reports, those
  // at 0, 600 and 1200 ms get through, which makes three; the bounds leave room for a slow
  // machine.
  EXPECT_LE(progress.size(), 4u);              // 1.4 s of body: at most one event per 500 ms
  EXPECT_LT(progress[0].at - started, 400ms);  // the first piece reports at once
  for (std::size_t i = 0; i < progress.size(); ++i) {
    int percent = json::parse(progress[i].payload).at("percent").get<int>();
    EXPECT_LE(percent, 99);
    // Rebuilding the payload from the number shows that it has no other key and no fraction.
    EXPECT_EQ(progress[i].payload, fmt::format(R"({{"percent":{}}})", percent));
    if (i > 0) {
      // The times are taken when the events are recorded, not when the sender checks its clock,
      // hence 10 ms of slack below 500 ms.
      EXPECT_GE(progress[i].at - progress[i - 1].at, 490ms);
    }
  }
  EXPECT_EQ(events->all().back().name, "update-downloaded");
}

TEST_F(UpdateCheckTest, FullDiskFailsTheWriteAndRemovesThePart) {
  offer("/dl/setup.exe");
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Writing past the file size limit raises SIGXFSZ, which ends the process by default. Ignored,
  // it lets the write fail with EFBIG, whose text is "File too large".
  auto prev = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Only the soft limit is lowered; the hard one stays, so the old value can be put back without
  // special rights.
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked only after the limit and the signal handler are restored, as
  // both apply to the whole process.
  auto err = text_of(check_and_download_update(true));
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, prev);
  EXPECT_EQ(err, std::optional<std::string>("写入临时文件失败: File too large"));
  EXPECT_TRUE(names().empty());
}

TEST_F(UpdateCheckTest, FolderProblems) {
  offer("/dl/setup.exe");
  // A directory where the installer goes: the rename fails and the download stays.
  fs::create_directories(dir / "update.exe" / "inside");
  // A file cannot be renamed over a directory.
  auto err = text_of(check_and_download_update(true));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->rfind("重命名安装包失败: ", 0), 0u) << *err;
  EXPECT_EQ(read_file(dir / "update.part"), kBody);
  // The marker must not appear when the installer did not reach its final name, or a later launch
  // would trust it.
  EXPECT_FALSE(has("pending_version.txt"));

  // A file where the folder goes.
  fs::remove_all(local);
  write_file(local, "not a folder");
  err = text_of(check_and_download_update(true));
  ASSERT_TRUE(err);
  EXPECT_EQ(err->rfind("创建更新目录失败: ", 0), 0u) << *err;

  // An empty path stands for a local folder that cannot be determined; the check then gives up
  // with its own error.
  edit_settings([](Settings& s) { s.local_dir = [] { return fs::path(); }; });
  expect_failure(true, "无法定位更新目录");
}

TEST_F(UpdateCheckTest, OneCheckAtATime) {
  // Setting the flag by hand plays the part of another running check. The manual check is refused
  // with an error and the start-up one returns without any.
  update_check_running().store(true);
  EXPECT_EQ(text_of(check_and_download_update(true)), std::optional<std::string>("已有更新检查进行中，请稍后重试"));
  EXPECT_FALSE(text_of(check_and_download_update(false)));
  // A refused check must not clear a flag it never took, or a third check could start beside the
  // first.
  EXPECT_TRUE(update_check_running().load());  // still the other check's
  update_check_running().store(false);

  // A manual check while the start-up check downloads: the download goes on.
  offer("/dl/slow.exe");
  spawn_startup_update_check();
  // The first progress event proves that the background check holds the flag, so the manual check
  // below is sure to meet it. An empty name would mean that the event never came.
  ASSERT_FALSE(events->wait_for({"update-download-progress"}).name.empty());
  run_manual_update_check();
  auto error = events->named("update-error");
  ASSERT_EQ(error.size(), 1u);
  EXPECT_EQ(error[0].payload, R"({"message":"已有更新检查进行中，请稍后重试"})");
  ASSERT_EQ(events->wait_for({"update-downloaded"}).name, "update-downloaded");
  // The flag may be cleared a little after the last event is sent, so this polls for up to 2 s
  // (200 times 10 ms).
  for (int i = 0; i < 200 && update_check_running().load(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(update_check_running().load());
  EXPECT_EQ(read_file(dir / "pending_version.txt"), "2.0.0");
}

TEST_F(UpdateCheckTest, ManualThreadReportsErrorsAsEvents) {
  answer(200, R"({"code":500})");
  spawn_manual_update_check();
  auto e = events->wait_for({"update-error"});
  // The service's answer is quoted inside a JSON string, so its own quotes arrive escaped.
  EXPECT_EQ(e.payload, R"({"message":"更新接口返回异常: {\"code\":500}"})");
  // The start-up thread only logs.
  run_startup_update_check();
  // Still just the manual check's event, although the start-up check got the same bad answer.
  EXPECT_EQ(events->all().size(), 1u);
}

// The process may end while a check thread downloads: nothing it uses is torn down under it.
TEST_F(UpdateCheckTest, ExitDuringADownloadIsClean) {
  // In this style the child runs the test binary afresh up to the statement, instead of carrying
  // on from a fork of a process that already has server threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // With pauses of 2 s, the 7 pieces after the first need about 14 s, so the download is still
  // under way when exit runs the static destructors. A crash there would change the exit code and
  // fail the test.
  EXPECT_EXIT(
      {
        slow_pause = 2s;
        offer("/dl/slow.exe");
        spawn_manual_update_check();
        events->wait_for({"update-download-progress"});
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orvanta::updater::testing
