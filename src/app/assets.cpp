/*
 * Turns a request path into a decompressed asset and, for HTML, a content-security policy matched
 * to that one answer. serve_asset tries several keys through find_asset, unpacks the entry, then
 * lets add_nonces rewrite the page and its policy together, so that both carry the same nonces.
 * The table is only read, and its entries and page hashes must be sorted by key because both
 * lookups are binary searches.
 */
#include "app/assets.h"

#include <brotli/decode.h>
#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <vector>

#include "util/log.h"
#include "util/random.h"

namespace orvanta {
namespace {
constexpr const char* LOG_TARGET = "orvanta::assets";

bool ends_with(std::string_view s, std::string_view tail) {
  return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

// A page without an entry gives an empty span, which adds no hashes.
std::span<const std::string_view> hashes_of_page(const AssetTable& table, std::string_view key) {
  auto it = std::lower_bound(table.page_hashes.begin(), table.page_hashes.end(), key,
                             [](const PageHashes& p, std::string_view k) { return p.key < k; });
  if (it != table.page_hashes.end() && it->key == key) return it->hashes;
  return {};
}
}  // namespace

// The result points into the table and is valid only as long as its entries are.
const AssetEntry* find_asset(const AssetTable& table, std::string_view key) {
  auto it = std::lower_bound(table.entries.begin(), table.entries.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it != table.entries.end() && it->key == key) return &*it;
  return nullptr;
}

std::optional<std::string> decompress_asset(const AssetEntry& entry) {
  std::string out(entry.plain, '\0');
  std::size_t size = out.size();
  auto* dst = reinterpret_cast<std::uint8_t*>(out.data());
  // An empty file compresses to a valid stream too; the decoder wants a non-null buffer.
  std::uint8_t dummy = 0;
  if (size == 0) dst = &dummy;
  // size goes in as the buffer's capacity and comes back as the number of bytes written; a stream
  // that needs more than entry.plain bytes fails here.
  if (BrotliDecoderDecompress(entry.stored, entry.data, &size, dst) != BROTLI_DECODER_RESULT_SUCCESS) {
    return std::nullopt;
  }
  // A stream that decodes to fewer bytes than recorded also succeeds above, so the length is
  // compared too.
  if (size != entry.plain) return std::nullopt;
  return out;
}

// Throws instead of returning a predictable value when no random bytes can be had; serve_asset
// does not catch it.
std::uint64_t random_nonce() {
  std::uint64_t v = 0;
  if (!fill_random(std::span(reinterpret_cast<unsigned char*>(&v), sizeof v)).ok()) {
    throw std::runtime_error("the system's random source failed");
  }
  return v;
}

void add_nonces(std::string& policy, std::string& html, std::string_view directive, std::string_view placeholder,
                std::span<const std::string_view> hashes, const NonceSource& nonce) {
  // Find the directive as a whole word at the start of a ";"-separated entry.
  std::size_t pos = 0;
  std::size_t found = std::string::npos;
  while (pos <= policy.size()) {
    std::size_t end = policy.find(';', pos);
    if (end == std::string::npos) end = policy.size();
    std::size_t start = policy.find_first_not_of(' ', pos);
    if (start != std::string::npos && start < end) {
      std::string_view entry(policy.data() + start, end - start);
      // The next character must be a blank or the end, so script-src does not match
      // script-src-elem.
      if (entry.substr(0, directive.size()) == directive &&
          (entry.size() == directive.size() || entry[directive.size()] == ' ')) {
        found = end;  // insert before the ';' (or at the end)
        break;
      }
    }
    pos = end + 1;
  }
  // Without the directive the page is left alone as well, placeholders included.
  if (found == std::string::npos) return;

  std::string extra;
  // An empty placeholder would match at every position and the loop would not end.
  if (!placeholder.empty()) {
    std::size_t at = 0;
    while ((at = html.find(placeholder, at)) != std::string::npos) {
      // Each occurrence gets its own nonce, and the policy lists them all.
      std::string n = std::to_string(nonce());
      html.replace(at, placeholder.size(), n);
      at += n.size();
      extra += fmt::format(" 'nonce-{}'", n);
    }
  }
  // Hashes are inserted as they stand, so they must bring their own quotes.
  for (auto h : hashes) {
    extra += ' ';
    extra += h;
  }
  // Keep the entry free of trailing blanks before the inserted sources.
  std::size_t insert_at = found;
  while (insert_at > 0 && policy[insert_at - 1] == ' ') --insert_at;
  // Each source in extra starts with a blank, so "script-src 'self'; x" with nonce 7 becomes
  // "script-src 'self' 'nonce-7'; x".
  policy.insert(insert_at, extra);
}

Result<AssetResponse> serve_asset(const AssetTable& table, std::string_view path,
                                  const std::optional<std::string>& policy, const NonceSource& nonce) {
  using R = Result<AssetResponse>;
  std::string p(path);
  if (!p.empty() && p.front() == '/') p.erase(0, 1);

  // For "/about" the keys are /about, /about.html, /about/index.html and /index.html. An unknown
  // path therefore succeeds with the index page as long as the table has one.
  const std::string candidates[] = {"/" + p, "/" + p + ".html", "/" + p + "/index.html", "/index.html"};
  const AssetEntry* entry = nullptr;
  for (const auto& key : candidates) {
    entry = find_asset(table, key);
    if (entry) break;
    log::debug(LOG_TARGET, "资源未找到, 尝试下一个: {}", key);
  }
  if (!entry) return R::failure(fmt::format("asset not found: {}", p));

  auto body = decompress_asset(*entry);
  if (!body) {
    log::error(LOG_TARGET, "资源解压失败: {}", entry->key);
    return R::failure(fmt::format("asset not found: {}", p));
  }

  AssetResponse out;
  out.key = std::string(entry->key);
  out.mime = std::string(entry->mime.empty() ? mime_for_path(entry->key) : entry->mime);
  if (ends_with(entry->key, ".html") && policy) {
    std::string csp = *policy;
    std::vector<std::string_view> scripts(table.script_hashes.begin(), table.script_hashes.end());
    auto page = hashes_of_page(table, entry->key);
    scripts.insert(scripts.end(), page.begin(), page.end());
    add_nonces(csp, *body, "script-src", SCRIPT_NONCE_PLACEHOLDER, scripts, nonce);
    // Works on the policy and body already changed by the script pass; both must be finished
    // before they are moved into the answer.
    add_nonces(csp, *body, "style-src", STYLE_NONCE_PLACEHOLDER, {}, nonce);
    out.csp = std::move(csp);
  }
  out.body = std::move(*body);
  return R::success(std::move(out));
}

}  // namespace orvanta
