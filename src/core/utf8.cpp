#include "utf8.h"

#include <cstdint>

namespace quelmo {

namespace {

bool isContinuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Length of the sequence that `lead` starts, 0 when it cannot start one.
std::size_t sequenceLength(std::uint8_t lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// The second byte carries the limits that rule out overlong forms,
// surrogates and values past U+10FFFF.
bool secondByteFits(std::uint8_t lead, std::uint8_t second) {
  switch (lead) {
    case 0xE0: return second >= 0xA0 && second <= 0xBF;
    case 0xED: return second >= 0x80 && second <= 0x9F;
    case 0xF0: return second >= 0x90 && second <= 0xBF;
    case 0xF4: return second >= 0x80 && second <= 0x8F;
    default: return isContinuation(second);
  }
}

}  // namespace

bool isValidUtf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    auto lead = static_cast<std::uint8_t>(text[i]);
    std::size_t length = sequenceLength(lead);
    if (length == 0 || i + length > text.size()) return false;
    if (length > 1 && !secondByteFits(lead, static_cast<std::uint8_t>(text[i + 1]))) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if (!isContinuation(static_cast<std::uint8_t>(text[i + k]))) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace quelmo
