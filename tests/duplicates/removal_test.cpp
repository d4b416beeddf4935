/*
 * Checks the removal of files chosen by the duplicate and low-quality scans at three levels: the
 * job functions, the registered commands and a separate probe program that uses the system's
 * recycle bin. The job functions take the bin as a function, so tests can move files into a folder
 * or refuse them. A job sends one event before each path and a closing one at the end, and answers
 * with a row per path; a failed row does not stop it, a cancel does. Jobs also compare files with
 * the state recorded by an earlier scan, so the scan or its record has to come first.
 */
#include "duplicates/removal.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <fstream>
#include <sstream>

#include "cleanup/lowquality.h"
#include "commands/cleanup.h"
#include "commands/duplicates.h"
#include "duplicates/dup_test_util.h"
#include "duplicates/scan.h"
#include "duplicates/walk.h"
#include "support/recording.h"
#include "support/temp_dir.h"

extern char** environ;

namespace orvanta::duplicates {
namespace {

namespace fs = std::filesystem;
using orvanta::testing::TempDir;
using testing::ScopedEventLog;

// A recycle bin of the test's own: moves the file into `bin`.
TrashFn folder_bin(const fs::path& bin) {
  // The folder is captured by value, so the returned function does not depend on the caller's path
  // object.
  return [bin](const std::string& path) {
    fs::create_directories(bin);
    std::error_code ec;
    // The error_code overload turns a failed move into a failed Status instead of an exception. A
    // rename works only within one file system, which holds here because the bin lies in the same
    // temporary directory as the files.
    fs::rename(path, bin / fs::path(path).filename(), ec);
    if (ec) return Status::failure(ec.message());
    return Status::success();
  };
}
// Fails for any path and leaves the file alone. Where a case deletes permanently, a successful row
// therefore also proves that the bin was not asked.
TrashFn refusing_bin() {
  return [](const std::string&) { return Status::failure("Trashing on system internal mounts is not supported"); };
}

TEST(CleanDuplicates, RowsPerPath) {
  // The files are shared by the cases, which run in order: a and b are used up by the trash case,
  // c by the permanent one.
  TempDir dir;
  const auto a = dir.write("a.txt", "aaaa"), b = dir.write("b.txt", "bb"), c = dir.write("c.txt", "c");
  const std::string missing = (dir / "missing.txt").string();
  fs::create_directory(dir / "folder");
  struct Case {
    const char* what;
    bool use_trash;
    TrashFn trash;
    std::vector<std::string> paths;
    std::vector<std::pair<bool, std::string>> rows;  // success, message or error
    std::uint64_t total_size;
  };
  std::vector<Case> cases;
  cases.push_back({"empty list", true, folder_bin(dir / "bin"), {}, {}, 0});
  // The second entry for a fails because the first one has already moved the file. Only successful
  // rows add to the size: 4 bytes of a and 2 of b make 6.
  cases.push_back({"trash, a missing file in the middle, a duplicate entry",
                   true,
                   folder_bin(dir / "bin"),
                   {a.string(), missing, b.string(), a.string()},
                   {{true, "已移至回收站: " + a.string()},
                    {false, "文件不存在或不是文件"},
                    {true, "已移至回收站: " + b.string()},
                    {false, "文件不存在或不是文件"}},
                   6});
  cases.push_back({"permanent", false, refusing_bin(), {c.string()}, {{true, "已删除: " + c.string()}}, 1});
  cases.push_back({"a folder in the job",
                   false,
                   refusing_bin(),
                   {(dir / "folder").string()},
                   {{false, "文件不存在或不是文件"}},
                   0});
  for (auto& t : cases) {
    SCOPED_TRACE(t.what);
    ScopedEventLog events;
    CancelToken token("duplicate-clean");
    auto r = run_clean_duplicates(token, t.paths, t.use_trash, t.trash);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value->total, t.paths.size());
    // This has to stop the test on failure, since the loop below indexes both lists.
    ASSERT_EQ(r.value->results.size(), t.rows.size());
    std::uint64_t ok = 0;
    for (std::size_t i = 0; i < t.rows.size(); ++i) {
      const auto& row = r.value->results[i];
      EXPECT_EQ(row.success, t.rows[i].first);
      EXPECT_EQ(row.success ? *row.message : *row.error, t.rows[i].second);
      // Exactly one of the two texts is set: a successful row has no error and a failed row has no
      // message.
      EXPECT_EQ(row.success ? row.error.has_value() : row.message.has_value(), false);
      ok += row.success;
    }
    EXPECT_EQ(r.value->success_count, ok);
    EXPECT_EQ(r.value->fail_count, t.rows.size() - ok);
    EXPECT_EQ(r.value->total_size, t.total_size);
    auto ev = events->named("duplicate-clean-progress");
    // One event for each path and the closing one, so an empty list still sends one.
    ASSERT_EQ(ev.size(), t.paths.size() + 1);
    for (std::size_t i = 0; i < t.paths.size(); ++i) {
      // `processed` counts the paths finished before the current one. With four paths the
      // percentages are 0, 25, 50 and 75, and only the closing event says 100.
      EXPECT_EQ(ev[i].payload["processed"], i);
      EXPECT_EQ(ev[i].payload["current_item"], t.paths[i]);
      EXPECT_DOUBLE_EQ(ev[i].payload["percentage"].get<double>(), 100.0 * i / t.paths.size());
    }
    // Comparing the raw text also fixes the order of the keys, the null and the form 100.0, which
    // parsed JSON would not show. Doubled braces are fmt's escape for single ones.
    EXPECT_EQ(events->raw("duplicate-clean-progress").back(),
              fmt::format(R"({{"total":{0},"processed":{0},"current_item":null,"percentage":100.0}})", t.paths.size()));
  }
  EXPECT_TRUE(fs::exists(dir / "bin/a.txt"));
  EXPECT_FALSE(fs::exists(c));
}

// A file the bin refuses stays where it is: nothing falls back to deleting it.
TEST(CleanDuplicates, RefusedByTheBinKeepsTheFile) {
  TempDir dir;
  const auto a = dir.write("a.txt", "aaaa");
  CancelToken token("duplicate-clean");
  auto r = run_clean_duplicates(token, {a.string()}, true, refusing_bin());
  // The job as a whole succeeds although its only row fails; callers have to look at the rows.
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.value->results[0].error, "移至回收站失败: Trashing on system internal mounts is not supported");
  EXPECT_EQ(r.value->total_size, 0u);
  EXPECT_TRUE(fs::exists(a));
  // The same for the low-quality deletion.
  auto q = cleanup::run_low_quality_delete(token, {a.string(), (dir / "gone.jpg").string()}, refusing_bin());
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q.value->results[0].error, "移至回收站失败: Trashing on system internal mounts is not supported");
  // The low-quality deletion words a missing file differently from the duplicate removal, which
  // adds "或不是文件".
  EXPECT_EQ(q.value->results[1].error, "文件不存在");
  EXPECT_TRUE(fs::exists(a));
}

