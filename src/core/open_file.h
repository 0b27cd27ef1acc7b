// A file handed to a reader in another process: the host opens it and checks
// it, the page's own process reads its bytes through the descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "file_descriptor.h"
#include "result.h"

namespace quelmo {

struct OpenFile {
  FileDescriptor fd;
  std::size_t length = 0;  // as reported when opened; the file may change after
};

// Opens `path` for reading without ever blocking, and refuses what is not a
// regular file: a folder with the text read_file gives for it, a FIFO,
// device or socket with the text for "not a regular file".
Result<OpenFile> openRegularFile(const std::string& path);

// Reads from `fd` until `into` holds `capacity` bytes or the file ends;
// gives the count read.
Result<std::size_t> readInto(int fd, std::uint8_t* into, std::size_t capacity);
// Reads on to the end of the file: what a file that grew after its length
// was taken holds beyond it.
Result<std::vector<std::uint8_t>> readRemainder(int fd);

}  // namespace quelmo
