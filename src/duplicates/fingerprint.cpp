#include "duplicates/fingerprint.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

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
    std::vector<char>& buf = thread_buffer();
    const ssize_t n = pread_all(fd, buf.data(), static_cast<std::size_t>(size) + 1, 0);
    if (n < 0) return Result<PartialPrint>::failure("读取文件头失败: " + os_error());
    if (static_cast<std::uint64_t>(n) == size) {
      Md5 md5;
      feed_size(md5, size);
      md5.update(buf.data(), static_cast<std::size_t>(std::min<std::uint64_t>(size, kEdgeBytes)));
      if (size > kTailThreshold) md5.update(buf.data() + (size - kEdgeBytes), kEdgeBytes);
      PartialPrint p;
      p.fingerprint = md5.hex();
      p.full = md5_hex(std::string_view(buf.data(), static_cast<std::size_t>(size)));
      return Result<PartialPrint>::success(std::move(p));
    }
    // The file changed size since it was opened: the ordinary reads.
  }
  auto print = partial_of_open(fd, size);
  if (!print.ok()) return Result<PartialPrint>::failure(print.error);
  return Result<PartialPrint>::success(PartialPrint{std::move(*print.value), std::nullopt});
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
    const ScannedFile* file;
    std::optional<std::string> full;
  };
  std::vector<std::vector<Member>> lists;
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& f : group) {
    if (cancelled(token)) return std::nullopt;
    auto p = reader.partial(f.path);
    if (!p.ok()) continue;
    auto [it, fresh] = index.try_emplace(p.value->fingerprint, lists.size());
    if (fresh) lists.emplace_back();
    lists[it->second].push_back({&f, std::move(p.value->full)});
  }
  std::vector<HashedFile> out;
  for (auto& list : lists) {
    if (list.size() < 2) continue;
    for (auto& m : list) {
      if (cancelled(token)) return std::nullopt;
      std::string md5;
      if (m.full) {
        md5 = std::move(*m.full);
      } else {
        auto full = reader.full(m.file->path, token);
        if (!full.ok()) {
          if (is_cancelled_error(full.error)) return std::nullopt;
          log::debug(kLogTarget, "MD5计算失败 {}: {}", m.file->path, full.error);
          continue;
        }
        md5 = std::move(*full.value);
      }
      HashedFile h;
      h.md5 = std::move(md5);
      h.size = m.file->size;
      h.file = DuplicateFile{m.file->path, m.file->name, m.file->modified, false, m.file->size};
      out.push_back(std::move(h));
    }
  }
  return out;
}

Result<std::vector<HashedFile>> fingerprint_chunks(const std::vector<std::vector<ScannedFile>>& groups,
                                                   std::size_t chunk, HashCounters& counters, const char* event,
                                                   const CancelToken* token, const FingerprintReader& reader) {
  using Out = Result<std::vector<HashedFile>>;
  std::vector<HashedFile> records;
  if (chunk == 0) chunk = kChunkGroups;
  for (std::size_t first = 0; first < groups.size(); first += chunk) {
    if (cancelled(token)) return Out::failure(cancelled_error());
    const std::size_t n = std::min(chunk, groups.size() - first);
    std::vector<std::optional<std::vector<HashedFile>>> out(n);
    tbb::parallel_for(tbb::blocked_range<std::size_t>(0, n, 1), [&](const tbb::blocked_range<std::size_t>& r) {
      for (std::size_t k = r.begin(); k != r.end(); ++k)
        out[k] = fingerprint_size_group(groups[first + k], reader, token);
    });
    for (std::size_t k = 0; k < n; ++k) {
      if (!out[k]) return Out::failure(cancelled_error());
      counters.done += groups[first + k].size();
      for (auto& h : *out[k]) records.push_back(std::move(h));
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
  return Out::success(std::move(records));
}

}  // namespace orvanta::duplicates
