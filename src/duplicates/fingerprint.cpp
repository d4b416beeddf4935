#include "duplicates/fingerprint.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_group.h>

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>

#include <cmath>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <unordered_map>

#include "tasks/progress.h"
#include "util/fd.h"
#include "util/log.h"

namespace orvanta::duplicates {
namespace {

constexpr const char* kLogTarget = "orvanta::duplicates";

// Whole-file reads go through one buffer per thread, larger than a page cluster so that
// sequential reads reach the device's speed; the token is looked at every kCancelStride bytes.
constexpr std::size_t kReadBuffer = std::size_t{256} * 1024;
constexpr std::uint64_t kCancelStride = 4ull * 1024 * 1024;
// Files up to this size are read whole by the partial step (one request, no second read).
constexpr std::uint64_t kSmallFile = std::uint64_t{64} * 1024;
// A size group's small files keep their contents until the split while they hold at most
// this together, so that a file whose partial fingerprint is unique is never hashed whole.
constexpr std::uint64_t kKeptContentBytes = std::uint64_t{1} * 1024 * 1024;

const EVP_MD* md5_algorithm() {
  // Fetched once from the default provider; MD5 is a fingerprint here, not a security measure.
  static EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
  if (md == nullptr) throw std::runtime_error("MD5 unavailable");
  return md;
}

std::string hex_digest(const unsigned char* d, unsigned n) {
  static const char* digits = "0123456789abcdef";
  std::string out(std::size_t(n) * 2, '0');
  for (unsigned i = 0; i < n; ++i) {
    out[std::size_t{2} * i] = digits[d[i] >> 4];
    out[std::size_t{2} * i + 1] = digits[d[i] & 15];
  }
  return out;
}

void feed_size(Md5& md5, std::uint64_t size) {
  unsigned char le[8];
  for (int i = 0; i < 8; ++i) le[i] = static_cast<unsigned char>(size >> (8 * i));
  md5.update(le, sizeof le);
}

std::vector<char>& thread_buffer() {
  thread_local std::vector<char> buf(kReadBuffer);
  return buf;
}

std::string os_error() { return std::strerror(errno); }

// The partial fingerprint of an open file of `size` bytes, by its own reads.
Result<std::string> partial_of_open(int fd, std::uint64_t size) {
  Md5 md5;
  feed_size(md5, size);
  char buf[kEdgeBytes];
  const ssize_t head = pread_all(fd, buf, sizeof buf, 0);
  if (head < 0) return Result<std::string>::failure("读取文件头失败: " + os_error());
  md5.update(buf, static_cast<std::size_t>(head));
  if (size > kTailThreshold) {
    const ssize_t tail = pread_all(fd, buf, sizeof buf, size - kEdgeBytes);
    if (tail < 0) return Result<std::string>::failure("读取文件尾失败: " + os_error());
    md5.update(buf, static_cast<std::size_t>(tail));
  }
  return Result<std::string>::success(md5.hex());
}

Result<PartialPrint> read_partial(const std::string& path) {
  auto file = open_regular_file(std::filesystem::path(path));
  if (!file.ok()) return Result<PartialPrint>::failure("打开文件失败: " + file.error);
  const int fd = file.value->fd.get();
  const std::uint64_t size = file.value->size;
  if (size <= kSmallFile) {
    // One request for the whole file and a byte more: fewer bytes than asked means its end.
    std::string content(static_cast<std::size_t>(size) + 1, '\0');
    const ssize_t n = pread_all(fd, content.data(), content.size(), 0);
    if (n < 0) return Result<PartialPrint>::failure("读取文件头失败: " + os_error());
    if (static_cast<std::uint64_t>(n) == size) {
      content.resize(static_cast<std::size_t>(size));
      Md5 md5;
      feed_size(md5, size);
      md5.update(content.data(), static_cast<std::size_t>(std::min<std::uint64_t>(size, kEdgeBytes)));
      if (size > kTailThreshold) md5.update(content.data() + (size - kEdgeBytes), kEdgeBytes);
      PartialPrint p;
      p.fingerprint = md5.hex();
      p.content = std::move(content);
      return Result<PartialPrint>::success(std::move(p));
    }
    // The file changed size since it was opened: the ordinary reads.
  }
  auto print = partial_of_open(fd, size);
  if (!print.ok()) return Result<PartialPrint>::failure(print.error);
  return Result<PartialPrint>::success(PartialPrint{std::move(*print.value), std::nullopt, std::nullopt});
}

Result<std::string> read_full(const std::string& path, const CancelToken* token) {
  return full_fingerprint(path, token);
}

bool cancelled(const CancelToken* token) { return token != nullptr && token->is_cancelled(); }

}  // namespace

Md5::Md5() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr || EVP_DigestInit_ex2(static_cast<EVP_MD_CTX*>(ctx_), md5_algorithm(), nullptr) != 1) {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
    throw std::runtime_error("MD5 init failed");
  }
}
Md5::~Md5() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_)); }

