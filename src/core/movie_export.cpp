/*
 * Decodes the page's movie calls and keeps the open movies by number. decodeMovieCall refuses a
 * record naming a path, then reads either an open's spec, through decodeSpec and intIn, or a movie
 * number and, for a frame, its base64 pixels. The size and rate helpers describe the frames an
 * encoder receives. MovieSessions lends a sink through find and gives it up through take.
 */
#include "movie_export.h"

#include <nlohmann/json.hpp>
#include <numeric>

namespace quelmo {
namespace {

using nlohmann::json;

// Fails on a missing key or on any value that is not a JSON integer; the range is checked on the
// 64-bit value before narrowing, so an out-of-range number never wraps into an int.
bool intIn(const json& args, const char* key, int low, int high, int& out) {
  const auto found = args.find(key);
  if (found == args.end() || !found->is_number_integer()) return false;
  const auto value = found->get<std::int64_t>();
  if (value < low || value > high) return false;
  out = static_cast<int>(value);
  return true;
}

Result<MovieSpec> decodeSpec(const json& args) {
  const auto name = args.find("name");
  if (name == args.end() || !name->is_string()) return Failure{"a movie needs a text name"};
  MovieSpec spec;
  // The dialog offers a plain name; the host adds the extension of its format.
  spec.baseName = plainFileName(name->get<std::string>());
  if (!intIn(args, "width", 2, kMaxMovieSide, spec.width) || !intIn(args, "height", 2, kMaxMovieSide, spec.height) ||
      spec.width % 2 != 0 || spec.height % 2 != 0) {
    return Failure{"a movie's width and height are even numbers from 2 to " + std::to_string(kMaxMovieSide)};
  }
  // The text gives the limit in whole MiB by shifting away twenty bits.
  if (frameBytes(spec) > kMaxMovieFrameBytes) {
    return Failure{"a movie's frame is too large (the limit is " + std::to_string(kMaxMovieFrameBytes >> 20) + " MiB)"};
  }
  if (!intIn(args, "frameMilliseconds", kMinFrameMilliseconds, kMaxFrameMilliseconds, spec.frameMilliseconds)) {
    return Failure{"a movie's frame lasts from " + std::to_string(kMinFrameMilliseconds) + " to " +
                   std::to_string(kMaxFrameMilliseconds) + " ms"};
  }
  return spec;
}

Result<std::uint64_t> decodeMovieNumber(const json& args) {
  const auto movie = args.find("movie");
  // nlohmann::json stores a non-negative integer literal as unsigned, so a negative number, a
  // float or text fails here.
  if (movie == args.end() || !movie->is_number_unsigned()) return Failure{"the call names no open movie"};
  return movie->get<std::uint64_t>();
}

}  // namespace

bool isMovieCommand(std::string_view name) {
  return name == kMovieOpenCommand || name == kMovieFrameCommand || name == kMovieFinishCommand ||
         name == kMovieCancelCommand;
}

Result<MovieCall> decodeMovieCall(std::string_view command, const json& args) {
  if (!args.is_object()) return Failure{"a movie call needs a record"};
  // Tested before the command is looked at, so a path in any of the four calls is refused.
  if (args.contains("path")) return Failure{std::string(kPathRefusedText)};
  MovieCall call;
  if (command == kMovieOpenCommand) {
    auto spec = decodeSpec(args);
    if (!spec.ok()) return Failure{spec.error()};
    call.spec = std::move(spec.value());
    return call;
  }
  auto movie = decodeMovieNumber(args);
  if (!movie.ok()) return Failure{movie.error()};
  call.movie = movie.value();
  if (command == kMovieFinishCommand) call.op = MovieCall::Op::Finish;
  else if (command == kMovieCancelCommand) call.op = MovieCall::Op::Cancel;
  else if (command != kMovieFrameCommand) return Failure{"not a movie call: " + std::string(command)};
  else {
    call.op = MovieCall::Op::Frame;
    const auto data = args.find("data");
    if (data == args.end() || !data->is_string()) return Failure{"a frame needs its pixels as base64 text"};
    auto frame = decodeBase64(data->get_ref<const std::string&>());
    if (!frame.ok()) return Failure{frame.error()};
    call.frame = std::move(frame.value());
  }
  return call;
}

std::size_t frameRowBytes(const MovieSpec& spec) {
  // Rounds three bytes a pixel up to a multiple of four: width 10 gives 30, and 30 + 3 = 33 with
  // its low two bits cleared is 32.
  return (static_cast<std::size_t>(spec.width) * 3 + 3) & ~std::size_t{3};
}

std::size_t frameBytes(const MovieSpec& spec) {
  return frameRowBytes(spec) * static_cast<std::size_t>(spec.height);
}

FrameRate frameRate(const MovieSpec& spec) {
  // Frames per second are 1000 / frameMilliseconds, reduced: 40 ms has gcd 40 and gives 25/1; 30
  // ms has gcd 10 and gives 100/3.
  const int divisor = std::gcd(1000, spec.frameMilliseconds);
  return {1000 / divisor, spec.frameMilliseconds / divisor};
}

std::uint64_t MovieSessions::add(std::shared_ptr<MovieSink> sink) {
  // Numbers start at 1, and clear does not reset next_, so one table does not hand out the same
  // number twice.
  const std::uint64_t movie = next_++;
  open_.emplace(movie, std::move(sink));
  return movie;
}

std::shared_ptr<MovieSink> MovieSessions::find(std::uint64_t movie) const {
  const auto found = open_.find(movie);
  return found == open_.end() ? nullptr : found->second;
}

std::shared_ptr<MovieSink> MovieSessions::take(std::uint64_t movie) {
  const auto found = open_.find(movie);
  if (found == open_.end()) return nullptr;
  auto sink = std::move(found->second);
  open_.erase(found);
  return sink;
}

}  // namespace quelmo