TEST(CleanDuplicates, CancelAfterThreeOfTen) {
  TempDir dir;
  std::vector<std::string> paths;
  for (int i = 0; i < 10; ++i) paths.push_back(dir.write("f" + std::to_string(i), "x").string());
  CancelToken token("duplicate-clean");
  ScopedEventLog events;
  // The event with processed == 3 is sent before the fourth file is touched. A cancel from inside
  // it must therefore keep f3 and all later files, while f0 to f2 are already gone.
  events->on_event = [&](const std::string&, const json& p) {
    if (p["processed"] == 3) token.cancel();
  };
  auto r = run_clean_duplicates(token, paths, false);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error, "[CANCELLED] 用户已取消操作");
  for (int i = 0; i < 10; ++i) EXPECT_EQ(fs::exists(paths[i]), i >= 3) << i;
  auto ev = events->named("duplicate-clean-progress");
  // The events for 0, 1, 2 and 3 were sent; a cancelled job has no closing event.
  ASSERT_EQ(ev.size(), 4u);
  EXPECT_NE(ev.back().payload["percentage"], 100.0);
}

// Removal takes only the file the scan saw: one rewritten or replaced since keeps its place.
TEST(CleanDuplicates, FileChangedSinceTheScanIsKept) {
  TempDir dir;
  const auto a = dir.write("a.txt", "same"), b = dir.write("b.txt", "same"), c = dir.write("c.txt", "same");
  CancelToken token("duplicate");
  // The scan has to run before the changes below, because it records the state of the files that
  // the removal later compares with.
  ASSERT_TRUE(find_duplicates(token, {dir.path().string()}, "md5").ok());
  // The temporary stream is closed at the end of the statement, so the longer file is on disk
  // before the removal looks at it.
  std::ofstream(b, std::ios::app) << " and more";  // grown
  fs::remove(c);                                   // replaced by another file of the same size
  std::ofstream(c) << "SAME";
  // The new file has the old size and might even get the freed inode number. A time far in the
  // past makes its state differ regardless of that and of the clock's resolution.
  testing::set_mtime(c, 1600000000);
  CancelToken clean("duplicate-clean");
  auto r = run_clean_duplicates(clean, {a.string(), b.string(), c.string()}, false);
  ASSERT_TRUE(r.ok());
  // The untouched file goes, so a changed neighbour does not block the rest of the list.
  EXPECT_TRUE(r.value->results[0].success);
  EXPECT_EQ(r.value->results[1].error, kChangedSinceScan);
  EXPECT_EQ(r.value->results[2].error, kChangedSinceScan);
  EXPECT_FALSE(fs::exists(a));
  EXPECT_TRUE(fs::exists(b));
  EXPECT_TRUE(fs::exists(c));

  // The low-quality deletion checks against its own scan's hits.
  const auto shot = dir.write("shot.png", "x");
  // The recorded state is invented and does not match the file just written. It is stored under
  // the record of the low-quality scan, the one that the deletion below consults.
  remember_scan(cleanup::kScanRecord, {{shot.string(), FileState{1, 2, 3, 4, 5}}});
  auto q = cleanup::run_low_quality_delete(clean, {shot.string()}, folder_bin(dir / "bin"));
  ASSERT_TRUE(q.ok());
  EXPECT_EQ(q.value->results[0].error, kChangedSinceScan);
  EXPECT_TRUE(fs::exists(shot));
}

