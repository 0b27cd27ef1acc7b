/*
 * Compresses each file's content with Brotli and builds an AssetTable whose entries point into
 * this object's own buffers.
 */
#include "test_document.h"

#include <brotli/encode.h>

namespace quelmo::testing {

std::vector<std::uint8_t> brotliCompress(const std::vector<std::uint8_t>& input) {
  // The worst-case bound lets a single call succeed. size goes in as the capacity and comes back
  // as the bytes written.
  std::vector<std::uint8_t> output(BrotliEncoderMaxCompressedSize(input.size()));
  std::size_t size = output.size();
  if (!BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             input.size(), input.data(), &size, output.data())) {
    // A failed compression gives an empty vector.
    return {};
  }
  output.resize(size);
  return output;
}

TestDocument::TestDocument(const std::vector<std::pair<std::string, std::string>>& files) {
  for (const auto& [key, content] : files) {
    keys_.push_back(key);
    compressed_.push_back(brotliCompress({content.begin(), content.end()}));
  }
  std::vector<EmbeddedAsset> assets;
  for (std::size_t i = 0; i < keys_.size(); ++i) {
    // The entries' data pointers point into compressed_, so table() stays valid only while this
    // TestDocument lives.
    assets.push_back({keys_[i], compressed_[i].data(), compressed_[i].size()});
  }
  table_ = std::make_unique<AssetTable>(std::move(assets));
}

}  // namespace quelmo::testing