void Md5::update(const void* data, std::size_t n) {
  if (n > 0) EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), data, n);
}

std::string Md5::hex() {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), d, &n);
  return hex_digest(d, n);
}

std::string md5_hex(std::string_view bytes) {
  Md5 md5;
  md5.update(bytes.data(), bytes.size());
  return md5.hex();
}

Result<std::string> partial_fingerprint(const std::string& path) {
  auto file = open_regular_file(std::filesystem::path(path));
  if (!file.ok()) return Result<std::string>::failure("打开文件失败: " + file.error);
  return partial_of_open(file.value->fd.get(), file.value->size);
}

Result<std::string> full_fingerprint(const std::string& path, const CancelToken* token) {
  auto file = open_regular_file(std::filesystem::path(path));
  if (!file.ok()) return Result<std::string>::failure("打开文件失败: " + file.error);
  const int fd = file.value->fd.get();
  (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  std::vector<char>& buf = thread_buffer();
  Md5 md5;
  std::uint64_t offset = 0;
  std::uint64_t next_check = kCancelStride;
  for (;;) {
    const ssize_t n = retry_on_eintr([&] { return ::pread(fd, buf.data(), buf.size(), static_cast<off_t>(offset)); });
    if (n < 0) return Result<std::string>::failure("读取文件失败: " + os_error());
    if (n == 0) break;
    md5.update(buf.data(), static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
    if (offset >= next_check) {
      if (cancelled(token)) return Result<std::string>::failure(cancelled_error());
      next_check = offset + kCancelStride;
    }
  }
  return Result<std::string>::success(md5.hex());
}

const FingerprintReader& file_reader() {
  static const FingerprintReader reader{read_partial, read_full};
  return reader;
}

std::optional<std::vector<HashedFile>> fingerprint_size_group(const std::vector<ScannedFile>& group,
                                                              const FingerprintReader& reader,
                                                              const CancelToken* token) {
  struct Member {
    bool read = false;
    std::string fingerprint;
    std::optional<std::string> full;
    std::optional<std::string> content;
    std::string error;  // of the whole-content read
  };
  const std::size_t n = group.size();
  std::vector<Member> members(n);
  // Whole contents handed over by the partial step are kept until the split only while the
  // group's files are small together; otherwise they are hashed at once and let go.
  std::uint64_t group_bytes = 0;
  for (const auto& f : group) group_bytes += f.size;
  const bool keep_contents = group_bytes <= kKeptContentBytes;
  std::atomic<bool> stopped{false};
  auto stop_seen = [&] {
    if (stopped.load(std::memory_order_relaxed)) return true;
    if (!cancelled(token)) return false;
    stopped.store(true, std::memory_order_relaxed);
    return true;
  };
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1), [&](const tbb::blocked_range<std::size_t>& r) {
    for (std::size_t k = r.begin(); k != r.end(); ++k) {
      if (stop_seen()) return;
      auto p = reader.partial(group[k].path);
      if (!p.ok()) continue;
      Member& m = members[k];
      m.read = true;
      m.fingerprint = std::move(p.value->fingerprint);
      m.full = std::move(p.value->full);
      if (!m.full && p.value->content) {
        if (keep_contents) {
          m.content = std::move(p.value->content);
        } else {
          m.full = md5_hex(*p.value->content);
        }
      }
    }
  });
  if (stopped.load()) return std::nullopt;

  // The lists in the order of their first file, each in group order.
  std::vector<std::vector<std::size_t>> lists;
  std::unordered_map<std::string_view, std::size_t> index;
  index.reserve(n);
  for (std::size_t k = 0; k < n; ++k) {
    if (!members[k].read) continue;
    auto [it, fresh] = index.try_emplace(members[k].fingerprint, lists.size());
    if (fresh) lists.emplace_back();
    lists[it->second].push_back(k);
  }
  std::vector<std::size_t> wanted;  // the members hashed whole, in answer order
  for (const auto& list : lists) {
    if (list.size() < 2) {
      members[list.front()].content.reset();
      continue;
    }
    wanted.insert(wanted.end(), list.begin(), list.end());
  }
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, wanted.size(), 1),
                    [&](const tbb::blocked_range<std::size_t>& r) {
                      for (std::size_t w = r.begin(); w != r.end(); ++w) {
                        if (stop_seen()) return;
                        Member& m = members[wanted[w]];
                        if (m.full) continue;
                        if (m.content) {
                          m.full = md5_hex(*m.content);
                          m.content.reset();
                          continue;
                        }
                        auto full = reader.full(group[wanted[w]].path, token);
                        if (full.ok()) {
                          m.full = std::move(*full.value);
                        } else if (is_cancelled_error(full.error)) {
                          stopped.store(true);
                          return;
                        } else {
                          m.error = std::move(full.error);
                        }
                      }
                    });
  if (stopped.load()) return std::nullopt;

  std::vector<HashedFile> out;
  out.reserve(wanted.size());
  for (std::size_t k : wanted) {
    Member& m = members[k];
    const ScannedFile& f = group[k];
    if (!m.full) {
      log::debug(kLogTarget, "MD5计算失败 {}: {}", f.path, m.error);
      continue;
    }
    HashedFile h;
    h.md5 = std::move(*m.full);
    h.size = f.size;
    h.file = DuplicateFile{f.path, f.name, f.modified, false, f.size};
    out.push_back(std::move(h));
  }
  return out;
}