// The commands' path checks: a relative path or a folder anywhere in the list stops the whole
// call before anything is removed or any event is sent.
TEST(RemovalCommands, PathChecksComeFirst) {
  TempDir dir;
  const auto a = dir.write("a.txt", "a");
  fs::create_directory(dir / "folder");
  // The check must follow links: a symbolic link to a folder is refused just like the folder
  // itself.
  fs::create_directory_symlink(dir / "folder", dir / "link");
  Registry registry;
  register_duplicates_commands(registry);
  register_cleanup_commands(registry);
  struct Case {
    std::vector<std::string> paths;
    std::string error;
  };
  // Each list starts with a valid file. If paths were checked one by one during the removal, a.txt
  // would be gone before the bad entry was reached.
  const Case cases[] = {
      {{a.string(), "relative/b.txt"}, "非法路径（必须是绝对路径）: relative/b.txt"},
      {{a.string(), (dir / "folder").string()}, "拒绝操作目录: " + (dir / "folder").string()},
      {{a.string(), (dir / "link").string()}, "拒绝操作目录: " + (dir / "link").string()},
  };
  for (const auto& c : cases) {
    // A new log for each case, so that an event from an earlier case cannot be counted here.
    ScopedEventLog events;
    json dup = {{"paths", c.paths}, {"useTrash", false}};
    // Both commands must answer with the same error text, though one takes its list as "paths" and
    // the other as "files".
    EXPECT_EQ(orvanta::testing::error_text(orvanta::testing::call(registry, "clean_duplicates", dup.dump())), c.error);
    json low = {{"files", c.paths}};
    EXPECT_EQ(
        orvanta::testing::error_text(orvanta::testing::call(registry, "delete_low_quality_images_async", low.dump())),
        c.error);
    EXPECT_TRUE(fs::exists(a));
    EXPECT_TRUE(events->named("duplicate-clean-progress").empty());
    EXPECT_TRUE(events->named("lowquality-delete-progress").empty());
  }
}

TEST(RemovalCommands, PermanentDeletionThroughTheCommand) {
  TempDir dir;
  const auto a = dir.write("a.txt", "12345");
  Registry registry;
  register_duplicates_commands(registry);
  ScopedEventLog events;
  json args = {{"paths", {a.string()}}, {"useTrash", false}};
  auto answer = orvanta::testing::call(registry, "clean_duplicates", args.dump());
  ASSERT_TRUE(answer.ok) << answer.text;
  // The answer is compared as text, which fixes the names and order of its fields as well as the
  // null error. The size 5 is the length of "12345".
  EXPECT_EQ(answer.text, R"({"total":1,"success_count":1,"fail_count":0,"total_size":5,"results":[{"success":true,)"
                         R"("message":"已删除: )" +
                             a.string() + R"(","error":null}]})");
  EXPECT_FALSE(fs::exists(a));
  EXPECT_EQ(events->named("duplicate-clean-progress").size(), 2u);
}

