// The asset protocol: orvanta://localhost/... answered from the embedded front end.
#include <malloc.h>

#include <string>
#include <string_view>
#include <variant>

#include "app/app_config.h"
#include "app/assets.h"
#include "app/bridge.h"
#include "platform/gtk/gtk_shell_private.h"

namespace orvanta::platform::gtk {

namespace {

// WebKit does not take the error over, so it is freed here right after the call. The request is
// finished by then, and a caller has to return without touching it again.
void finish_with_error(WebKitURISchemeRequest* request, const char* text) {
  GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text);
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

// A large answer of the page bridge, fetched once by the page; its buffer is given back to the
// system once the view has read it (the allocator keeps large freed blocks otherwise).
void serve_large_answer(WebKitURISchemeRequest* request, std::string_view id) {
  // The id is the tail of the path that serve_scheme_request cut off. An id with no stored answer
  // ends as a not-found error instead of an empty 200.
  auto envelope = take_large_answer(id);
  if (!envelope) {
    finish_with_error(request, "answer not found");
    return;
  }
  // The string moves to the heap because the view reads the stream after this function has
  // returned. The bytes point straight into its buffer, so a large answer is not copied again.
  auto* body = new std::string(std::move(*envelope));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(),
      [](gpointer p) {
        // The delete has to come first: malloc_trim can give back only memory that is already
        // free.
        delete static_cast<std::string*>(p);
        ::malloc_trim(0);
      },
      body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, "application/json");
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", "application/json; charset=utf-8");
  // The id is good for one fetch, so the view must not keep the answer in its cache.
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The response holds the stream and the stream holds the bytes. These calls drop only our own
  // references, and the body is deleted when the last holder lets go.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace

void GtkShell::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  try {
    // WebKit calls this from C code, which an exception must not cross, so everything that can
    // throw runs inside the try.
    static_cast<GtkShell*>(self)->serve_scheme_request(request);
  } catch (...) {
    // Every path finishes the request as its last step: it is still open here.
    log_callback_failure("on_scheme_request");
    GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "asset request failed");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
  }
}

void GtkShell::serve_scheme_request(WebKitURISchemeRequest* request) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (uri == nullptr || !is_app_url(uri) || ctx_.assets == nullptr) {
    GError* err = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "asset not found: %s", uri ? uri : "");
    webkit_uri_scheme_request_finish_error(request, err);
    g_error_free(err);
    return;
  }
  std::string_view wanted = path ? path : "";
  // This test comes before the asset lookup, so an asset stored under the same prefix would not be
  // reached.
  if (wanted.starts_with(LARGE_ANSWER_PATH)) {
    serve_large_answer(request, wanted.substr(LARGE_ANSWER_PATH.size()));
    return;
  }
  auto result = serve_asset(*ctx_.assets, wanted, ctx_.csp);
  if (!result.ok()) {
    finish_with_error(request, result.error.c_str());
    return;
  }
  auto& answer = *result.value;
  // The response property gets the bare type and the header the full one: "text/html;
  // charset=utf-8" is cut to "text/html". Without a semicolon find returns npos and the whole
  // string stays.
  std::string base_type = answer.mime.substr(0, answer.mime.find(';'));
  auto* body = new std::string(std::move(answer.body));
  GBytes* bytes = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  webkit_uri_scheme_response_set_content_type(response, base_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", answer.mime.c_str());
  if (answer.csp) soup_message_headers_append(headers, "Content-Security-Policy", answer.csp->c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace orvanta::platform::gtk
