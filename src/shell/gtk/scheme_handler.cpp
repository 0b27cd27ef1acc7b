/*
 * Registers the private scheme on a web context and answers each of its requests. A request is
 * turned into a router Request (method, path, Origin header, whether it comes from the host's own
 * page, and a POST body read up to the call's limit). It is routed and passed to dispatchRoute,
 * which answers later through a shared reference to the request. The response's bytes go to WebKit
 * as a memory stream, with the status, content type and headers set.
 */
#include "scheme_handler.h"

#include <libsoup/soup.h>

#include <memory>
#include <string>
#include <utility>

#include "gobject_ptr.h"
#include "route_dispatch.h"

namespace quelmo::gtk {
namespace {

// Stops one chunk past the most a call may hold: enough for the router to
// refuse a larger call, without the window reading all of it.
std::string readBody(WebKitURISchemeRequest* request) {
  GInputStream* stream = webkit_uri_scheme_request_get_http_body(request);
  if (stream == nullptr) return {};
  auto owned = adopt(stream);
  std::string body;
  char chunk[16 * 1024];
  const char* path = webkit_uri_scheme_request_get_path(request);
  // The loop reads while the body is at most the limit, so it stops one chunk past it: with a
  // limit of 20000, reading stops after two chunks, at 32768 bytes.
  const std::size_t limit = callByteLimit(path ? path : "");
  while (body.size() <= limit) {
    const gssize count = g_input_stream_read(stream, chunk, sizeof chunk, nullptr, nullptr);
    // Zero means the end of the stream and a negative count means an error; either way the bytes
    // read so far are kept.
    if (count <= 0) break;
    body.append(chunk, static_cast<std::size_t>(count));
  }
  return body;
}

std::optional<std::string> originOf(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* origin = headers ? soup_message_headers_get_one(headers, "Origin") : nullptr;
  if (origin == nullptr) return std::nullopt;
  return std::string(origin);
}

Request toRequest(WebKitURISchemeRequest* request, const RouteHost& host) {
  Request converted;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A missing method counts as GET and a missing path as "/".
  converted.method = method ? method : "GET";
  const char* path = webkit_uri_scheme_request_get_path(request);
  converted.path = path ? path : "/";
  converted.origin = originOf(request);
  converted.fromOwnPage = showsOwnDocument(webkit_uri_scheme_request_get_web_view(request), host);
  // Only POST requests have their body read.
  if (converted.method == "POST") converted.body = readBody(request);
  return converted;
}

// Hands the response's bytes to GLib without a copy.
GBytesPtr toBytes(std::vector<std::uint8_t> body) {
  using Bytes = std::vector<std::uint8_t>;
  // The vector moves to the heap, so the data pointer stays valid. The unique_ptr is handed over
  // as the free function's data, and destroyHandedOver receives it when the bytes are released.
  auto owned = std::make_unique<Bytes>(std::move(body));
  const auto* data = owned->data();
  const auto size = owned->size();
  return GBytesPtr(
      g_bytes_new_with_free_func(data, size, destroyHandedOver<Bytes>, handOver(std::move(owned))));
}

void respond(WebKitURISchemeRequest* request, Response response) {
  const std::string contentType(response.contentType);
  // The size is taken before the body moves into the bytes.
  const auto size = static_cast<gint64>(response.body.size());
  const GBytesPtr bytes = toBytes(std::move(response.body));
  auto stream = adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto answer = adopt(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(answer.get(), static_cast<guint>(response.status), nullptr);
  webkit_uri_scheme_response_set_content_type(answer.get(), contentType.c_str());
  // The response's headers replace WebKit's own, so the type goes in there too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", contentType.c_str());
  webkit_uri_scheme_response_set_http_headers(answer.get(), headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, answer.get());
}

void handleRequest(WebKitURISchemeRequest* request, gpointer hostPointer) {
  const auto& host = *static_cast<const RouteHost*>(hostPointer);
  auto pending = share(request);
  dispatchRoute(routeRequest(*host.assets, toRequest(request, host)), host,
                {[pending](Response response) { respond(pending.get(), std::move(response)); }, nullptr});
}

}  // namespace

void registerDocumentScheme(WebKitWebContext* context, RouteHost* host) {
  const std::string scheme(kSchemeName);
  webkit_web_context_register_uri_scheme(context, scheme.c_str(), handleRequest, host, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // The scheme is also registered with the security manager as secure.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
}

}  // namespace quelmo::gtk
