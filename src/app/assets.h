#pragma once
// The embedded front end: a static table of brotli-compressed files keyed by "/"-rooted
// paths, and the answer of the asset protocol for one request (fallbacks, decompression,
// per-response nonces in the content-security policy, content type).
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "util/result.h"

namespace orvanta {

// The placeholders the page carries in its nonce attributes; each occurrence gets a fresh
// nonce per answer.
inline constexpr std::string_view SCRIPT_NONCE_PLACEHOLDER = "__ORVANTA_SCRIPT_NONCE__";
inline constexpr std::string_view STYLE_NONCE_PLACEHOLDER = "__ORVANTA_STYLE_NONCE__";

struct AssetEntry {
  std::string_view key;  // "/index.html", "/js/app.js"
  const unsigned char* data;
  std::size_t stored;  // bytes of the brotli stream
  std::size_t plain;   // bytes after decompression
  std::string_view mime;
};

struct PageHashes {
  std::string_view key;
  std::span<const std::string_view> hashes;
};

struct AssetTable {
  std::span<const AssetEntry> entries;              // sorted by key
  std::span<const std::string_view> script_hashes;  // added to script-src of every page
  std::span<const PageHashes> page_hashes;          // per page, sorted by key
};

// The table compiled into the application (generated at build time).
const AssetTable& embedded_assets();

// Exact lookup by key.
const AssetEntry* find_asset(const AssetTable& table, std::string_view key);
// The content type of a file by its extension.
std::string_view mime_for_path(std::string_view path);
// Decompresses one entry; none when the stream is damaged or its size is not the recorded one.
std::optional<std::string> decompress_asset(const AssetEntry& entry);

// Random source of the nonces (the system's random generator unless replaced in tests).
using NonceSource = std::function<std::uint64_t()>;
std::uint64_t random_nonce();

// Replaces every `placeholder` in `html` by a fresh nonce and appends "'nonce-N'" for each,
// then `hashes`, to `directive` of `policy`. A policy without that directive is left as is,
// and so is the page.
void add_nonces(std::string& policy, std::string& html, std::string_view directive, std::string_view placeholder,
                std::span<const std::string_view> hashes, const NonceSource& nonce);

struct AssetResponse {
  std::string key;  // the key that answered
  std::string mime;
  std::string body;
  std::optional<std::string> csp;  // the Content-Security-Policy header, HTML only
};

// The protocol's answer for a request path ("/", "/js/app.js", "settings"): the path with one
// leading "/" dropped, else +".html", else +"/index.html", else "index.html". The error text
// "asset not found: {}" only when even the page is missing or cannot be decompressed.
Result<AssetResponse> serve_asset(const AssetTable& table, std::string_view path,
                                  const std::optional<std::string>& policy, const NonceSource& nonce = random_nonce);

}  // namespace orvanta
