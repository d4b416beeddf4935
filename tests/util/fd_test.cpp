/*
 * Runs the descriptor owner and the read and write helpers against real kernel objects: /dev/null,
 * a pipe, FIFOs and files in a temporary folder. Ownership is judged by asking the kernel whether
 * a number is still open, failures mostly by the system's error text or errno. In the
 * shared-buffer test each read starts from what the read before left.
 */
#include "util/fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include "support/temp_dir.h"

namespace orvanta {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// F_GETFD fails on a closed number. The kernel hands out the lowest free number again, so a false
// answer holds only until something else opens a descriptor.
bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFd, ClosesOnceAndMovesOwnership) {
  int raw = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(raw, 0);
  {
    unique_fd a(raw);
    unique_fd b(std::move(a));
    EXPECT_FALSE(a);
    EXPECT_EQ(b.get(), raw);
    EXPECT_TRUE(is_open(raw));
  }
  EXPECT_FALSE(is_open(raw));

  unique_fd c(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  // Kept in a plain int, since c no longer gives the number once it is closed.
  const int held = c.get();
  EXPECT_EQ(c.close(), 0);
  EXPECT_FALSE(c);
  EXPECT_FALSE(is_open(held));
  EXPECT_EQ(c.close(), 0);  // nothing held: nothing to do

  unique_fd d(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  // release() gives the number up without closing it, so the close below is the test's own job.
  const int kept = d.release();
  EXPECT_TRUE(is_open(kept));
  ::close(kept);
}

TEST(ReadRegularFile, ReadsTheWholeFileOnceOrGivesTheSystemsText) {
  TempDir dir;
  const std::string big(3 * 65536 + 17, 'x');
  const auto file = dir.write("big.bin", big);
  const auto empty = dir.write("empty.bin", "");
  const auto fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  auto r = read_regular_file(file);
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(*r.value, big);
  // Read into a buffer of exactly the file's size: never grown (and so never copied) after it.
  EXPECT_EQ(r.value->capacity(), big.size());

  auto e = read_regular_file(empty);
  ASSERT_TRUE(e.ok()) << e.error;
  EXPECT_EQ(*e.value, "");

  struct Case {
    fs::path path;
    const char* error;
  } refused[] = {
      {dir / "missing", "No such file or directory"},
      {dir.path(), "Is a directory"},
      {fifo, "Invalid argument"},  // refused at once: no writer is waited for
      {"/dev/null", "Invalid argument"},
  };
  for (const auto& c : refused) {
    // A separate thread bounds the wait: a read that blocks on the FIFO fails the check after ten
    // seconds. Capturing c by reference holds even then, because a future from std::async waits
    // for its thread when destroyed.
    auto f = std::async(std::launch::async, [&] { return read_regular_file(c.path); });
    ASSERT_EQ(f.wait_for(std::chrono::seconds(10)), std::future_status::ready) << c.path;
    auto got = f.get();
    EXPECT_FALSE(got.ok()) << c.path;
    EXPECT_EQ(got.error, c.error) << c.path;
  }
}

TEST(ReadRegularFile, RelativeToAFolderDescriptor) {
  TempDir dir;
  dir.write("entry.json", "{}");
  unique_fd folder(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  ASSERT_TRUE(folder);
  auto r = read_regular_file(folder.get(), "entry.json");
  ASSERT_TRUE(r.ok()) << r.error;
  EXPECT_EQ(*r.value, "{}");
  EXPECT_EQ(read_regular_file(folder.get(), "other.json").error, "No such file or directory");
}

TEST(WriteAll, WritesEverythingAndReportsTheSystemsRefusal) {
  int p[2];
  ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
  unique_fd in(p[0]), out(p[1]);
  // The 13 bytes (7 of ASCII, 3 for each of the two characters) fit in the pipe's own buffer, so
  // writing before anyone reads does not block.
  ASSERT_TRUE(write_all(out.get(), "hello, 世界"));
  out.reset();
  char buf[64];
  const ssize_t n = ::read(in.get(), buf, sizeof buf);
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)), "hello, 世界");

  unique_fd read_only(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  // Cleared so that the EBADF below comes from this write and not from an earlier call.
  errno = 0;
  EXPECT_FALSE(write_all(read_only.get(), "x"));
  EXPECT_EQ(errno, EBADF);
  EXPECT_TRUE(write_all(read_only.get(), ""));  // nothing to write
}

TEST(PreadAll, ShortOnlyAtTheEnd) {
  TempDir dir;
  const auto file = dir.write("f", "0123456789");
  auto opened = open_regular_file(file);
  ASSERT_TRUE(opened.ok()) << opened.error;
  EXPECT_EQ(opened.value->size, 10u);
  char buf[8];
  EXPECT_EQ(pread_all(opened.value->fd.get(), buf, 4, 3), 4);
  EXPECT_EQ(std::string(buf, 4), "3456");
  // Eight bytes are asked for at offset 6 of ten, so only four come back; at offset 10 the count
  // is 0, not an error.
  EXPECT_EQ(pread_all(opened.value->fd.get(), buf, 8, 6), 4);
  EXPECT_EQ(std::string(buf, 4), "6789");
  EXPECT_EQ(pread_all(opened.value->fd.get(), buf, 8, 10), 0);
}

// One buffer for many files, large and small in turn: each read leaves exactly that file's bytes,
// whatever the earlier files left in the mapping; a FIFO and a folder are refused as by the
// other form.
TEST(ReadRegularFile, IntoOneBufferForManyFiles) {
  TempDir t;
  PageBuffer buffer;
  std::string last;
  for (const std::size_t size : {std::size_t{5} << 20, std::size_t{10}, std::size_t{0}, std::size_t{3} << 20,
                                 (std::size_t{2} << 20) + 1, std::size_t{7}}) {
    std::string bytes(size, '\0');
    // The letter depends on the size as well as the index. The six sizes differ modulo 26 (6, 10,
    // 0, 14, 19, 7), so bytes left over from an earlier file cannot pass for this one's.
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + (i * 7 + size) % 26);
    const fs::path p = t / ("f" + std::to_string(size));
    {
      unique_fd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
      ASSERT_TRUE(write_all(fd.get(), bytes));
    }
    ASSERT_TRUE(read_regular_file(p, buffer).ok()) << size;
    EXPECT_EQ(buffer.size(), size);
    EXPECT_TRUE(buffer.view() == bytes) << size;
    last = bytes;
  }
  // The small files after the first do not make the buffer give its room back.
  EXPECT_GE(buffer.capacity(), std::size_t{5} << 20);
  ASSERT_EQ(::mkfifo((t / "fifo").c_str(), 0600), 0);
  EXPECT_FALSE(read_regular_file(t / "fifo", buffer).ok());
  EXPECT_FALSE(read_regular_file(t.path(), buffer).ok());
  EXPECT_FALSE(read_regular_file(t / "missing", buffer).ok());
  EXPECT_EQ(buffer.view(), last);  // a refused read leaves the buffer as it was

  PageBuffer moved(std::move(buffer));
  EXPECT_EQ(buffer.data(), nullptr);  // NOLINT(bugprone-use-after-move): the moved-from state is the point
  EXPECT_EQ(moved.view(), last);
  ASSERT_TRUE(moved.resize(1));
  EXPECT_EQ(moved.view(), last.substr(0, 1));
}

}  // namespace
}  // namespace orvanta
