// The embedded document: Brotli decoding, the serving rule and content types.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "assets.h"
#include "test_document.h"

namespace quelmo {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the characters of a string into a byte vector, so text literals can be compared directly
// with decompressed or served bytes.
Bytes toBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Any compression failure is recorded here as its own expectation, rather than showing up only
// later as a decode mismatch.
Bytes compress(const Bytes& input) {
  Bytes output = testing::brotliCompress(input);
  EXPECT_FALSE(output.empty());
  return output;
}

// On failure the decoder's error text goes into the test log, and an empty vector is returned
// instead of calling value() on a failed result. The caller's equality check then fails as well.
Bytes decompressOrEmpty(const Bytes& compressed) {
  auto result = brotliDecompress(compressed.data(), compressed.size());
  EXPECT_TRUE(result.ok()) << result.error();
  return result.ok() ? result.value() : Bytes{};
}

// A small document in which each asset's content tells which key answered.
std::string contentOf(const std::string& key) { return "content of " + key; }

// Each key maps to the text "content of <key>", so a served body shows which asset answered. For
// example, a request for "/" that is served from "/index.html" yields "content of /index.html".
testing::TestDocument documentOf(const std::vector<std::string>& keys) {
  std::vector<std::pair<std::string, std::string>> files;
  for (const auto& key : keys) files.emplace_back(key, contentOf(key));
  return testing::TestDocument(files);
}

// The inputs cover four shapes: empty input, short text, 300 KiB of seeded pseudo-random bytes
// that hardly compress, and 8 MiB of zeros. The zeros shrink to a few bytes, which forces the
// decoder's output to grow far past its input.
TEST(Brotli, RoundTripsDataOfEveryShape) {
  // A fixed seed keeps the noise identical on every run, so a failure reproduces exactly.
  std::mt19937 generator(3);
  Bytes noise(300 * 1024);
  for (auto& byte : noise) byte = static_cast<std::uint8_t>(generator());
  const std::vector<Bytes> inputs = {
      {},
      toBytes("<!DOCTYPE html><title>QUELMO Viewer</title>"),
      noise,
      Bytes(8 * 1024 * 1024, 0),  // compresses to a few bytes: the output must grow many times
  };
  for (const Bytes& input : inputs) {
    // The inputs differ by length, so the size is enough to tell in the log which one failed.
    SCOPED_TRACE(input.size());
    EXPECT_EQ(decompressOrEmpty(compress(input)), input);
  }
}

// Four streams must each be refused with non-empty error text: empty input, text that is not
// Brotli, a valid stream missing its last two bytes, and a complete stream followed by one extra
// zero byte, which must not be ignored.
TEST(Brotli, RejectsDamagedInput) {
  // The long run of repeated bytes gives a valid stream long enough that cutting two bytes still
  // leaves a partial stream.
  const Bytes valid = compress(toBytes(std::string(5000, 'q') + "uelmo"));
  Bytes truncated(valid.begin(), valid.end() - 2);
  Bytes trailing = valid;
  trailing.push_back(0);
  const std::vector<std::pair<std::string, Bytes>> cases = {
      {"empty", {}},
      {"garbage", toBytes("this is not a brotli stream at all")},
      {"truncated", truncated},
      {"trailing bytes", trailing},
  };
  for (const auto& [label, input] : cases) {
    SCOPED_TRACE(label);
    auto result = brotliDecompress(input.data(), input.size());
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error(), "");
  }
}

// Only the extension of the last path segment counts. "/static.js/data" has ".js" only in a folder
// name, so it is octet-stream, and so are "/README", which has no extension, and ".png", which is
// not among the mapped types.
TEST(ContentType, FollowsTheExtensionOfTheLastSegment) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/index.html", "text/html"},
      {"/static/css/viewer.css", "text/css"},
      {"/static/js/fits.js", "text/javascript"},
      {"/static/vendor/plotly.min.js", "text/javascript"},
      {"/images/logo.png", "application/octet-stream"},
      {"/README", "application/octet-stream"},
      {"/static.js/data", "application/octet-stream"},
  };
  for (const auto& [key, type] : cases) EXPECT_EQ(contentTypeFor(key), type) << key;
}

// A request path as received, the key expected to answer it, and the content type expected for
// that key.
struct ServingCase {
  std::string request;
  std::string servedKey;
  std::string contentType;
};

