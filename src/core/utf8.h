// Strict UTF-8 validation: folder members whose names are not Unicode text
// are left out of listings, since the page could not name them back.
#pragma once

#include <string_view>

namespace quelmo {

// Rejects stray continuation bytes, truncated sequences, overlong forms,
// UTF-16 surrogates and code points above U+10FFFF.
bool isValidUtf8(std::string_view text);

}  // namespace quelmo
