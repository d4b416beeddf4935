#pragma once
// The HTTPS client: blocking GET requests over libcurl, one easy handle per request, safe on
// any thread once http_global_init has run. TLS verification is always on (the system's CA
// store, or the CA file a caller names); redirects are followed up to 10 times, only onto
// http and https; bodies are never content-decoded, so a declared length counts body bytes.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "util/result.h"

namespace orvanta::platform::http {

// Initialises libcurl once for the process; call in main before any thread starts. Never
// undone: a check thread may still use libcurl while the process ends.
void http_global_init();

struct Options {
  long timeout_ms = 30000;  // the whole exchange, from connecting to the last body byte
  std::string ca_file;      // empty: the system's CA store
};

// A whole answer read as text.
struct TextResponse {
  long status = 0;
  std::string text;  // decoded from the declared charset (UTF-8 when none), invalid bytes replaced
};
struct TextResult {
  std::optional<std::string> error;  // the client's own error text
  bool head_received = false;        // the failure came while reading the body
  TextResponse response;
};
TextResult get_text(const std::string& url, const Options& options);

// Receives a streamed answer. on_head runs once, before any body byte (also for an empty
// body), with the final response's status, its address after redirects and its declared
// length (-1 when unknown). An error text from either call stops the transfer.
class StreamSink {
 public:
  virtual ~StreamSink() = default;
  virtual Status on_head(long status, const std::string& final_url, std::int64_t content_length) = 0;
  virtual Status on_data(const char* data, std::size_t size) = 0;
};
struct StreamResult {
  // The sink's own error text when it stopped the transfer; else the client's error text.
  std::string error;
  bool failed = false;
  bool ok() const { return !failed; }
  bool stopped_by_sink = false;
  bool head_received = false;  // the final response's head had arrived when it failed
};
// Streams the body in pieces of at most 64 KiB.
StreamResult get_stream(const std::string& url, const Options& options, StreamSink& sink);

// The scheme of an absolute address in lower case ("https"), or empty when it has none.
std::string url_scheme(const std::string& url);

// Text in `charset` (a Content-Type label) as UTF-8; unknown labels and invalid bytes degrade
// to the replacement character.
std::string decode_text(const std::string& bytes, const std::string& charset);
// The charset parameter of a Content-Type value, lower case; empty when there is none.
std::string content_type_charset(const std::string& content_type);

}  // namespace orvanta::platform::http
