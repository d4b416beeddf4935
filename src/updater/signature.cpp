/*
 * Checks that an installer file ends in a signature block made by one of the given keys for the
 * expected version. verify_installer reads the file from its end: first the fixed trailer, then
 * the block whose length the trailer gives, and last the payload before them, which is hashed in
 * pieces. The hash and the version are joined into one message, and the Ed25519 signature must
 * match that message.
 */
#include "updater/signature.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

namespace orvanta::updater {

namespace {

// The file is laid out as payload, block, trailer. The trailer is 12 bytes and comes last, so it
// can be found from the file size alone.
constexpr std::size_t kTrailer = 4 + 8;          // block_len + magic
// A block with an empty version is 74 bytes. The version text sits between its length and the
// signature.
constexpr std::size_t kFixedBlock = 8 + 2 + 64;  // key_id + version_len + signature

// Closes the descriptor on every return path; -1 means there is nothing to close.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Reads exactly n bytes or fails, since pread may return fewer than asked. End of file before n
// bytes is a failure too.
bool read_exact_at(int fd, unsigned char* out, std::size_t n, off_t at) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd, out + done, n - done, at + static_cast<off_t>(done));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

// Hashes only the first `length` bytes, so the signature block stays out of its own digest. The 64
// KB buffer keeps memory use flat for large installers.
std::optional<std::array<unsigned char, 32>> sha256_prefix(int fd, std::uint64_t length) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  std::vector<unsigned char> buf(std::size_t{64} * 1024);
  std::uint64_t done = 0;
  while (done < length) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), length - done));
    if (!read_exact_at(fd, buf.data(), want, static_cast<off_t>(done))) return std::nullopt;
    if (EVP_DigestUpdate(ctx.get(), buf.data(), want) != 1) return std::nullopt;
    done += want;
  }
  std::array<unsigned char, 32> out{};
  unsigned int len = 0;
  if (EVP_DigestFinal_ex(ctx.get(), out.data(), &len) != 1 || len != out.size()) return std::nullopt;
  return out;
}

}  // namespace

// The id is the first 8 bytes of the key's SHA-256. It only picks which key to try; the proof is
// the signature check.
std::array<unsigned char, 8> key_id(const PublicKey& key) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(key.data(), key.size(), digest, &len, EVP_sha256(), nullptr);
  std::array<unsigned char, 8> out{};
  std::memcpy(out.data(), digest, out.size());
  return out;
}

// Builds the exact bytes that are signed: domain text, 32-byte hash, two-byte version length,
// version. A signer must produce the same sequence, so a change here makes existing signatures
// fail.
std::string signed_message(const std::array<unsigned char, 32>& payload_sha256, std::string_view version) {
  std::string m(kSignatureDomain);
  m.append(reinterpret_cast<const char*>(payload_sha256.data()), payload_sha256.size());
  // Low byte first: a length of 300 is written as 0x2c 0x01.
  m.push_back(static_cast<char>(version.size() & 0xff));
  m.push_back(static_cast<char>((version.size() >> 8) & 0xff));
  m.append(version);
  return m;
}

Status verify_installer(const std::filesystem::path& path, const std::vector<PublicKey>& trusted,
                        std::string_view expected_version) {
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (f.fd < 0) return Status::failure(std::string("无法读取安装包: ") + std::strerror(errno));
  off_t end = ::lseek(f.fd, 0, SEEK_END);
  if (end < 0) return Status::failure(std::string("无法读取安装包: ") + std::strerror(errno));
  const auto size = static_cast<std::uint64_t>(end);
  // Below 86 bytes there is no room for a trailer and the smallest block, and the subtraction for
  // the trailer's offset could wrap.
  if (size < kTrailer + kFixedBlock) return Status::failure(std::string("缺少签名"));

  unsigned char trailer[kTrailer];
  if (!read_exact_at(f.fd, trailer, kTrailer, static_cast<off_t>(size - kTrailer)))
    return Status::failure(std::string("缺少签名"));
  if (std::memcmp(trailer + 4, kSignatureMagic.data(), kSignatureMagic.size()) != 0)
    return Status::failure(std::string("缺少签名"));
  // Assembled byte by byte as little-endian, so the result does not depend on the machine's byte
  // order.
  const std::uint32_t block_len =
      static_cast<std::uint32_t>(trailer[0]) | (static_cast<std::uint32_t>(trailer[1]) << 8) |
      (static_cast<std::uint32_t>(trailer[2]) << 16) | (static_cast<std::uint32_t>(trailer[3]) << 24);
  // The length comes from the file, so it is bounded before use: at most 74 + 65535 bytes are
  // allocated, and the last test keeps payload_len from wrapping below zero.
  if (block_len < kFixedBlock || block_len > kFixedBlock + 0xffff || block_len > size - kTrailer) {
    return Status::failure(std::string("缺少签名"));
  }
  // For example, a 1000-byte file with version "1.2.3" has a block of 79 bytes and a payload of
  // 1000 - 12 - 79 = 909.
  const std::uint64_t payload_len = size - kTrailer - block_len;
  std::vector<unsigned char> block(block_len);
  if (!read_exact_at(f.fd, block.data(), block_len, static_cast<off_t>(payload_len)))
    return Status::failure(std::string("缺少签名"));
  const std::size_t version_len = static_cast<std::size_t>(block[8]) | (static_cast<std::size_t>(block[9]) << 8);
  // The two lengths must agree exactly; this keeps the version and the 64 signature bytes after it
  // inside the block.
  if (kFixedBlock + version_len != block_len) return Status::failure(std::string("缺少签名"));
  // This is only a claim until the signature over it verifies, so it is compared with
  // expected_version last.
  const std::string version(reinterpret_cast<const char*>(block.data() + 10), version_len);
  const unsigned char* sig = block.data() + 10 + version_len;

  const PublicKey* signer = nullptr;
  for (const auto& k : trusted) {
    auto id = key_id(k);
    if (std::equal(id.begin(), id.end(), block.begin())) {
      signer = &k;
      break;
    }
  }
  if (signer == nullptr) return Status::failure(std::string("签名者不受信任"));

  auto digest = sha256_prefix(f.fd, payload_len);
  if (!digest) return Status::failure(std::string("无法读取安装包: ") + std::strerror(errno ? errno : EIO));
  const std::string message = signed_message(*digest, version);

  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, signer->data(), signer->size()), &EVP_PKEY_free);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // Ed25519 takes the whole message in one call and hashes internally, which is why no digest type
  // is given here.
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1 ||
      EVP_DigestVerify(ctx.get(), sig, 64, reinterpret_cast<const unsigned char*>(message.data()), message.size()) !=
          1) {
    return Status::failure(std::string("签名无效"));
  }
  // A validly signed installer of another version (an old one replayed under a new marker).
  if (version != expected_version) return Status::failure(std::string("签名版本与待安装版本不符"));
  return Status::success();
}

}  // namespace orvanta::updater
