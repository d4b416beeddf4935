/*
 * Checks how the loader picks a table file and fills a GeocoderCell. The first tests pin the list
 * of candidate paths built from the resource folder and the executable's path. The next write good
 * and unusable tables into temporary folders, run the loader over them, then compare the cell's
 * state and the captured log. The last ones cover threads: look-ups during publication, and the
 * detached loader working on the process-wide cell.
 */
#include "geocode/loader.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "geocode/fixture.h"
#include "support/temp_dir.h"
#include "util/log.h"

namespace orvanta::geocode {
namespace {

namespace fs = std::filesystem;

using orvanta::testing::TempDir;

// Runs the loader with stderr captured; answers what it logged.
std::string load_logged(GeocoderCell& cell, const std::vector<fs::path>& candidates) {
  log::init("debug", "never");
  ::testing::internal::CaptureStderr();
  // The load runs to its end on this thread, so the capture holds its whole log.
  load_geodata_from(cell, candidates);
  return ::testing::internal::GetCapturedStderr();
}

TEST(GeodataCandidates, OrderAndMissingExecutable) {
  // The resource folder comes first, then the executable's folder, its parent and its grandparent,
  // and last two paths relative to the working folder.
  const std::vector<fs::path> full = {"/res/geodata/CN.txt",     "/opt/app/bin/geodata/CN.txt",
                                      "/opt/app/geodata/CN.txt", "/opt/geodata/CN.txt",
                                      "geodata/CN.txt",          "../geodata/CN.txt"};
  EXPECT_EQ(geodata_candidates(fs::path("/res"), fs::path("/opt/app/bin/orvanta")), full);
  EXPECT_EQ(geodata_candidates(std::nullopt, fs::path("/opt/app/bin/orvanta")),
            std::vector<fs::path>(full.begin() + 1, full.end()));
  EXPECT_EQ(geodata_candidates(fs::path("/res"), std::nullopt),
            (std::vector<fs::path>{"/res/geodata/CN.txt", "geodata/CN.txt", "../geodata/CN.txt"}));
  // An executable at the root has a folder but no parent folder: candidates 3 and 4 drop out.
  EXPECT_EQ(geodata_candidates(std::nullopt, fs::path("/orvanta")),
            (std::vector<fs::path>{"/geodata/CN.txt", "geodata/CN.txt", "../geodata/CN.txt"}));
  // Here the executable's folder has a parent, the root, but no grandparent, so only candidate 4
  // drops out.
  EXPECT_EQ(geodata_candidates(std::nullopt, fs::path("/bin/orvanta")),
            (std::vector<fs::path>{"/bin/geodata/CN.txt", "/geodata/CN.txt", "geodata/CN.txt", "../geodata/CN.txt"}));
  // The window's resource folder is the executable's folder: that place is tried once.
  EXPECT_EQ(geodata_candidates(fs::path("/opt/app/bin"), fs::path("/opt/app/bin/orvanta")),
            std::vector<fs::path>(full.begin() + 1, full.end()));
}

TEST(GeodataCandidates, DebugListForm) {
  EXPECT_EQ(debug_path_list({}), "[]");
  EXPECT_EQ(debug_path_list({"/a/geodata/CN.txt", "geodata/CN.txt"}), R"(["/a/geodata/CN.txt", "geodata/CN.txt"])");
  // Backslashes and double quotes inside a path are escaped, so each quoted entry can still be
  // told from the next.
  EXPECT_EQ(debug_path_list({R"(C:\x "y"/CN.txt)"}), R"(["C:\\x \"y\"/CN.txt"])");
}

// Each bad candidate fails for one reason of its own, and the first usable one must end the
// search.
TEST(LoadGeodata, PassesOverUnusableCandidatesInOrder) {
  TempDir dir;
  const std::string good = testing::sample_table();
  // Every row here is a valid place, so only the line count can rule this table out: 100 is one
  // too few.
  std::string hundred;  // exactly 100 lines, every one a place
  for (int i = 0; i < 100; ++i)
    hundred += testing::line({fmt::format("P{}", i), "", "30", "110", "P", "PPL", "", "", ""}) + "\n";
  // The unterminated last line still counts, which gives 101 lines, just enough.
  std::string hundred_one = hundred + testing::line({"Last", "最后市", "31", "111", "P", "PPL", "", "", ""});  // no LF

  const auto missing = dir.path() / "missing/geodata/CN.txt";
  const auto folder = dir.path() / "folder/geodata/CN.txt";
  // Makes a directory where the file should be: the path exists but is no table.
  fs::create_directories(folder);
  // The good table with one stray byte, 0xFC, at its end: a single bad sequence rejects the whole
  // file.
  const auto not_utf8 = dir.write("latin1/geodata/CN.txt", good + "Z\xfcrich\n");
  const auto short_table = dir.write("short/geodata/CN.txt", hundred);
  // 150 lines pass the count, but all are class H and leave neither a place nor a division.
  const auto no_records = dir.write("empty/geodata/CN.txt", testing::padding(150));
  const auto just_enough = dir.write("enough/geodata/CN.txt", hundred_one);
  const auto later = dir.write("later/geodata/CN.txt", good);

  GeocoderCell cell;
  std::string logged = load_logged(cell, {missing, folder, not_utf8, short_table, no_records, just_enough, later});
  ASSERT_TRUE(cell.ready());
  // The 101-line table won, not the later one: it has the place 最后市 and no divisions.
  EXPECT_FALSE(cell.get()->divisions.has_value());
  EXPECT_EQ(cell.get()->places->nodes.size(), 101u);
  EXPECT_NE(logged.find("加载了 0 个省份, 0 个城市, 101 个地点, 0 个行政区划"), std::string::npos) << logged;
  EXPECT_NE(logged.find("地理编码数据已从 " + just_enough.string() + " 加载成功 (101 条记录)"), std::string::npos)
      << logged;
  EXPECT_EQ(logged.find("无法加载"), std::string::npos);
  // The lines checked below are logged at debug level, so they are looked for only when that level
  // is on.
  if (log::enabled(log::Level::Debug, "orvanta")) {
    // Every candidate up to the winner is tried in order; the line count is logged for those read.
    std::size_t at = 0;
    for (const auto& p : {missing, folder, not_utf8, short_table, no_records, just_enough}) {
      // Each search starts where the previous path was found, so a candidate tried out of order is
      // not found.
      at = logged.find("尝试加载地理数据: " + p.string(), at);
      EXPECT_NE(at, std::string::npos) << p;
    }
    EXPECT_NE(logged.find("找到文件，行数: 100"), std::string::npos);
    EXPECT_NE(logged.find("找到文件，行数: 150"), std::string::npos);
    // The loader stops at its first success and never tries the good table after it.
    EXPECT_EQ(logged.find("尝试加载地理数据: " + later.string()), std::string::npos);
  }
}

TEST(LoadGeodata, NoUsableTableLeavesTheFlagDown) {
  TempDir dir;
  const auto empty = dir.write("a/geodata/CN.txt", testing::padding(150));
  const auto missing = dir.path() / "b/geodata/CN.txt";
  GeocoderCell cell;
  std::string logged = load_logged(cell, {empty, missing});
  EXPECT_FALSE(cell.ready());
  EXPECT_EQ(cell.get(), nullptr);
  EXPECT_EQ(cell.state(), GeocoderCell::State::Failed);
  EXPECT_NE(logged.find("无法加载地理编码数据文件，尝试的路径: " + debug_path_list({empty, missing})),
            std::string::npos)
      << logged;
  // A look-up after a failed load gives the same error as one made before any load.
  auto answer = reverse_geocode(cell, 28.6, 115.8);
  ASSERT_TRUE(!answer.ok());
  EXPECT_EQ(answer.error, kNotInitialised);
}

TEST(LoadGeodata, AFifoAtACandidatePathIsPassedOver) {
  TempDir dir;
  const auto fifo = dir.path() / "fifo/geodata/CN.txt";
  fs::create_directories(fifo.parent_path());
  // Opening a FIFO for reading normally blocks until a writer opens it, so a plain open would hang
  // the loader here.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto good = dir.write("good/geodata/CN.txt", testing::sample_table());

  GeocoderCell cell;
  // The loader runs on its own thread so that a block shows up as a timeout. The future from
  // std::async waits in its destructor, so a loader still stuck must be released before the test
  // returns.
  auto loaded = std::async(std::launch::async, [&] { load_geodata_from(cell, {fifo, good}); });
  if (loaded.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Let the blocked loader go before failing: a writer end releases its open.
    int w = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    // With no reader on the FIFO a non-blocking open for writing fails, and there is nothing to
    // close.
    if (w >= 0) ::close(w);
    loaded.wait();
    FAIL() << "the loader blocked on a FIFO";
  }
  EXPECT_EQ(cell.state(), GeocoderCell::State::Ready);
}

TEST(LoadGeodata, ResourceFolderFirstAndNoExecutablePath) {
  TempDir res;
  const auto table = res.write("geodata/CN.txt", testing::sample_table());
  GeocoderCell cell;
  log::init("debug", "never");
  ::testing::internal::CaptureStderr();
  load_geodata_into(cell, res.path(), std::nullopt);
  std::string logged = ::testing::internal::GetCapturedStderr();
  // The missing executable path is logged, yet the load goes on with the resource folder.
  EXPECT_NE(logged.find("无法获取可执行文件路径"), std::string::npos) << logged;
  ASSERT_TRUE(cell.ready());
  // The number is the table's line count, 15 sample rows and 100 of padding, not the 13 records in
  // the trees.
  EXPECT_NE(logged.find("地理编码数据已从 " + table.string() + " 加载成功 (115 条记录)"), std::string::npos) << logged;

  // From an empty working folder, nothing is left to try.
  TempDir empty;
  const fs::path cwd = fs::current_path();
  // The two candidates left are relative, so the working folder decides what they find. It belongs
  // to the whole process and is put back before the checks and before the temporary folder goes
  // away.
  fs::current_path(empty.path());
  GeocoderCell none;
  ::testing::internal::CaptureStderr();
  load_geodata_into(none, std::nullopt, std::nullopt);
  logged = ::testing::internal::GetCapturedStderr();
  fs::current_path(cwd);
  EXPECT_FALSE(none.ready());
  EXPECT_NE(logged.find(R"(尝试的路径: ["geodata/CN.txt", "../geodata/CN.txt"])"), std::string::npos) << logged;
}

// Readers on many threads while the loader publishes: each sees no geocoder or the whole one.
TEST(GeocoderStress, ReadersDuringPublication) {
  TempDir dir;
  const auto table = dir.write("geodata/CN.txt", testing::sample_table());
  GeocoderCell cell;
  std::atomic<bool> stop{false};
  std::atomic<int> answered{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        auto a = reverse_geocode(cell, 28.6567, 115.8770);
        // Null stands for a refused look-up, which is correct only until the table is published.
        if (const GeoLocation* loc = a.ok() ? &*a.value : nullptr) {
          EXPECT_EQ(loc->district, "西湖区");
          answered.fetch_add(1);
        } else {
          EXPECT_EQ(a.error, kNotInitialised);
        }
      }
    });
  }
  // Started after the readers, so that look-ups can overlap the load.
  std::thread loader([&] { load_geodata_from(cell, {table}); });
  loader.join();
  while (answered.load() < 100) std::this_thread::yield();
  // Set only after 100 answers in total across the four readers, so the test has used the
  // published table and not just the refusals.
  stop = true;
  // The readers hold references to this function's locals and must end before it returns.
  for (auto& t : readers) t.join();
  EXPECT_TRUE(cell.ready());
}

// The process-wide loader: started detached, it ends ready or failed, never in between. The
// test binary has no table beside it unless the build copied one there.
TEST(LoadGeodata, DetachedThreadOnTheProcessCell) {
  EXPECT_NO_THROW(spawn_geodata_loader(std::nullopt));
  // Polls for at most 600 times 50 ms, about 30 seconds, because a detached thread cannot be
  // joined.
  for (int i = 0; i < 600 && geocoder_cell().state() == GeocoderCell::State::Loading; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto state = geocoder_cell().state();
  ASSERT_NE(state, GeocoderCell::State::Loading);
  // Either outcome passes; what must hold is that the ready flag, the state and the look-up on the
  // process-wide cell agree.
  EXPECT_EQ(geocoder_ready(), state == GeocoderCell::State::Ready);
  EXPECT_EQ(reverse_geocode(39.9, 116.4).ok(), geocoder_ready());
}

}  // namespace
}  // namespace orvanta::geocode
