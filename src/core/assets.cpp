/*
 * Turns a request path into one of the table's compressed assets and decompresses it for serving.
 * serveAsset makes the path a key, and lookUpWithFallbacks tries that key with ".html" and
 * "/index.html" endings before falling back to the page. brotliDecompress then expands the chosen
 * entry through a streaming decoder whose buffer grows until the stream ends. The served key and
 * content type are views, onto the entry's key and onto string literals.
 */
#include "assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>

namespace quelmo {

AssetTable::AssetTable(std::vector<EmbeddedAsset> assets) : assets_(std::move(assets)) {}

// Linear scan, where duplicate keys resolve to the first entry. The pointer points into assets_,
// which nothing shown changes after construction.
const EmbeddedAsset* AssetTable::find(std::string_view key) const {
  auto match = std::find_if(assets_.begin(), assets_.end(),
                            [key](const EmbeddedAsset& asset) { return asset.key == key; });
  return match == assets_.end() ? nullptr : &*match;
}

namespace {

constexpr std::string_view kPageKey = "/index.html";

int hexValue(char digit) {
  if (digit >= '0' && digit <= '9') return digit - '0';
  if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
  if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
  return -1;
}

// A "%" not followed by two hex digits is kept as it is, like browsers do.
std::string decodePercentEscapes(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must lie inside the text. "%4" at the end or "%zz" anywhere is copied as is,
    // while "%20" becomes one byte of value 32.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hexValue(text[i + 1]);
      int low = hexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    decoded.push_back(text[i]);
  }
  return decoded;
}

// The request path as a table key: "/" and "" name the page.
std::string normalizedKey(std::string_view requestPath) {
  // One trailing slash is dropped before decoding, so "/docs/" gives "/docs" and an escaped "%2F"
  // at the end stays. "/" becomes empty here and so names the page.
  if (!requestPath.empty() && requestPath.back() == '/') requestPath.remove_suffix(1);
  std::string path = decodePercentEscapes(requestPath);
  if (path.empty()) return std::string(kPageKey);
  // One leading slash is dropped and one put back, so "a.css" and "/a.css" both become "/a.css".
  if (path.front() == '/') path.erase(0, 1);
  return "/" + path;
}

const EmbeddedAsset* lookUpWithFallbacks(const AssetTable& table, const std::string& key) {
  // For "/about" the keys tried are "/about", "/about.html", "/about/index.html", then
  // "/index.html". The result is nullptr only when the page itself is missing.
  for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
    if (const EmbeddedAsset* asset = table.find(candidate)) return asset;
  }
  return table.find(kPageKey);
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};
using DecoderPtr = std::unique_ptr<BrotliDecoderState, DecoderDeleter>;

Failure brotliFailure(std::string_view reason) {
  return Failure{"cannot decompress: " + std::string(reason)};
}

// Runs the streaming decoder, doubling the output whenever it fills up.
Result<std::vector<std::uint8_t>> decodeStream(BrotliDecoderState* decoder, const std::uint8_t* data,
                                               std::size_t size) {
  // Starts at four times the input or 4096 bytes, whichever is larger: 100 input bytes get 4096,
  // and 10,000 get 40,000.
  std::vector<std::uint8_t> output(std::max<std::size_t>(4 * size, 4096));
  std::size_t availableIn = size;
  const std::uint8_t* nextIn = data;
  std::size_t written = 0;
  for (;;) {
    std::size_t availableOut = output.size() - written;
    // Recomputed on every pass because the resize below may move the buffer.
    std::uint8_t* nextOut = output.data() + written;
    BrotliDecoderResult state =
        BrotliDecoderDecompressStream(decoder, &availableIn, &nextIn, &availableOut, &nextOut, nullptr);
    // availableOut began as output.size() - written and shrank by the bytes produced, so this is
    // the new total.
    written = output.size() - availableOut;
    switch (state) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (availableIn != 0) return brotliFailure("unexpected data after the end of the stream");
        output.resize(written);
        return output;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        output.resize(output.size() * 2);
        break;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        return brotliFailure("the stream is truncated");
      case BROTLI_DECODER_RESULT_ERROR:
        return brotliFailure(BrotliDecoderErrorString(BrotliDecoderGetErrorCode(decoder)));
    }
  }
}

}  // namespace

std::string_view contentTypeFor(std::string_view key) {
  // With no '/', rfind gives npos and npos + 1 wraps to 0, so the whole key is the name.
  // "/static/js/fits.js" gives "fits.js"; matching is case-sensitive, so ".HTML" falls to
  // octet-stream.
  std::string_view name = key.substr(key.rfind('/') + 1);
  if (endsWith(name, ".html")) return "text/html";
  if (endsWith(name, ".css")) return "text/css";
  if (endsWith(name, ".js")) return "text/javascript";
  return "application/octet-stream";
}

Result<std::vector<std::uint8_t>> brotliDecompress(const std::uint8_t* data, std::size_t size) {
  try {
    // DecoderPtr destroys the decoder on every return and on the caught exceptions. length_error
    // comes from a buffer asked to grow past max_size.
    DecoderPtr decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
    if (!decoder) return Failure{"out of memory"};
    return decodeStream(decoder.get(), data, size);
  } catch (const std::bad_alloc&) {
    return Failure{"out of memory"};
  } catch (const std::length_error&) {
    return Failure{"out of memory"};
  }
}

Result<ServedAsset> serveAsset(const AssetTable& table, std::string_view requestPath) {
  const EmbeddedAsset* asset = lookUpWithFallbacks(table, normalizedKey(requestPath));
  if (!asset) return Failure{"the embedded document has no " + std::string(kPageKey)};
  auto bytes = brotliDecompress(asset->compressed, asset->compressedSize);
  // The key named is the one that answered, which may be a fallback.
  if (!bytes.ok()) return Failure{std::string(asset->key) + ": " + bytes.error()};
  return ServedAsset{asset->key, contentTypeFor(asset->key), std::move(bytes.value())};
}

}  // namespace quelmo
