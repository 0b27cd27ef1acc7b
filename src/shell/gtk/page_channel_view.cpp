#include "page_channel_view.h"

#include <gio/gunixfdlist.h>

#include <cstring>
#include <string>
#include <utility>

#include "gobject_ptr.h"
#include "page_channel.h"

namespace quelmo::gtk {
namespace {

void sendReply(WebKitUserMessage* message, channel::ReplyKind kind, const std::string& text,
               std::size_t length = 0, GUnixFDList* descriptors = nullptr) {
  GVariant* parameters = g_variant_new(channel::kReplyFormat, static_cast<guchar>(kind),
                                       text.c_str(), static_cast<guint64>(length));
  webkit_user_message_send_reply(
      message, webkit_user_message_new_with_fd_list(channel::kCallMessage, parameters, descriptors));
}

// Bridge answers other than files: JSON on success, else the failure text.
// (read_file hands its file over, so a successful answer here is JSON.)
void replyWith(WebKitUserMessage* message, const Response& response) {
  const std::string text(response.body.begin(), response.body.end());
  sendReply(message, response.status == 200 ? channel::kJson : channel::kFailure, text);
}

void replyWithFile(WebKitUserMessage* message, const OpenFile& file) {
  auto descriptors = adopt(g_unix_fd_list_new());
  GError* rawError = nullptr;
  if (g_unix_fd_list_append(descriptors.get(), file.fd.get(), &rawError) < 0) {
    const GErrorPtr error(rawError);
    sendReply(message, channel::kFailure, error->message);
    return;
  }
  sendReply(message, channel::kFile, {}, file.length, descriptors.get());
}

// The call as the router sees a POST on the scheme; a message of another
// form has an empty body, which the router answers as malformed.
Request toRequest(WebKitWebView* view, WebKitUserMessage* message, const RouteHost& host) {
  Request request{"POST", std::string(kBridgePrefix), std::nullopt, {}, showsOwnDocument(view, host)};
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (parameters != nullptr && g_variant_is_of_type(parameters, G_VARIANT_TYPE(channel::kCallFormat))) {
    const char* endpoint = nullptr;
    const char* body = nullptr;
    g_variant_get(parameters, "(&s&s)", &endpoint, &body);
    request.path += endpoint;
    request.body = body;
  }
  return request;
}

gboolean onMessage(WebKitWebView* view, WebKitUserMessage* message, gpointer hostPointer) {
  if (std::strcmp(webkit_user_message_get_name(message), channel::kCallMessage) != 0) return FALSE;
  const auto& host = *static_cast<const RouteHost*>(hostPointer);
  auto pending = share(message);
  dispatchRoute(routeRequest(*host.assets, toRequest(view, message, host)), host,
                {[pending](Response response) { replyWith(pending.get(), response); },
                 [pending](const OpenFile& file) { replyWithFile(pending.get(), file); }});
  return TRUE;
}

}  // namespace

void answerPageChannel(WebKitWebView* view, const RouteHost* host) {
  g_signal_connect(view, "user-message-received", G_CALLBACK(onMessage),
                   const_cast<RouteHost*>(host));
}

}  // namespace quelmo::gtk
