// Build tool: packs PNG images unchanged into a Windows ICO file.
//
//   pack-ico <out.ico> <image.png>...
//
// ImageMagick stores the images below 256 pixels as bitmaps; Windows takes
// PNG entries of every size, which keeps the file small and lossless.
#include "whole_file.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

using tools::Bytes;

// The fixed 8-byte PNG signature.
constexpr std::array<std::uint8_t, 8> kPngSignature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kIhdrWidthOffset = 16;  // signature, chunk length, "IHDR"
constexpr std::uint32_t kLargestIconSide = 256;

struct PngImage {
  Bytes bytes;
  std::uint32_t width;
  std::uint32_t height;
};

// PNG stores its integers most significant byte first.
std::uint32_t readBigEndian32(const Bytes& bytes, std::size_t offset) {
  return std::uint32_t{bytes[offset]} << 24 | std::uint32_t{bytes[offset + 1]} << 16 |
         std::uint32_t{bytes[offset + 2]} << 8 | std::uint32_t{bytes[offset + 3]};
}

std::optional<PngImage> readPng(const std::string& path) {
  auto read = tools::readWholeFile(path);
  if (!read) return std::nullopt;
  Bytes bytes = std::move(*read);
  // At least 24 bytes are needed to read the width at 16 and the height at 20.
  if (bytes.size() < kIhdrWidthOffset + 8 ||
      !std::equal(kPngSignature.begin(), kPngSignature.end(), bytes.begin())) {
    return std::nullopt;
  }
  std::uint32_t width = readBigEndian32(bytes, kIhdrWidthOffset);
  std::uint32_t height = readBigEndian32(bytes, kIhdrWidthOffset + 4);
  return PngImage{std::move(bytes), width, height};
}

// Least significant byte first: 0x0102 over two bytes gives 02 01.
void putLittleEndian(Bytes& out, std::uint32_t value, int byteCount) {
  for (int i = 0; i < byteCount; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// A side of 256 is written as 0 in the one-byte size fields.
std::uint8_t sideByte(std::uint32_t side) { return static_cast<std::uint8_t>(side == kLargestIconSide ? 0 : side); }

// Layout is a 6-byte header, one 16-byte entry per image, and then the images themselves. With two
// images the first offset is 6 + 32 = 38, and the second is 38 plus the size of the first.
Bytes packIco(const std::vector<PngImage>& images) {
  constexpr std::uint32_t kHeaderSize = 6;
  constexpr std::uint32_t kEntrySize = 16;
  Bytes out;
  putLittleEndian(out, 0, 2);  // reserved
  putLittleEndian(out, 1, 2);  // type: icon
  putLittleEndian(out, static_cast<std::uint32_t>(images.size()), 2);
  auto offset = static_cast<std::uint32_t>(kHeaderSize + kEntrySize * images.size());
  for (const PngImage& image : images) {
    out.push_back(sideByte(image.width));
    out.push_back(sideByte(image.height));
    putLittleEndian(out, 0, 2);   // no palette, reserved
    putLittleEndian(out, 1, 2);   // colour planes
    putLittleEndian(out, 32, 2);  // bits per pixel
    // Each entry records the image's byte size and the offset where its data starts.
    putLittleEndian(out, static_cast<std::uint32_t>(image.bytes.size()), 4);
    putLittleEndian(out, offset, 4);
    offset += static_cast<std::uint32_t>(image.bytes.size());
  }
  // Images are appended in directory order, which is what makes the offsets computed above
  // correct.
  for (const PngImage& image : images) out.insert(out.end(), image.bytes.begin(), image.bytes.end());
  return out;
}

int fail(const std::string& message) {
  std::cerr << "pack-ico: " << message << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return fail("usage: pack-ico <out.ico> <image.png>...");
  std::vector<PngImage> images;
  for (int i = 2; i < argc; ++i) {
    auto image = readPng(argv[i]);
    if (!image) return fail(std::string("not a readable PNG image: ") + argv[i]);
    // Sides from 1 to 256 are accepted, because a single size byte can hold them with 256 written
    // as 0.
    if (image->width == 0 || image->width > kLargestIconSide || image->height == 0 ||
        image->height > kLargestIconSide) {
      return fail(std::string("an icon image must be 1 to 256 pixels a side: ") + argv[i]);
    }
    images.push_back(std::move(*image));
  }
  Bytes ico = packIco(images);
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(ico.data()), static_cast<std::streamsize>(ico.size()));
  out.close();
  // close flushes the file, so checking the stream afterwards also catches a write that failed
  // late.
  return out ? 0 : fail(std::string("cannot write ") + argv[1]);
}
