// Where the document lives: the private scheme and its one origin. Shared by
// the host and by the web extension in the page's own process.
#pragma once

#include <string_view>

namespace quelmo {

inline constexpr std::string_view kSchemeName = "quelmo";
inline constexpr std::string_view kDocumentOrigin = "quelmo://app";
inline constexpr std::string_view kDocumentUrl = "quelmo://app/index.html";

// True for a URI inside the document's origin.
inline bool isDocumentUri(std::string_view uri) {
  if (uri.substr(0, kDocumentOrigin.size()) != kDocumentOrigin) return false;
  return uri.size() == kDocumentOrigin.size() || uri[kDocumentOrigin.size()] == '/';
}

}  // namespace quelmo
