#pragma once
// The installer signature: a block appended to the installer file, checked before anything
// downloaded is run. Stateless; safe on any thread.
//
// Layout, at the end of the file:
//   payload | key_id(8) | version_len(u16 LE) | version (UTF-8) | Ed25519 signature(64)
//           | block_len(u32 LE) | "ORVSIG1\0"
// block_len counts key_id through the signature. The signature covers
//   "orvanta-installer-v1\0" | SHA-256(payload) | version_len(u16 LE) | version
// and key_id is the first 8 bytes of the SHA-256 of the signer's raw public key. Programs and
// Debian packages both run or install with the block attached.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace orvanta::updater {

using PublicKey = std::array<unsigned char, 32>;  // a raw Ed25519 public key

inline constexpr std::string_view kSignatureMagic{"ORVSIG1\0", 8};
inline constexpr std::string_view kSignatureDomain{"orvanta-installer-v1\0", 21};

// The public keys whose signatures this build trusts (a constant of the build).
const std::vector<PublicKey>& built_in_trusted_keys();

// The 8-byte identifier of a key inside a block.
std::array<unsigned char, 8> key_id(const PublicKey& key);

// The message a signer signs for a payload digest and a version.
std::string signed_message(const std::array<unsigned char, 32>& payload_sha256, std::string_view version);

// Checks the block of `path` against `trusted` and requires the signed version to be
// `expected_version`. Fails with the reason: "缺少签名", "签名者不受信任", "签名无效",
// "签名版本与待安装版本不符" (or "无法读取安装包: {}"). Reads the file in pieces.
Status verify_installer(const std::filesystem::path& path, const std::vector<PublicKey>& trusted,
                        std::string_view expected_version);

}  // namespace orvanta::updater
