// The movie's encoder: a GStreamer pipeline that takes the page's RGB
// frames and writes a video file, MP4 with H.264 where this system has an
// H.264 encoder, else WebM with VP8.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "movie_export.h"
#include "result.h"
#include "save_file.h"

namespace quelmo::gst {

struct MovieFormat {
  std::string extension;  // "mp4" or "webm"
  std::string mimeType;
  std::string pipeline;   // from the converted frames to the muxer
};

// The format this system can write now, or why none.
Result<MovieFormat> availableMovieFormat();

// Starts encoding into `file`, which becomes the chosen file only when the
// movie is finished; dropped before, the movie leaves nothing.
Result<std::shared_ptr<MovieSink>> startMovie(const MovieSpec& spec, const MovieFormat& format, PartFile file);

}  // namespace quelmo::gst
