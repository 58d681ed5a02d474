/*
 * Answers WebKit's requests for one custom URI scheme from the GResource data under /web. Once
 * register_web_scheme has tied the scheme to a web context, a request reaches serve, which checks
 * the address, looks up the resource and finishes with either a 200 response carrying the policy
 * headers or a not-found error. embedded_page_present lets a caller find out beforehand whether
 * the start page exists.
 */
#include "web_scheme.h"

#include <string>

#include "gtk_shell.h"

namespace wendrel::shell {
namespace {

// Suffixes are compared with letter case kept, so "logo.PNG" falls through to
// application/octet-stream, and the nosniff header set in serve keeps the browser from guessing a
// better type.
const char* content_type(const std::string& path) {
  auto ends = [&](const char* ext) {
    std::string e(ext);
    return path.size() >= e.size() && path.compare(path.size() - e.size(), e.size(), e) == 0;
  };
  if (ends(".html")) return "text/html";
  if (ends(".js")) return "text/javascript";
  if (ends(".css")) return "text/css";
  if (ends(".webp")) return "image/webp";
  if (ends(".png")) return "image/png";
  if (ends(".svg")) return "image/svg+xml";
  if (ends(".json")) return "application/json";
  if (ends(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

void fail(WebKitURISchemeRequest* request, const char* text) {
  GError* err = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text);
  webkit_uri_scheme_request_finish_error(request, err);
  g_error_free(err);
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // The added slash ends the prefix at the host, so an address whose host merely begins like
  // kOrigin's is refused.
  std::string origin = std::string(kOrigin) + "/";
  if (!uri || std::string(uri).compare(0, origin.size(), origin) != 0) {
    fail(request, "not found");
    return;
  }
  std::string path = webkit_uri_scheme_request_get_path(request) ? webkit_uri_scheme_request_get_path(request) : "/";
  if (path.empty() || path == "/") path = "/index.html";
  // Two dots anywhere are refused, even inside a name such as "a..b.js".
  if (path.find("..") != std::string::npos) {
    fail(request, "not found");
    return;
  }
  GBytes* bytes = g_resources_lookup_data(("/web" + path).c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) {
    fail(request, "not found");
    return;
  }
  gsize size = g_bytes_get_size(bytes);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  // The stream holds its own reference to the bytes, as the response does to the stream, so the
  // local ones are dropped early.
  g_bytes_unref(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, content_type(path));
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The headers replace the response's own, so they carry the type too.
  soup_message_headers_append(headers, "Content-Type", content_type(path));
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // The response takes ownership of the headers, so they are not freed here.
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

}  // namespace

void register_web_scheme(WebKitWebContext* context) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);
  webkit_web_context_register_uri_scheme(context, kScheme, serve, nullptr, nullptr);
}

bool embedded_page_present() {
  GBytes* bytes = g_resources_lookup_data("/web/index.html", G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
  if (!bytes) return false;
  g_bytes_unref(bytes);
  return true;
}

}  // namespace wendrel::shell
