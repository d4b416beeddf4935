/*
 * Fetches HTTP resources with libcurl, either whole as text or piece by piece into a caller's
 * sink. Both ways use a fresh handle with shared settings, block until the transfer ends, and
 * track through a header callback whether the final response head arrived. The streaming result
 * also tells a stop by the sink from a transfer error. An HTTP error status such as 404 is not a
 * failure here: it is reported like any other status. The remaining helpers extract a URL's scheme
 * and turn a body into UTF-8 by its declared charset.
 */
#include "platform/http.h"

#include <curl/curl.h>
#include <iconv.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <mutex>

#include "util/file_helpers.h"

namespace orvanta::platform::http {

namespace {

// Following an eleventh redirect fails the transfer.
constexpr long kMaxRedirects = 10;
// A wish, not a promise: curl may hand over smaller pieces.
constexpr long kBufferSize = 64L * 1024;

struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// Tracks whether the head of the final response (not a 1xx, not a followed redirect) is in.
struct HeadState {
  bool in_final_head = false;
  bool final_head_done = false;
  // This and has_location describe the head being read now; each new status line resets both.
  long status = 0;
  bool has_location = false;
};

// Only the data is lowered, so the prefix must be given in lower case. The data need not end in a
// null byte, hence the length check first.
bool starts_with_ci(const char* data, std::size_t size, std::string_view prefix) {
  if (size < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(data[i])) != prefix[i]) return false;
  }
  return true;
}

// curl passes the header lines of every response in turn. A 301 with Location ends without marking
// anything, and the 200 after it sets final_head_done. A 304 without Location counts as final.
void track_header(HeadState& st, const char* data, std::size_t size) {
  if (starts_with_ci(data, size, "http/")) {
    st.has_location = false;
    st.status = 0;
    // "HTTP/1.1 200 OK": the code follows the first space.
    std::string line(data, size);
    auto sp = line.find(' ');
    if (sp != std::string::npos) st.status = std::strtol(line.c_str() + sp + 1, nullptr, 10);
    return;
  }
  if (starts_with_ci(data, size, "location:")) {
    st.has_location = true;
    return;
  }
  // A blank line closes the head, so status and Location are both known by now.
  if ((size == 2 && data[0] == '\r' && data[1] == '\n') || (size == 1 && data[0] == '\n')) {
    bool interim = st.status >= 100 && st.status < 200;
    bool followed = st.status >= 300 && st.status < 400 && st.has_location;
    if (!interim && !followed) st.final_head_done = true;
  }
}

// Returning anything but the full byte count would make curl abort the transfer.
size_t header_cb(char* data, size_t size, size_t n, void* user) {
  track_header(*static_cast<HeadState*>(user), data, size * n);
  return size * n;
}

// The settings every request shares: verification on, the redirect rule, no signals.
void common_setup(CURL* c, const std::string& url, const Options& o, char* errbuf) {
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  // Keeps curl from using signals for its timeouts, which would be unsafe in a program with
  // several threads.
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // Limits the whole transfer, body included, and not just the wait for a connection.
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, o.timeout_ms);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // A redirect cannot lead to another scheme such as file or ftp.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  // 2 demands that the certificate names the host asked for.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, kBufferSize);
  if (!o.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, o.ca_file.c_str());
}

// curl's own buffer is more specific than the generic text for the code, but it may stay empty;
// callers zero it first so that this test works.
std::string error_text(CURLcode rc, const char* errbuf) {
  if (errbuf[0] != '\0') {
    std::string s(errbuf);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
  }
  return curl_easy_strerror(rc);
}

struct TextState {
  std::string body;
};

size_t text_write_cb(char* data, size_t size, size_t n, void* user) {
  static_cast<TextState*>(user)->body.append(data, size * n);
  return size * n;
}

// head_called keeps on_head to one call, ahead of the data. sink_error is set only when the sink
// ended the transfer.
struct StreamState {
  StreamSink* sink = nullptr;
  CURL* easy = nullptr;
  bool head_called = false;
  std::optional<std::string> sink_error;
};

Status call_head(StreamState& st) {
  // Set before the sink is called, so a refusing or throwing on_head is not called again.
  st.head_called = true;
  long status = 0;
  curl_easy_getinfo(st.easy, CURLINFO_RESPONSE_CODE, &status);
  char* eff = nullptr;
  curl_easy_getinfo(st.easy, CURLINFO_EFFECTIVE_URL, &eff);
  // Stays -1 when the server gave no length, as with a chunked body.
  curl_off_t len = -1;
  curl_easy_getinfo(st.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &len);
  return st.sink->on_head(status, eff ? std::string(eff) : std::string(), static_cast<std::int64_t>(len));
}

// A return of 0 for a non-empty piece makes curl stop with a write error; sink_error keeps the
// real cause for get_stream.
size_t stream_write_cb(char* data, size_t size, size_t n, void* user) {
  auto& st = *static_cast<StreamState*>(user);
  try {
    if (!st.head_called) {
      if (Status head = call_head(st); !head.ok()) {
        st.sink_error = std::move(head.error);
        return 0;
      }
    }
    if (Status wrote = st.sink->on_data(data, size * n); !wrote.ok()) {
      st.sink_error = std::move(wrote.error);
      return 0;
    }
  } catch (const std::exception& e) {
    // An exception must not unwind through curl's C code, so it becomes a sink error.
    st.sink_error = e.what();
    return 0;
  }
  return size * n;
}

}  // namespace

