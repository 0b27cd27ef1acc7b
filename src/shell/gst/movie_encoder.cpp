/*
 * Encodes the page's RGB frames into a movie file through a GStreamer pipeline of appsrc,
 * videoconvert, the chosen encoder and muxer, and fdsink. availableMovieFormat picks the format by
 * checking which encoder and muxer exist, and startMovie builds and starts the pipeline, writing
 * into the part file's descriptor. The returned GstMovieSink then takes frames through push, each
 * stamped with its time, until finish sends end-of-stream, waits for the pipeline to drain and
 * renames the part file over its target. One mutex orders push and finish, and each returns an
 * error that the pipeline has posted on its bus.
 */
#include "movie_encoder.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <mutex>
#include <utility>
#include <vector>

#include "gtk/gobject_ptr.h"

namespace quelmo::gst {
namespace {

using gtk::adopt;
using gtk::GErrorPtr;
using gtk::GObjectPtr;
using gtk::UnrefWith;
using GstMessagePtr = std::unique_ptr<GstMessage, UnrefWith<gst_message_unref>>;
using GstCapsPtr = std::unique_ptr<GstCaps, UnrefWith<gst_caps_unref>>;
using Frame = std::vector<std::uint8_t>;

// The encoder holds a few frames at most: a push waits for room, so that
// the page's next frame is only drawn when the encoder has taken this one.
constexpr guint64 kQueuedFrames = 2;

// Initialised once, on first use; every later call returns the same answer.
bool gstreamerReady() {
  static const bool ready = gst_init_check(nullptr, nullptr, nullptr);
  return ready;
}

// Each name must have a registered element factory, so a missing plugin makes the whole group
// unusable.
bool hasElements(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    GObjectPtr<GstElementFactory> factory(gst_element_factory_find(name));
    if (!factory) return false;
  }
  return true;
}

std::string messageText(GstMessage* message) {
  GError* error = nullptr;
  gst_message_parse_error(message, &error, nullptr);
  const GErrorPtr owned(error);
  return owned ? owned->message : "the encoder failed";
}

class GstMovieSink final : public MovieSink {
 public:
  // Each frame lasts denominator/numerator seconds in nanoseconds, e.g. 30/1 fps gives 33,333,333
  // ns, so the third frame (frames_ = 2) has PTS 66,666,666.
  GstMovieSink(GObjectPtr<GstElement> pipeline, GObjectPtr<GstElement> source, PartFile file, const MovieSpec& spec)
      : pipeline_(std::move(pipeline)),
        source_(std::move(source)),
        bus_(adopt(gst_element_get_bus(pipeline_.get()))),
        file_(std::move(file)),
        spec_(spec),
        frameDuration_(gst_util_uint64_scale(GST_SECOND, frameRate(spec).denominator, frameRate(spec).numerator)) {}

  // The body runs before the members are destroyed, so the pipeline has stopped writing before
  // file_ releases its descriptor.
  ~GstMovieSink() override { gst_element_set_state(pipeline_.get(), GST_STATE_NULL); }

  // Returns the number of frames pushed so far; a frame of the wrong size or an earlier encoder
  // error refuses it before anything is queued.
  Result<std::size_t> push(Frame frame) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) return Failure{"the movie is already finished"};
    if (frame.size() != frameBytes(spec_)) {
      return Failure{"a frame of this movie is " + std::to_string(spec_.width) + " × " +
                     std::to_string(spec_.height) + " RGB pixels, rows padded to four bytes"};
    }
    if (auto failed = pendingError()) return Failure{*failed};
    const gsize size = frame.size();
    // The buffer's memory from here on, freed with it.
    auto owned = std::make_unique<Frame>(std::move(frame));
    guint8* pixels = owned->data();
    GstBuffer* buffer = gst_buffer_new_wrapped_full(GST_MEMORY_FLAG_READONLY, pixels, size, 0, size,
                                                    gtk::handOver(std::move(owned)), gtk::destroyHandedOver<Frame>);
    GST_BUFFER_PTS(buffer) = frames_ * frameDuration_;
    GST_BUFFER_DURATION(buffer) = frameDuration_;
    // appsrc blocks here while two frames' worth of bytes wait, so this call is what paces the
    // page.
    if (gst_app_src_push_buffer(GST_APP_SRC(source_.get()), buffer) != GST_FLOW_OK) {
      return Failure{pendingError().value_or("the encoder stopped")};
    }
    return ++frames_;
  }

  // finished_ is set before any check, so a failed finish cannot be retried and later pushes are
  // refused.
  Result<std::string> finish() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (finished_) return Failure{"the movie is already finished"};
    finished_ = true;
    if (frames_ == 0) return Failure{"a movie needs one frame at least"};
    gst_app_src_end_of_stream(GST_APP_SRC(source_.get()));
    // Waits without limit for whichever comes first: the muxer's end of stream or an error.
    const GstMessagePtr message(gst_bus_timed_pop_filtered(
        bus_.get(), GST_CLOCK_TIME_NONE, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    if (!message || GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR) {
      return Failure{message ? messageText(message.get()) : "the encoder stopped"};
    }
    // Stopping the pipeline before the rename makes fdsink stop writing into the file first.
    gst_element_set_state(pipeline_.get(), GST_STATE_NULL);
    auto renamed = file_.renameOver();
    if (!renamed.ok()) return Failure{renamed.error()};
    return file_.target();
  }

 private:
  // A non-blocking check for an error already posted on the bus.
  std::optional<std::string> pendingError() {
    const GstMessagePtr message(gst_bus_pop_filtered(bus_.get(), GST_MESSAGE_ERROR));
    if (!message) return std::nullopt;
    return messageText(message.get());
  }

  std::mutex mutex_;
  GObjectPtr<GstElement> pipeline_;
  GObjectPtr<GstElement> source_;
  GObjectPtr<GstBus> bus_;
  PartFile file_;
  MovieSpec spec_;
  GstClockTime frameDuration_;
  std::size_t frames_ = 0;
  bool finished_ = false;
};

