// The page channel: bridge calls that travel as messages between the web
// view (page_channel_view) and the web extension in the page's own process
// (extension/page_channel_extension.cpp), where the scheme's POST requests
// are the fallback. Both ends include this header; the bridge script
// (bridge.js) knows the function's name.
#pragma once

namespace quelmo::channel {

// The extension's function on the document's main frame:
// (endpoint, JSON body) -> promise of the answer. The bridge script takes it
// off the global object before any of the page's scripts run.
inline constexpr char kFunctionName[] = "quelmoHostChannel";

// Page to view: the endpoint ("invoke", "dialog" or "save") and the call's
// JSON body, exactly as a POST on the scheme would carry them.
inline constexpr char kCallMessage[] = "bridge-call";
inline constexpr char kCallFormat[] = "(ss)";

// View to page: (kind, text, length). A file answer carries its open
// descriptor in the message's descriptor list and its reported length.
inline constexpr char kReplyFormat[] = "(yst)";
enum ReplyKind : unsigned char { kJson = 'j', kFailure = 'f', kFile = 'o' };

// The extension's library; the host points the web context at its folder.
inline constexpr char kExtensionLibrary[] = "libquelmo-page-channel.so";

}  // namespace quelmo::channel