Result<std::vector<HashedFile>> fingerprint_chunks(const std::vector<std::vector<ScannedFile>>& groups,
                                                   std::size_t chunk, HashCounters& counters, const char* event,
                                                   const CancelToken* token, const FingerprintReader& reader) {
  using Out = Result<std::vector<HashedFile>>;
  std::vector<HashedFile> records;
  if (chunk == 0) chunk = kChunkGroups;
  if (groups.empty()) return Out::success(std::move(records));
  if (cancelled(token)) return Out::failure(cancelled_error());

  // Workers on the pool take the groups in order, one at a time; a group's files are spread
  // over the pool again. This thread gathers the chunks in order, each when all its groups
  // are done.
  const std::size_t chunks = (groups.size() + chunk - 1) / chunk;
  std::vector<std::optional<std::vector<HashedFile>>> out(groups.size());
  std::vector<std::size_t> left(chunks);  // groups of each chunk not yet done
  for (std::size_t c = 0; c < chunks; ++c) left[c] = std::min(chunk, groups.size() - c * chunk);
  std::mutex mu;
  std::condition_variable changed;
  bool failed = false;  // a group was cancelled or threw: the phase ends
  std::exception_ptr thrown;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> quit{false};

  // Takes the next group and hashes it; false when none is left or the phase ends.
  auto take_one = [&] {
    if (quit.load(std::memory_order_relaxed)) return false;
    const std::size_t g = next.fetch_add(1, std::memory_order_relaxed);
    if (g >= groups.size()) return false;
    std::optional<std::vector<HashedFile>> result;
    std::exception_ptr error;
    try {
      result = fingerprint_size_group(groups[g], reader, token);
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(mu);
    if (!result) {
      failed = true;
      if (error && !thrown) thrown = error;
      quit.store(true);
    } else {
      out[g] = std::move(result);
      --left[g / chunk];
    }
    changed.notify_all();
    return true;
  };
  const auto workers = static_cast<std::size_t>(std::max(1, tbb::this_task_arena::max_concurrency()));
  tbb::task_group pool;
  for (std::size_t w = 1; w < std::min(workers, groups.size()); ++w) {
    pool.run([&] {
      while (take_one()) {
      }
    });
  }

  // This thread works too (the pool may have no other thread), and waits only when every
  // group is taken.
  bool ok = true;
  for (std::size_t c = 0; c < chunks && ok; ++c) {
    for (;;) {
      {
        std::unique_lock lock(mu);
        if (failed) ok = false;
        if (failed || left[c] == 0) break;
      }
      if (take_one()) continue;
      std::unique_lock lock(mu);
      changed.wait(lock, [&] { return failed || left[c] == 0; });
    }
    if (!ok || cancelled(token)) {
      ok = false;
      break;
    }
    const std::size_t first = c * chunk, last = std::min(first + chunk, groups.size());
    for (std::size_t g = first; g < last; ++g) {
      counters.done += groups[g].size();
      for (auto& h : *out[g]) records.push_back(std::move(h));
      out[g].reset();
    }
    ProgressPayload p;
    p.total = counters.total;
    p.processed = counters.total;
    p.current_item = kHashingItem;
    const double ratio =
        static_cast<double>(counters.done) / static_cast<double>(std::max<std::uint64_t>(counters.candidates, 1));
    p.percentage = std::fma(ratio, 45.0, 50.0);
    emit_progress(event, p);
  }
  quit.store(true);
  pool.wait();
  if (thrown) std::rethrow_exception(thrown);
  if (!ok) return Out::failure(cancelled_error());
  return Out::success(std::move(records));
}

}  // namespace orvanta::duplicates
