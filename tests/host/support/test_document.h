// A small document table for tests, compressed as the build compresses the
// real one.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "assets.h"

namespace quelmo::testing {

std::vector<std::uint8_t> brotliCompress(const std::vector<std::uint8_t>& input);

class TestDocument {
 public:
  // (key, content) pairs, e.g. {"/index.html", "<!doctype html>..."}.
  explicit TestDocument(const std::vector<std::pair<std::string, std::string>>& files);
  const AssetTable& table() const { return *table_; }

 private:
  std::vector<std::string> keys_;
  std::vector<std::vector<std::uint8_t>> compressed_;
  std::unique_ptr<AssetTable> table_;
};

}  // namespace quelmo::testing