GstCapsPtr frameCaps(const MovieSpec& spec) {
  const FrameRate rate = frameRate(spec);
  return GstCapsPtr(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "RGB", "width", G_TYPE_INT,
                                        spec.width, "height", G_TYPE_INT, spec.height, "framerate",
                                        GST_TYPE_FRACTION, rate.numerator, rate.denominator, nullptr));
}

}  // namespace

// MP4 with x264 is preferred; WebM with VP8 is offered only when the first pair is missing.
Result<MovieFormat> availableMovieFormat() {
  if (!gstreamerReady()) return Failure{"GStreamer could not start, so no movie can be made"};
  // 4:2:0 at the figure's resolution, which every player takes.
  if (hasElements({"x264enc", "mp4mux"})) {
    return MovieFormat{"mp4", "video/mp4", "x264enc speed-preset=veryfast pass=qual quantizer=20 ! mp4mux"};
  }
  if (hasElements({"vp8enc", "webmmux"})) {
    return MovieFormat{"webm", "video/webm", "vp8enc deadline=1 ! webmmux"};
  }
  return Failure{"this system has no video encoder for a movie (GStreamer's x264enc or vp8enc)"};
}

Result<std::shared_ptr<MovieSink>> startMovie(const MovieSpec& spec, const MovieFormat& format, PartFile file) {
  if (!gstreamerReady()) return Failure{"GStreamer could not start, so no movie can be made"};
  const std::string description = "appsrc name=frames ! videoconvert ! video/x-raw,format=I420 ! " +
                                  format.pipeline + " ! fdsink name=file";
  GError* error = nullptr;
  // gst_parse_launch can return a pipeline together with an error; ref_sink takes ownership first
  // so that such a pipeline is still released when the error is returned.
  GstElement* parsed = gst_parse_launch(description.c_str(), &error);
  const GErrorPtr parseError(error);
  if (!parsed) return Failure{parseError ? parseError->message : "the encoder could not be built"};
  auto pipeline = adopt(GST_ELEMENT(gst_object_ref_sink(parsed)));
  if (parseError) return Failure{parseError->message};
  auto source = adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "frames"));
  auto sink = adopt(gst_bin_get_by_name(GST_BIN(pipeline.get()), "file"));
  const GstCapsPtr caps = frameCaps(spec);
  // max-bytes of two frames bounds the queue, and block makes a push wait instead of dropping
  // frames.
  g_object_set(source.get(), "caps", caps.get(), "format", GST_FORMAT_TIME, "block", TRUE, "max-bytes",
               static_cast<guint64>(frameBytes(spec)) * kQueuedFrames, nullptr);
  g_object_set(sink.get(), "fd", file.fd(), nullptr);
  // On failure the file is dropped unrenamed, so the failed start leaves no movie behind.
  if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    return Failure{"the encoder could not start"};
  }
  return std::shared_ptr<MovieSink>(
      std::make_shared<GstMovieSink>(std::move(pipeline), std::move(source), std::move(file), spec));
}

}  // namespace quelmo::gst