// Concurrent first calls wait here until the one initialisation is done.
void http_global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

TextResult get_text(const std::string& url, const Options& options) {
  http_global_init();
  TextResult out;
  Easy easy(curl_easy_init());
  if (!easy) {
    out.error = "curl_easy_init failed";
    return out;
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  HeadState head;
  TextState text;
  common_setup(easy.get(), url, options, errbuf);
  curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, &header_cb);
  curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &head);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &text_write_cb);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &text);
  CURLcode rc = curl_easy_perform(easy.get());
  // Filled in before the error check, so a caller can tell a failure before the head from a body
  // that broke off.
  out.head_received = head.final_head_done;
  if (rc != CURLE_OK) {
    out.error = error_text(rc, errbuf);
    return out;
  }
  curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &out.response.status);
  char* ctype = nullptr;
  curl_easy_getinfo(easy.get(), CURLINFO_CONTENT_TYPE, &ctype);
  // The type string belongs to the handle, so it is used while the handle is alive; it is null
  // without a Content-Type header.
  out.response.text = decode_text(text.body, content_type_charset(ctype ? ctype : ""));
  return out;
}

StreamResult get_stream(const std::string& url, const Options& options, StreamSink& sink) {
  http_global_init();
  StreamResult out;
  Easy easy(curl_easy_init());
  if (!easy) {
    out.error = "curl_easy_init failed";
    out.failed = true;
    return out;
  }
  char errbuf[CURL_ERROR_SIZE] = {0};
  HeadState head;
  StreamState st;
  st.sink = &sink;
  st.easy = easy.get();
  common_setup(easy.get(), url, options, errbuf);
  curl_easy_setopt(easy.get(), CURLOPT_HEADERFUNCTION, &header_cb);
  curl_easy_setopt(easy.get(), CURLOPT_HEADERDATA, &head);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &stream_write_cb);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &st);
  CURLcode rc = curl_easy_perform(easy.get());
  out.head_received = head.final_head_done || st.head_called;
  // Tested before the curl code: a stop by the sink also shows up there as a write error, whose
  // text would hide the sink's message.
  if (st.sink_error) {
    out.error = std::move(*st.sink_error);
    out.failed = out.stopped_by_sink = true;
    return out;
  }
  if (rc != CURLE_OK) {
    out.error = error_text(rc, errbuf);
    out.failed = true;
    return out;
  }
  // An empty body never reaches the write callback: the head is still reported.
  if (!st.head_called) {
    if (Status head = call_head(st); !head.ok()) {
      out.error = std::move(head.error);
      out.failed = out.stopped_by_sink = true;
    }
  }
  return out;
}

std::string url_scheme(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return {};
  std::string out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme) {
      out = scheme;
      curl_free(scheme);
    }
  }
  curl_url_cleanup(u);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char ch) { return std::tolower(ch); });
  return out;
}

// For text/html; Charset="GBK"; x the value is cut at the semicolon and stripped of its quotes,
// giving gbk. The result is lower case, as decode_text's comparisons expect.
std::string content_type_charset(const std::string& content_type) {
  std::string lower = content_type;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
  auto pos = lower.find("charset=");
  if (pos == std::string::npos) return {};
  std::string v = lower.substr(pos + 8);
  auto end = v.find_first_of("; \t");
  if (end != std::string::npos) v.resize(end);
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  return v;
}

std::string decode_text(const std::string& bytes, const std::string& charset) {
  if (charset.empty() || charset == "utf-8" || charset == "utf8") return to_valid_utf8(bytes);
  iconv_t cd = iconv_open("UTF-8", charset.c_str());
  // iconv_open reports failure as (iconv_t)-1.
  if (cd == reinterpret_cast<iconv_t>(-1)) return to_valid_utf8(bytes);  // NOLINT(performance-no-int-to-ptr)
  std::string out;
  std::string in = bytes;
  char* inp = in.data();
  std::size_t inleft = in.size();
  char buf[4096];
  while (inleft > 0) {
    char* outp = buf;
    std::size_t outleft = sizeof buf;
    std::size_t r = iconv(cd, &inp, &inleft, &outp, &outleft);
    // iconv lowers outleft by what it wrote: with 96 left of 4096, 4000 bytes are appended. This
    // comes before the error check because output may precede the error.
    out.append(buf, sizeof buf - outleft);
    if (r == static_cast<std::size_t>(-1)) {
      // The buffer was full; iconv has already moved past the converted input, so the next round
      // goes on from there.
      if (errno == E2BIG) continue;
      // An undecodable or cut-off sequence: one replacement character, then go on.
      out += "\xEF\xBF\xBD";
      // Skipping one byte guarantees progress, or the same bad byte would be tried forever.
      ++inp;
      --inleft;
    }
  }
  iconv_close(cd);
  return to_valid_utf8(out);
}

}  // namespace orvanta::platform::http
