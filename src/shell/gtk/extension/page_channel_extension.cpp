// The page channel's end in the page's own process (a WebKitGTK web
// extension). On the document's main frame only, it places a function that
// sends a bridge call to the view as a message and gives a promise of the
// answer. A file arrives as an open descriptor that the host opened and
// checked; its bytes are read straight into memory that JavaScriptCore
// allocated on this thread (memory from elsewhere cannot back a JavaScript
// buffer): here when the system holds them in memory already, else on a
// worker thread, so the page's thread never waits on the disk.
#include <gio/gunixfdlist.h>
#include <webkit2/webkit-web-extension.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "document_origin.h"
#include "gobject_ptr.h"
#include "open_file.h"
#include "page_channel.h"
#include "router.h"
#include "worker_task.h"

namespace quelmo::channel {
namespace {

using gtk::adopt;
using gtk::GObjectPtr;

WebKitWebExtension* theExtension = nullptr;  // one per web process, never unloaded

// The page's promise of one call.
struct Settlers {
  GObjectPtr<JSCValue> resolve;
  GObjectPtr<JSCValue> reject;
};

JSCContext* contextOf(const Settlers& settlers) { return jsc_value_get_context(settlers.resolve.get()); }

void settle(JSCValue* settler, JSCValue* value) {
  adopt(jsc_value_function_call(settler, JSC_TYPE_VALUE, value, G_TYPE_NONE));
}

void resolveWith(const Settlers& settlers, JSCValue* value) { settle(settlers.resolve.get(), value); }

// The promise rejects with the text itself, as it does over the scheme.
void rejectWith(const Settlers& settlers, const std::string& text) {
  auto reason = adopt(jsc_value_new_string(contextOf(settlers), text.c_str()));
  settle(settlers.reject.get(), reason.get());
}

// A Uint8Array of `length` bytes; null when JavaScriptCore cannot allocate it.
GObjectPtr<JSCValue> newByteArray(JSCContext* context, std::size_t length) {
  GObjectPtr<JSCValue> array(jsc_value_new_typed_array(context, JSC_TYPED_ARRAY_UINT8, length));
  if (!array || jsc_context_get_exception(context) != nullptr) {
    jsc_context_clear_exception(context);
    return nullptr;
  }
  return array;
}

std::uint8_t* bytesOf(JSCValue* array) {
  return static_cast<std::uint8_t*>(jsc_value_typed_array_get_data(array, nullptr));
}

// ---- Reading a handed-over file ----

// A file held in memory by the system is copied on the page's thread up to
// this size (a few milliseconds); a larger one is copied on a worker too.
constexpr std::size_t kMaxInlineRead = std::size_t{8} << 20;

struct FileRead {
  Settlers settlers;
  GObjectPtr<JSCValue> array;  // sized to the length the host reported
  std::size_t capacity = 0;
};

// A file that shrank or grew since its length was taken: the whole of what
// was read, in an array of its own length.
GObjectPtr<JSCValue> resized(const FileRead& read, const ReadParts& bytes) {
  auto array = newByteArray(contextOf(read.settlers), bytes.head + bytes.rest.size());
  if (!array) return nullptr;
  std::uint8_t* target = bytesOf(array.get());
  if (bytes.head > 0) std::memcpy(target, bytesOf(read.array.get()), bytes.head);
  if (!bytes.rest.empty()) std::memcpy(target + bytes.head, bytes.rest.data(), bytes.rest.size());
  return array;
}

void finishRead(const FileRead& read, const Result<ReadParts>& bytes) {
  if (!bytes.ok()) return rejectWith(read.settlers, bytes.error());
  const bool exact = bytes.value().head == read.capacity && bytes.value().rest.empty();
  auto array = exact ? gtk::retain(read.array.get()) : resized(read, bytes.value());
  if (!array) return rejectWith(read.settlers, "out of memory");
  auto buffer = adopt(jsc_value_typed_array_get_buffer(array.get()));
  resolveWith(read.settlers, buffer.get());
}

void startRead(Settlers settlers, FileDescriptor fd, std::size_t length) {
  auto array = newByteArray(contextOf(settlers), length);
  if (!array) return rejectWith(settlers, "out of memory");
  auto read = std::make_shared<FileRead>(FileRead{std::move(settlers), std::move(array), length});
  std::uint8_t* into = bytesOf(read->array.get());
  if (length <= kMaxInlineRead) {
    if (auto cached = readWholeIfCached(fd.get(), into, length)) return finishRead(*read, *cached);
  }
  auto file = std::make_shared<FileDescriptor>(std::move(fd));
  gtk::runOnWorker<Result<ReadParts>>(
      // On the worker: touches only the array's memory, never JavaScript.
      [file, into, length] { return readWhole(file->get(), into, length); },
      [read](Result<ReadParts> bytes) { finishRead(*read, bytes); });
}

// ---- Answers from the view ----

Result<FileDescriptor> receivedDescriptor(WebKitUserMessage* reply) {
  GUnixFDList* descriptors = webkit_user_message_get_fd_list(reply);
  if (descriptors == nullptr || g_unix_fd_list_get_length(descriptors) != 1) {
    return Failure{std::string(kRefusedCallText)};
  }
  GError* rawError = nullptr;
  FileDescriptor fd(g_unix_fd_list_get(descriptors, 0, &rawError));
  if (!fd.valid()) {
    const gtk::GErrorPtr error(rawError);
    return Failure{error->message};
  }
  return fd;
}

void settleFromReply(Settlers settlers, WebKitUserMessage* reply) {
  GVariant* parameters = webkit_user_message_get_parameters(reply);
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE(kReplyFormat))) {
    return rejectWith(settlers, std::string(kRefusedCallText));
  }
  guchar kind = 0;
  const char* text = nullptr;
  guint64 length = 0;
  g_variant_get(parameters, "(y&st)", &kind, &text, &length);
  if (kind == kJson) {
    auto value = adopt(jsc_value_new_from_json(contextOf(settlers), text));
    return resolveWith(settlers, value.get());
  }
  if (kind != kFile) return rejectWith(settlers, kind == kFailure ? text : kRefusedCallText.data());
  auto fd = receivedDescriptor(reply);
  if (!fd.ok()) return rejectWith(settlers, fd.error());
  startRead(std::move(settlers), std::move(fd.value()), static_cast<std::size_t>(length));
}

