#pragma once
// Content fingerprints of the exact-content duplicate scan: MD5 (OpenSSL EVP) of a file's size
// with its first and last 4 KiB, and of its whole content; and the hashing phase that splits
// size groups by the first and confirms by the second, on the data-parallel pool, chunk by
// chunk, with a progress event between chunks. Every function may run on any thread; the
// hashing phase itself is called from the scan's thread, which alone emits its events.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "duplicates/records.h"
#include "tasks/cancel.h"
#include "util/result.h"

namespace orvanta::duplicates {

inline constexpr std::size_t kEdgeBytes = 4096;        // head and tail of the partial fingerprint
inline constexpr std::uint64_t kTailThreshold = 8192;  // the tail is read only above this size
inline constexpr std::size_t kChunkGroups = 64;        // size groups per hashing chunk
inline constexpr const char* kHashingItem = "正在计算文件指纹...";

// An MD5 computation; the digest as 32 lowercase hex digits.
class Md5 {
 public:
  Md5();
  ~Md5();
  Md5(const Md5&) = delete;
  Md5& operator=(const Md5&) = delete;
  void update(const void* data, std::size_t n);
  std::string hex();  // ends the computation

 private:
  void* ctx_;
};
std::string md5_hex(std::string_view bytes);

// MD5 over the size as 8 bytes little-endian, one read of up to 4096 bytes at the start, and,
// when the size exceeds 8192, one read of up to 4096 bytes at size - 4096. Errors:
// "打开文件失败: {}", "读取文件头失败: {}", "定位文件尾失败: {}", "读取文件尾失败: {}".
Result<std::string> partial_fingerprint(const std::string& path);

// MD5 of the whole content, read to its end. Errors: "打开文件失败: {}", "读取文件失败: {}";
// with a token, "[CANCELLED] 用户已取消操作" when it is set (tested every few MiB).
Result<std::string> full_fingerprint(const std::string& path, const CancelToken* token = nullptr);

// How the hashing phase reads files; tests count the reads through their own.
struct PartialPrint {
  std::string fingerprint;
  std::optional<std::string> full;                    // the whole-content MD5, when the reader knows it
  std::optional<std::string> content = std::nullopt;  // the whole content, when one read held it
};
struct FingerprintReader {
  std::function<Result<PartialPrint>(const std::string& path)> partial;
  std::function<Result<std::string>(const std::string& path, const CancelToken* token)> full;
};
// The real reader. Small files are read whole in the partial step, which then also hands over
// their content, so that they are never read twice.
const FingerprintReader& file_reader();

// One size group: split by partial fingerprint (failures left out silently), lists of one
// dropped unread, the others hashed whole (failures left out with a debug line). Records of
// one list come in group order, lists in the order of their first file. None when cancelled.
// The files of the group are read in parallel on the pool; the answer is that of reading them
// one after the other.
std::optional<std::vector<HashedFile>> fingerprint_size_group(const std::vector<ScannedFile>& group,
                                                              const FingerprintReader& reader,
                                                              const CancelToken* token = nullptr);

// The counters of the phase: T files walked, C candidates, P candidates of the chunks done.
struct HashCounters {
  std::uint64_t total = 0;
  std::uint64_t candidates = 0;
  std::uint64_t done = 0;
};

// The phase over the size groups, chunks of `chunk` groups in the order given. The pool takes
// the groups in order, without waiting at the end of a chunk; the calling thread gathers each
// chunk in order as soon as all its groups are done and then emits `event` with
// {T, T, "正在计算文件指纹...", fma(P / max(C, 1), 45, 50)}. Nothing is emitted without groups.
// Answers every record in order, or "[CANCELLED] 用户已取消操作" as soon as the token is seen
// set (between files and inside large files).
Result<std::vector<HashedFile>> fingerprint_chunks(const std::vector<std::vector<ScannedFile>>& groups,
                                                   std::size_t chunk, HashCounters& counters, const char* event,
                                                   const CancelToken* token = nullptr,
                                                   const FingerprintReader& reader = file_reader());

}  // namespace orvanta::duplicates
