// The embedded UI document: a table of Brotli-compressed assets keyed by
// path, and the rule by which a request path finds its asset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace quelmo {

struct EmbeddedAsset {
  std::string_view key;  // "/index.html", "/static/js/fits.js", ...
  const std::uint8_t* compressed;
  std::size_t compressedSize;
};

class AssetTable {
 public:
  explicit AssetTable(std::vector<EmbeddedAsset> assets);
  // Exact key lookup ("/index.html"); nullptr when absent.
  const EmbeddedAsset* find(std::string_view key) const;
  const std::vector<EmbeddedAsset>& assets() const { return assets_; }

 private:
  std::vector<EmbeddedAsset> assets_;
};

// The table built into the program (generated at build time).
const AssetTable& embeddedAssets();

struct ServedAsset {
  std::string_view key;          // the key that answered
  std::string_view contentType;  // by the key's extension
  std::vector<std::uint8_t> bytes;
};

// Serving rule: one trailing "/" removed, percent escapes decoded, empty
// means index.html; then the path, path + ".html", path + "/index.html",
// and finally "index.html" itself. Fails only if the table has no page or
// an asset does not decompress.
Result<ServedAsset> serveAsset(const AssetTable& table, std::string_view requestPath);

std::string_view contentTypeFor(std::string_view key);

Result<std::vector<std::uint8_t>> brotliDecompress(const std::uint8_t* data, std::size_t size);

}  // namespace quelmo