// The view answers only its own page while it shows the document; a call it
// does not take (another view, a closed one) fails as refused.
void onReply(GObject* page, GAsyncResult* result, gpointer settlersPointer) {
  auto settlers = gtk::takeBack<Settlers>(settlersPointer);
  GError* rawError = nullptr;
  WebKitUserMessage* reply =
      webkit_web_page_send_message_to_view_finish(WEBKIT_WEB_PAGE(page), result, &rawError);
  if (reply == nullptr) {
    const gtk::GErrorPtr error(rawError);
    return rejectWith(*settlers, std::string(kRefusedCallText));
  }
  auto owned = adopt(reply);
  settleFromReply(std::move(*settlers), reply);
}

// ---- The function on the page ----

void keepSettlers(JSCValue* resolve, JSCValue* reject, gpointer settlersPointer) {
  auto* settlers = static_cast<Settlers*>(settlersPointer);
  settlers->resolve.reset(static_cast<JSCValue*>(g_object_ref(resolve)));
  settlers->reject.reset(static_cast<JSCValue*>(g_object_ref(reject)));
}

JSCValue* sendCall(const char* endpoint, const char* body, gpointer pageIdPointer) {
  auto settlers = std::make_unique<Settlers>();
  JSCValue* promise = jsc_value_new_promise(jsc_context_get_current(), keepSettlers, settlers.get());
  const guint64 pageId = *static_cast<const guint64*>(pageIdPointer);
  WebKitWebPage* page = webkit_web_extension_get_page(theExtension, pageId);
  if (page == nullptr) {
    rejectWith(*settlers, std::string(kRefusedCallText));
    return promise;
  }
  WebKitUserMessage* message =
      webkit_user_message_new(kCallMessage, g_variant_new(kCallFormat, endpoint, body));
  webkit_web_page_send_message_to_view(page, message, nullptr, onReply,
                                       gtk::handOver(std::move(settlers)));
  return promise;
}

void offerChannel(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  const char* uri = webkit_frame_get_uri(frame);
  if (!webkit_frame_is_main_frame(frame) || uri == nullptr || !isDocumentUri(uri)) return;
  auto context = adopt(webkit_frame_get_js_context_for_script_world(frame, world));
  auto pageId = std::make_unique<guint64>(webkit_web_page_get_id(page));
  auto function = adopt(jsc_value_new_function(
      context.get(), kFunctionName, G_CALLBACK(sendCall), gtk::handOver(std::move(pageId)),
      gtk::destroyHandedOver<guint64>, JSC_TYPE_VALUE, 2, G_TYPE_STRING, G_TYPE_STRING));
  auto global = adopt(jsc_context_get_global_object(context.get()));
  // Configurable, so that the bridge script can take it off the global object.
  jsc_value_object_define_property_data(global.get(), kFunctionName,
                                        JSC_VALUE_PROPERTY_CONFIGURABLE, function.get());
}

}  // namespace
}  // namespace quelmo::channel

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize(WebKitWebExtension* extension) {
  quelmo::channel::theExtension = extension;
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared",
                   G_CALLBACK(quelmo::channel::offerChannel), nullptr);
}