// The real recycle bin of a private HOME and XDG_DATA_HOME, through the probe program.
struct ProbeRun {
  std::string out;
  int status = -1;
};
// Runs one command in a child process and returns what it wrote to standard output. The private
// HOME and XDG_DATA_HOME are given only to the child, so the environment of the test process and
// the user's own bin stay untouched.
ProbeRun run_probe(const fs::path& home, const std::string& command, const json& args) {
  const std::string probe = std::string(ORVANTA_BINARY_DIR) + "/orvanta_trash_probe";
  std::vector<std::string> env = {"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
                                  "ASAN_OPTIONS=detect_leaks=0", "ORVANTA_LOG=off"};
  if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
  std::vector<char*> envp;
  // The pointers refer to the strings inside env, so env must be complete by now: a later
  // push_back could move them.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string args_text = args.dump();
  // posix_spawn wants pointers to non-const characters but does not change the strings, which is
  // why the casts are acceptable. The list must end with a null pointer.
  std::vector<char*> argv = {const_cast<char*>(probe.c_str()), const_cast<char*>(command.c_str()), args_text.data(),
                             nullptr};
  int pipefd[2];
  EXPECT_EQ(::pipe(pipefd), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Only standard output goes into the pipe; standard error stays that of the test.
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_addclose(&fa, pipefd[0]);
  pid_t pid = 0;
  ProbeRun run;
  const int rc = posix_spawn(&pid, probe.c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(pipefd[1]);
  EXPECT_EQ(rc, 0) << "cannot start " << probe;
  char buf[4096];
  // read returns 0 only when the last write end is closed, which is why the parent closes its own
  // copy before this loop. Reading to the end before waitpid also keeps a child that writes more
  // than the pipe holds from blocking forever.
  ssize_t n;
  while ((n = ::read(pipefd[0], buf, sizeof buf)) > 0) run.out.append(buf, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  // If the start failed there is no child to wait for, and the status stays -1.
  if (rc == 0) ::waitpid(pid, &run.status, 0);
  return run;
}
// Takes the last line that begins with "ok ", or else the last one with "error ", and drops the
// event lines around it. Without such a line the whole output is returned, so that a failed
// comparison shows what the probe printed. The search includes the newline before the word, so an
// answer on the very first line is not recognised.
std::string answer_line(const std::string& out) {
  const auto at = out.rfind("\nok ");
  const auto err = out.rfind("\nerror ");
  const auto pos = at != std::string::npos ? at : err;
  return pos == std::string::npos ? out : out.substr(pos + 1, out.find('\n', pos + 1) - pos - 1);
}

TEST(RecycleBin, FilesLandInThePrivateTrash) {
  TempDir home;
  const auto a = home.write("photos/a.jpg", "duplicate bytes");
  const auto b = home.write("photos/b.jpg", "blurred");
  // The sizes in the two answers are the lengths of the contents: 15 for "duplicate bytes" and 7
  // for "blurred".
  auto dup = run_probe(home.path(), "clean_duplicates", {{"paths", {a.string()}}, {"useTrash", true}});
  EXPECT_EQ(answer_line(dup.out), R"(ok {"total":1,"success_count":1,"fail_count":0,"total_size":15,"results":)"
                                  R"([{"success":true,"message":"已移至回收站: )" +
                                      a.string() + R"(","error":null}]})");
  EXPECT_FALSE(fs::exists(a));
  // The file must arrive with its bytes intact and with its .trashinfo record, which the
  // freedesktop trash layout uses to keep the original path for restoring.
  EXPECT_EQ(orvanta::testing::read_bytes(home / "data/Trash/files/a.jpg"), "duplicate bytes");
  EXPECT_TRUE(fs::exists(home / "data/Trash/info/a.jpg.trashinfo"));

  auto low = run_probe(home.path(), "delete_low_quality_images_async", {{"files", {b.string()}}});
  EXPECT_EQ(answer_line(low.out), R"(ok {"total":1,"success_count":1,"fail_count":0,"total_size":7,"results":)"
                                  R"([{"success":true,"message":"已移至回收站: )" +
                                      b.string() + R"(","error":null}]})");
  // The closing event is searched for in the full output, because answer_line drops event lines.
  EXPECT_NE(low.out.find(
                R"(event lowquality-delete-progress {"total":1,"processed":1,"current_item":null,"percentage":100.0})"),
            std::string::npos)
      << low.out;
  EXPECT_TRUE(fs::exists(home / "data/Trash/files/b.jpg"));
  EXPECT_FALSE(fs::exists(b));
}

// A file system without a trash (tmpfs): a failed row with GIO's text, and the file stays.
TEST(RecycleBin, TmpfsRefusesAndTheFileStays) {
  TempDir home;
  // This second directory lies in shared memory, while the home with the bin stays on the usual
  // file system.
  TempDir shm("/dev/shm");
  ASSERT_TRUE(shm.ok()) << "/dev/shm is needed for this test";
  const auto f = shm.write("x.jpg", "bytes");
  // Both commands get the same file. That works only because the first one leaves it in place,
  // which the last check of each round confirms.
  for (const auto& [command, args] :
       std::vector<std::pair<std::string, json>>{{"clean_duplicates", {{"paths", {f.string()}}, {"useTrash", true}}},
                                                 {"delete_low_quality_images_async", {{"files", {f.string()}}}}}) {
    auto run = run_probe(home.path(), command, args);
    EXPECT_NE(answer_line(run.out).find(R"("success":false,"message":null,"error":"移至回收站失败: )"
                                        R"(Trashing on system internal mounts is not supported"})"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(fs::exists(f)) << command;
  }
}

}  // namespace
}  // namespace orvanta::duplicates
