/*
 * Builds read_files' single answer for one folder that ListedFolders has recorded. For each name,
 * readMember checks the name, opens the member and either marks it apart or has appendMember copy
 * it in at an aligned offset, adding one manifest record. appendManifest then puts the JSON and
 * its length at the end. Member failures live in the manifest, so once the folder is listed the
 * call itself succeeds.
 */
#include "batched_read.h"

#include <cerrno>
#include <new>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "commands.h"
#include "open_file.h"

namespace quelmo {

namespace {

using nlohmann::json;

constexpr std::string_view kNotListed = "refused: read_files reads only a folder that read_dir has listed";

// Keeps each name a single piece under the folder: no separator, no NUL, neither the folder itself
// nor its parent.
bool isMemberName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

void padToAlignment(std::vector<std::uint8_t>& bytes) {
  // Rounds up to a multiple of 8 with zero bytes: 13 becomes 16, while 16 and 0 stay.
  bytes.resize((bytes.size() + kBatchAlignment - 1) / kBatchAlignment * kBatchAlignment);
}

// Reads one opened member onto the end of `bytes`; its record, or its failure.
json appendMember(const OpenFile& file, std::vector<std::uint8_t>& bytes) {
  const std::size_t offset = bytes.size();
  try {
    bytes.resize(offset + file.length);
    auto parts = readWhole(file.fd.get(), bytes.data() + offset, file.length);
    if (!parts.ok()) {
      // Each failure path cuts the buffer back to offset, leaving earlier members as they were.
      bytes.resize(offset);
      return {{"failure", parts.error()}};
    }
    // head is what landed in the reserved space; rest is what the file held beyond its length at
    // open.
    bytes.resize(offset + parts.value().head);
    bytes.insert(bytes.end(), parts.value().rest.begin(), parts.value().rest.end());
  } catch (const std::bad_alloc&) {
    bytes.resize(offset);
    return {{"failure", "out of memory"}};
  } catch (const std::length_error&) {
    bytes.resize(offset);
    return {{"failure", "out of memory"}};
  }
  const std::size_t length = bytes.size() - offset;
  padToAlignment(bytes);
  return {{"offset", offset}, {"length", length}};
}

json readMember(const std::string& folder, const std::string& name, std::vector<std::uint8_t>& bytes) {
  if (!isMemberName(name)) return {{"failure", osErrorText(EINVAL)}};
  auto file = openRegularFile(memberPath(folder, name));
  if (!file.ok()) return {{"failure", file.error()}};
  // Compared with the length reported at open. With 60 MiB held, a 5 MiB member is apart, but a
  // later 1 MiB one is still read.
  if (bytes.size() + file.value().length > kMaxBatchBytes) return {{"apart", true}};
  return appendMember(file.value(), bytes);
}

void appendManifest(const json& manifest, std::vector<std::uint8_t>& bytes) {
  // Failure texts come from the system; a stray invalid byte becomes U+FFFD.
  const std::string text = manifest.dump(-1, ' ', false, json::error_handler_t::replace);
  bytes.insert(bytes.end(), text.begin(), text.end());
  // A 258-byte manifest ends the answer with bytes 02 01 00 00.
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(text.size() >> shift));
}

}  // namespace

void ListedFolders::add(const std::string& folder) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // Stored exactly as given, so "/a/b" and "/a/b/" are different folders here.
  folders_.insert(folder);
}

bool ListedFolders::has(const std::string& folder) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return folders_.count(folder) > 0;
}

Result<std::vector<std::uint8_t>> readFiles(const std::string& folder, const std::vector<std::string>& names,
                                            const ListedFolders& listed) {
  if (!listed.has(folder)) return Failure{std::string(kNotListed)};
  std::vector<std::uint8_t> bytes;
  json manifest = json::array();
  for (const std::string& name : names) manifest.push_back(readMember(folder, name, bytes));
  appendManifest(manifest, bytes);
  return bytes;
}

}  // namespace quelmo