// The cases trace the rule. An empty path or "/" maps to "/index.html". A missing leading "/" is
// added and one trailing "/" is stripped. Percent escapes, "%2F" included, are decoded before
// lookup. "/about" finds "/about.html" and "/docs" finds "/docs/index.html". Anything unmatched or
// badly escaped falls back to "/index.html". For example, "/static/js/" becomes "/static/js",
// which has no ".html" or "/index.html" form, so it falls back.
TEST(ServingRule, AnswersEachRequestPathFromItsAsset) {
  const auto document = documentOf({"/index.html", "/static/css/viewer.css", "/static/js/fits.js", "/static/js/my viewer.js",
                         "/about.html", "/docs/index.html"});
  const std::vector<ServingCase> cases = {
      {"/", "/index.html", "text/html"},
      {"", "/index.html", "text/html"},
      {"/index.html", "/index.html", "text/html"},
      {"/static/css/viewer.css", "/static/css/viewer.css", "text/css"},
      {"/static/js/fits.js", "/static/js/fits.js", "text/javascript"},
      {"static/js/fits.js", "/static/js/fits.js", "text/javascript"},
      {"/static/js/fits.js/", "/static/js/fits.js", "text/javascript"},
      {"/static/js/fits.js//", "/index.html", "text/html"},  // only one "/" is removed
      {"/static/js/fits%2Ejs", "/static/js/fits.js", "text/javascript"},
      {"/static%2Fjs%2Ffits.js", "/static/js/fits.js", "text/javascript"},
      {"/static/js/my%20viewer.js", "/static/js/my viewer.js", "text/javascript"},
      {"/about", "/about.html", "text/html"},
      {"/docs", "/docs/index.html", "text/html"},
      {"/docs/", "/docs/index.html", "text/html"},
      {"/missing.png", "/index.html", "text/html"},
      {"/static/js/", "/index.html", "text/html"},
      {"/bad%zzescape", "/index.html", "text/html"},
      {"/%", "/index.html", "text/html"},
      {"//", "/index.html", "text/html"},
  };
  for (const ServingCase& c : cases) {
    SCOPED_TRACE("request \"" + c.request + "\"");
    auto served = serveAsset(document.table(), c.request);
    ASSERT_TRUE(served.ok()) << served.error();
    EXPECT_EQ(served.value().key, c.servedKey);
    EXPECT_EQ(served.value().contentType, c.contentType);
    // Checking the body as well confirms that the bytes served are the decompressed content of the
    // served key, not just its name.
    EXPECT_EQ(served.value().bytes, toBytes(contentOf(c.servedKey)));
  }
}

// The fallback needs "/index.html": without it, an unknown path fails, while an exact match for an
// existing key is still served.
TEST(ServingRule, FailsWhenThePageIsMissing) {
  const auto document = documentOf({"/static/js/fits.js"});
  EXPECT_FALSE(serveAsset(document.table(), "/unknown").ok());
  EXPECT_TRUE(serveAsset(document.table(), "/static/js/fits.js").ok());
}

TEST(ServingRule, FailsOnAnAssetThatDoesNotDecompress) {
  const Bytes damaged = toBytes("not brotli");
  // The table is built by hand from an uncompressed key, data pointer and size, so the only way
  // serving can fail is in decompression.
  AssetTable table({{"/index.html", damaged.data(), damaged.size()}});
  auto served = serveAsset(table, "/");
  ASSERT_FALSE(served.ok());
  // The error text must name the key whose asset failed to decompress.
  EXPECT_NE(served.error().find("/index.html"), std::string::npos) << served.error();
}

// The built-in table must hold exactly these ten keys, each must decompress to non-empty bytes,
// and "/" must be served as HTML from "/index.html".
TEST(EmbeddedDocument, HoldsTheTenAssetsAndEachDecompresses) {
  const std::vector<std::string> keys = {
      "/index.html",           "/static/css/viewer.css",  "/static/js/fits.js",     "/static/js/slit.js",
      "/static/js/dataset.js", "/static/js/time-field.js", "/static/js/overview.js", "/static/js/export.js",
      "/static/js/viewer.js",  "/static/vendor/plotly.min.js",
  };
  const AssetTable& table = embeddedAssets();
  // Equal counts, together with each listed key being found, mean the table holds no asset beyond
  // these ten.
  EXPECT_EQ(table.assets().size(), keys.size());
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    const EmbeddedAsset* asset = table.find(key);
    ASSERT_NE(asset, nullptr);
    EXPECT_FALSE(decompressOrEmpty(Bytes(asset->compressed, asset->compressed + asset->compressedSize)).empty());
  }
  auto page = serveAsset(table, "/");
  ASSERT_TRUE(page.ok()) << page.error();
  EXPECT_EQ(page.value().key, "/index.html");
  EXPECT_EQ(page.value().contentType, "text/html");
}

}  // namespace
}  // namespace quelmo
