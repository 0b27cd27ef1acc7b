// A movie of the night, made by the host from the frames the page draws: the
// page opens a movie (the host's save dialog says where it goes), hands its
// frames over one call at a time, as raw RGBA pixels, and finishes or
// cancels it. Frames travel as packed RGB, each row padded to four bytes as
// GStreamer lays such rows out: a quarter less to carry than RGBA. The page never names a path; the encoder behind `MovieSink`
// belongs to the platform shell.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"
#include "save_file.h"

namespace quelmo {

inline constexpr std::string_view kMovieOpenCommand = "movie_open";
inline constexpr std::string_view kMovieFrameCommand = "movie_frame";
inline constexpr std::string_view kMovieFinishCommand = "movie_finish";
inline constexpr std::string_view kMovieCancelCommand = "movie_cancel";
inline constexpr std::string_view kMovieDialogTitle = "Save the movie";
// A frame is one file's worth of pixels at most: a figure at a large
// screen's resolution (3840 × 2160 × 3 bytes) fits.
inline constexpr std::size_t kMaxMovieFrameBytes = kMaxSaveBytes;
inline constexpr int kMaxMovieSide = 8192;
// One playback step of the viewer at its slowest and fastest, with room.
inline constexpr int kMinFrameMilliseconds = 10;
inline constexpr int kMaxFrameMilliseconds = 60000;

bool isMovieCommand(std::string_view name);

struct MovieSpec {
  std::string baseName;  // the file's name without its extension, offered by the dialog
  int width = 0;         // even, as 4:2:0 video needs
  int height = 0;
  int frameMilliseconds = 0;  // how long each frame stays, as playback shows it
};

struct MovieCall {
  enum class Op { Open, Frame, Finish, Cancel };
  Op op = Op::Open;
  MovieSpec spec;                   // Open
  std::uint64_t movie = 0;          // Frame, Finish, Cancel: the open movie
  std::vector<std::uint8_t> frame;  // Frame: height rows of frameRowBytes, RGB pixels, top down
};

// movie_open {name, width, height, frameMilliseconds}; movie_frame {movie,
// data: base64}; movie_finish and movie_cancel {movie}. A record that names
// a `path` is refused. The record as the call was parsed: a frame's text is
// megabytes, read once.
Result<MovieCall> decodeMovieCall(std::string_view command, const nlohmann::json& args);

std::size_t frameRowBytes(const MovieSpec& spec);
std::size_t frameBytes(const MovieSpec& spec);

// The frame rate as a reduced fraction of frames per second.
struct FrameRate {
  int numerator;
  int denominator;
};
FrameRate frameRate(const MovieSpec& spec);

// One movie being written. Dropped unfinished, it leaves nothing behind.
class MovieSink {
 public:
  virtual ~MovieSink() = default;
  // Blocks while the encoder is behind, so that frames never pile up.
  virtual Result<std::size_t> push(std::vector<std::uint8_t> frame) = 0;
  // Ends the stream and puts the whole file where the dialog said: its path.
  virtual Result<std::string> finish() = 0;
};

// The movies open in one window, by number; the page holds only numbers.
class MovieSessions {
 public:
  std::uint64_t add(std::shared_ptr<MovieSink> sink);
  std::shared_ptr<MovieSink> find(std::uint64_t movie) const;
  // Removes the movie from the table: finished or cancelled, it is done.
  std::shared_ptr<MovieSink> take(std::uint64_t movie);
  // Drops every open movie, unfinished: a page loaded anew holds none.
  void clear() { open_.clear(); }

 private:
  std::map<std::uint64_t, std::shared_ptr<MovieSink>> open_;
  std::uint64_t next_ = 1;
};

}  // namespace quelmo
