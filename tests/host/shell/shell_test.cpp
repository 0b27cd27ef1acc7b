// The real window and web view with the embedded document, driven through
// the page as the document itself calls the host. The bridge's tests run
// once over each way that calls travel: through the page's own process
// (the web extension's channel) and over the private scheme alone.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>

#include "chooser_seam.h"
#include "gtk/gobject_ptr.h"
#include "identity.h"
#include "page_driver.h"
#include "router.h"
#include "temp_folder.h"
#include "test_document.h"

namespace quelmo::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

ChooserSeam chooser;

gtk::WindowOptions seamedOptions(std::string extensionFolder = {}) {
  gtk::WindowOptions options = chooser.options();
  options.pageExtensionFolder = std::move(extensionFolder);
  return options;
}

std::string quoted(const std::string& text) { return json(text).dump(); }

// Counts the emissions of a web view signal on every view, before any handler runs.
class EmissionCounter {
 public:
  explicit EmissionCounter(const char* signal)
      : signal_(g_signal_lookup(signal, WEBKIT_TYPE_WEB_VIEW)),
        hook_(g_signal_add_emission_hook(signal_, 0, countOne, &count_, nullptr)) {}
  ~EmissionCounter() { g_signal_remove_emission_hook(signal_, hook_); }
  int count() const { return count_; }

 private:
  static gboolean countOne(GSignalInvocationHint*, guint, const GValue*, gpointer count) {
    ++*static_cast<int*>(count);
    return TRUE;
  }
  guint signal_;
  int count_ = 0;
  gulong hook_;
};

struct Transport {
  std::string name;
  std::string extensionFolder;  // empty: no extension, the scheme alone
  bool throughChannel() const { return !extensionFolder.empty(); }
};
const Transport kPageChannel{"PageChannel", QUELMO_PAGE_EXTENSION_DIR};
const Transport kSchemeAlone{"Scheme", ""};

// One window for each transport, opened on a suite's first test that needs
// it and closed at the suite's end.
class PageTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
  static void TearDownTestSuite() { pages_.clear(); }
  void SetUp() override { chooser.reset(); }

  void openPage(const Transport& transport) {
    auto& page = pages_[transport.name];
    if (!page) {
      auto opened = PageDriver::open(seamedOptions(transport.extensionFolder));
      ASSERT_TRUE(opened.ok()) << opened.error();
      page = std::make_unique<PageDriver>(std::move(opened.value()));
    }
    page_ = page.get();
  }

  json value(const std::string& body) { return valueIn(page_->view(), body); }
  static json valueIn(WebKitWebView* view, const std::string& body) {
    const ScriptOutcome outcome = runInPage(view, body);
    EXPECT_TRUE(outcome.ok) << body << "\n" << outcome.error;
    return outcome.ok ? json::parse(outcome.json) : json();
  }
  // The rejection of a promise, as the page receives it.
  json rejection(const std::string& call) {
    return value("try { await " + call + "; return {resolved: true}; }"
                 " catch (reason) { return {type: typeof reason, text: String(reason)}; }");
  }

  PageDriver* page_ = nullptr;
  static std::map<std::string, std::unique_ptr<PageDriver>> pages_;
};
std::map<std::string, std::unique_ptr<PageDriver>> PageTest::pages_;

// The document as the program shows it: with the page channel.
class RealDocument : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    openPage(kPageChannel);
  }
};

// The bridge, over each transport.
class Bridge : public PageTest, public ::testing::WithParamInterface<Transport> {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    openPage(GetParam());
  }
};
INSTANTIATE_TEST_SUITE_P(Transports, Bridge, ::testing::Values(kPageChannel, kSchemeAlone),
                         [](const auto& transport) { return transport.param.name; });

TEST_F(RealDocument, ShowsTheViewerPageInTheMainWindow) {
  EXPECT_EQ(value("return document.title"), "QUELMO Viewer");
  EXPECT_EQ(value("return location.href"), "quelmo://app/index.html");
  EXPECT_EQ(value("return typeof Plotly.newPlot"), "function");
  EXPECT_EQ(std::string(gtk_window_get_title(page_->window())), "QUELMO Viewer");
  int width = 0, height = 0;
  gtk_window_get_size(page_->window(), &width, &height);
  EXPECT_EQ(width, 1440);
  EXPECT_EQ(height, 900);
}

// The plotting library carries what the page draws with: a WebGL line
// trace, layout shapes and annotations, updates, and the mode bar.
TEST_F(RealDocument, PlotsAsThePageDoes) {
  const json answer = value(R"(
    const plot = document.createElement('div');
    plot.style.cssText = 'width: 600px; height: 300px';
    document.body.append(plot);
    const x = Array.from({length: 4000}, (_, i) => 4000 + i);
    const y = x.map((w) => Math.sin(w / 50));
    await Plotly.newPlot(plot, [{type: 'scattergl', mode: 'lines', x, y}], {
      shapes: [{type: 'line', x0: 5577, x1: 5577, y0: 0, y1: 1, yref: 'paper'}],
      annotations: [{x: 5577, y: 1, yref: 'paper', text: 'O I 5577', showarrow: false}],
    }, {displayModeBar: true});
    await Plotly.react(plot, [{type: 'scattergl', mode: 'lines', x, y: y.map((v) => 2 * v)}], plot.layout);
    await Plotly.relayout(plot, {'yaxis.range': [0, 65]});
    const drawn = {
      trace: plot._fullData[0].type,
      webgl: plot.querySelector('canvas.gl-canvas-context') !== null,
      shapes: plot.querySelectorAll('.shapelayer path').length,
      annotation: plot.querySelector('.annotation-text').textContent,
      range: plot._fullLayout.yaxis.range,
      modeBar: plot.querySelectorAll('.modebar-btn').length > 0,
    };
    Plotly.purge(plot);
    plot.remove();
    return drawn;)");
  EXPECT_EQ(answer, (json{{"trace", "scattergl"}, {"webgl", true}, {"shapes", 1},
                          {"annotation", "O I 5577"}, {"range", {0, 65}}, {"modeBar", true}}));
}

TEST_F(RealDocument, ServesThePageForTheRootAndForUnknownPaths) {
  const json page = value("const r = await fetch('/index.html'); return await r.text()");
  for (const char* path : {"/", "/no/such/asset", "/static/js/missing.js"}) {
    const json answer = value(std::string("const r = await fetch(") + quoted(path) +
                              "); return {type: r.headers.get('Content-Type'), body: await r.text()}");
    EXPECT_EQ(answer["type"], "text/html") << path;
    EXPECT_EQ(answer["body"], page) << path;
  }
  EXPECT_EQ(value("return (await fetch('static/css/viewer.css')).headers.get('Content-Type')"),
            "text/css");
  EXPECT_EQ(value("return (await fetch('static/js/fits.js')).headers.get('Content-Type')"),
            "text/javascript");
}

// The browser build's manifest and service worker stay out of the window:
// its page links no manifest, carries no script that would set them up, no
// service worker is registered for it, and the host serves none.
TEST_F(RealDocument, RegistersNoServiceWorker) {
  const json answer = value(R"(
    const served = await fetch('/service-worker.js').then((r) => r.headers.get('Content-Type'));
    return {manifest: document.querySelectorAll('link[rel=manifest]').length,
            setUp: typeof setUpWebApplication,
            workers: (await navigator.serviceWorker.getRegistrations()).length, served};)");
  EXPECT_EQ(answer,
            (json{{"manifest", 0}, {"setUp", "undefined"}, {"workers", 0}, {"served", "text/html"}}));
}

TEST_P(Bridge, ListsAFolderThroughTheBridge) {
  TempFolder folder;
  const std::string file = folder.addFile("a.fits", "x");
  folder.addFolder("spectra");
  const json items = value("return await hostBridge.core.invoke('read_dir', {path: " +
                           quoted(folder.path() + "/") + "})");
  ASSERT_TRUE(items.is_array());
  std::map<std::string, json> byName;
  for (const auto& item : items) byName[item["name"]] = item;
  ASSERT_EQ(byName.size(), 2u);
  EXPECT_EQ(byName["a.fits"], (json{{"name", "a.fits"},
                                    {"path", file},
                                    {"is_dir", false}}));
  EXPECT_EQ(byName["spectra"]["is_dir"], true);
}

// A small file, and one beyond what the page's process copies on its own
// thread (read on a worker there).
TEST_P(Bridge, ReadsEveryByteOfAFileAsAnArrayBuffer) {
  TempFolder folder;
  const std::string empty = folder.addFile("empty.fits", "");
  for (const std::size_t size : {std::size_t{70000}, (std::size_t{8} << 20) + 1}) {
    SCOPED_TRACE(size);
    std::string bytes;
    for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>((i * 7 + i / 256) & 0xff));
    const std::string path = quoted(folder.addFile("frame.fits", bytes));
    const json answer = value("const b = await hostBridge.core.invoke('read_file', {path: " + path +
                              "}); const v = new Uint8Array(b); let sum = 0;"
                              " for (let i = 0; i < v.length; i++) sum = (sum * 31 + v[i]) % 1000000007;"
                              " return {buffer: b instanceof ArrayBuffer, length: v.length, sum}");
    long long sum = 0;
    for (unsigned char c : bytes) sum = (sum * 31 + c) % 1000000007;
    EXPECT_EQ(answer, (json{{"buffer", true}, {"length", bytes.size()}, {"sum", sum}}));
  }
  EXPECT_EQ(value("return (await hostBridge.core.invoke('read_file', {path: " +
                  quoted(empty) + "})).byteLength"),
            0);
}

TEST_P(Bridge, EightReadsInFlightEachGetTheirOwnCopy) {
  TempFolder folder;
  const std::string path = quoted(folder.addFile("same.fits", std::string(4096, 'q')));
  const json answer = value(
      "const reads = Array.from({length: 8}, () => hostBridge.core.invoke('read_file', {path: " +
      path + "})); const buffers = await Promise.all(reads);"
             " new Uint8Array(buffers[0])[0] = 0;"
             " return buffers.map(b => new Uint8Array(b)[0] + ':' + b.byteLength)");
  EXPECT_EQ(answer, json({"0:4096", "113:4096", "113:4096", "113:4096", "113:4096", "113:4096",
                          "113:4096", "113:4096"}));
}

TEST_P(Bridge, FailuresRejectWithTheHostsTextItself) {
  TempFolder folder;
  const std::string missing = quoted(folder.path() + "/missing");
  const std::string file = quoted(folder.addFile("file.fits", "x"));
  const std::string pipe = folder.path() + "/pipe_1d.fits";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const std::string huge = folder.addFile("huge_1d.fits", "");
  fs::resize_file(huge, std::uintmax_t{5} << 30);  // sparse
  // Too deep for the page's own JSON.stringify: sent as text, as the bridge sends it.
  const std::string deepCall =
      "fetch('/.bridge/invoke', {method: 'POST', body: '{\"command\": \"read_file\", \"args\": {\"path\": '"
      " + '['.repeat(100000) + ']'.repeat(100000) + '}}'})"
      ".then(async (r) => { if (!r.ok) throw await r.text(); })";
  const struct {
    std::string call;
    std::string pattern;
  } cases[] = {
      {"hostBridge.core.invoke('read_dir', {path: " + missing + "})", R"(.+ \(os error 2\))"},
      {"hostBridge.core.invoke('read_dir', {path: " + file + "})", R"(.+ \(os error 20\))"},
      {"hostBridge.core.invoke('read_file', {path: " + missing + "})", R"(.+ \(os error 2\))"},
      {"hostBridge.core.invoke('read_file', {path: " + quoted(folder.path()) + "})",
       R"(.+ \(os error 21\))"},
      {"hostBridge.core.invoke('read_dir', {})", R"(.*`?path`?.*read_dir.*)"},
      {"hostBridge.core.invoke('read_file', {path: 7})", R"(.*`?path`?.*read_file.*)"},
      {"hostBridge.core.invoke('READ_FILE', {path: " + file + "})", R"(.*READ_FILE.*)"},
      {"hostBridge.core.invoke('read_file', {path: " + quoted(pipe) + "})",
       "not a regular file: a named pipe"},
      {"hostBridge.core.invoke('read_file', {path: '/dev/zero'})",
       "not a regular file: a character device"},
      {"hostBridge.core.invoke('read_file', {path: " + quoted(huge) + "})",
       R"(file too large \(the limit is 256 MiB\))"},
      {deepCall,
       R"(bridge call nested too deeply \(the limit is 32 levels\))"},
      {"hostBridge.core.invoke('read_file', {path: 'x'.repeat(64 << 20)})",
       R"(bridge call too large \(the limit is 1 MiB\))"},
  };
  for (const auto& c : cases) {
    const json reason = rejection(c.call);
    EXPECT_EQ(reason.value("type", ""), "string") << c.call << " " << reason;
    EXPECT_TRUE(std::regex_match(reason.value("text", ""), std::regex(c.pattern)))
        << c.call << " gave " << reason;
  }
}

TEST_P(Bridge, RefusesCallsFromAFrameOfAnotherOrigin) {
  // A sandboxed frame has an opaque origin: its requests say Origin "null".
  const json answer = value(R"(
    const frame = document.createElement('iframe');
    frame.sandbox = 'allow-scripts';
    frame.srcdoc = `<script>
      fetch('quelmo://app/.bridge/invoke', {method: 'POST',
            body: JSON.stringify({command: 'read_dir', args: {path: '/'}})})
        .then(r => r.text().then(t => parent.postMessage({status: r.status, text: t,
                                                          bridge: typeof hostBridge + typeof quelmoHostChannel}, '*')),
              e => parent.postMessage({status: 0, text: String(e), bridge: typeof hostBridge + typeof quelmoHostChannel}, '*'));
    </script>`;
    const reply = new Promise(resolve => addEventListener('message', e => resolve(e.data), {once: true}));
    document.body.append(frame);
    const data = await reply;
    frame.remove();
    return data;)");
  EXPECT_EQ(answer["bridge"], "undefinedundefined");
  EXPECT_NE(answer["status"], 200) << answer;
  EXPECT_EQ(answer["text"].get<std::string>().find("\"name\""), std::string::npos) << answer;
}

TEST_P(Bridge, CarriesCallsOverItsTransport) {
  const EmissionCounter messages("user-message-received");
  value("await hostBridge.core.invoke('read_dir', {path: '/'});"
        " await hostBridge.core.invoke('read_file', {path: '/proc/self/cmdline'}); return 0");
  EXPECT_EQ(messages.count(), GetParam().throughChannel() ? 2 : 0);
  // The bridge holds the channel; the page's scripts never see it.
  EXPECT_EQ(value("return typeof quelmoHostChannel"), "undefined");
}

// A subframe, even of the document's own origin, gets neither the bridge nor the channel.
TEST_P(Bridge, OffersNothingToASubframe) {
  const json answer = value(R"(
    const frame = document.createElement('iframe');
    frame.srcdoc = '<p>inner</p>';
    const loaded = new Promise(resolve => frame.addEventListener('load', resolve, {once: true}));
    document.body.append(frame);
    await loaded;
    const seen = typeof frame.contentWindow.hostBridge + typeof frame.contentWindow.quelmoHostChannel;
    frame.remove();
    return seen;)");
  EXPECT_EQ(answer, "undefinedundefined");
}

// Another view of the same web context, showing the document but without the
// bridge script: whatever way it calls, the host does not answer it.
TEST_P(Bridge, RefusesCallsFromAnotherView) {
  WebKitWebContext* context = webkit_web_view_get_context(page_->view());
  auto other = gtk::adopt(WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new_with_context(context))));
  webkit_web_view_load_uri(other.get(), "quelmo://app/index.html");
  ASSERT_TRUE(waitForLoad(other.get()).ok());
  const json answer = valueIn(other.get(), R"(
    const body = JSON.stringify({command: 'read_dir', args: {path: '/'}});
    const posted = await fetch('/.bridge/invoke', {method: 'POST', body});
    let sent = 'no channel';
    if (typeof quelmoHostChannel === 'function') {
      sent = await quelmoHostChannel('invoke', body).then(() => 'answered', String);
    }
    return {bridge: typeof hostBridge, posted: posted.status, sent};)");
  gtk_widget_destroy(GTK_WIDGET(other.get()));
  EXPECT_EQ(answer["bridge"], "undefined");
  EXPECT_EQ(answer["posted"], 403);
  EXPECT_EQ(answer["sent"], GetParam().throughChannel() ? std::string(kRefusedCallText) : "no channel");
}

// The host reads what a file holds, not what its length said: /proc files
// report none. The host opens the path, so "self" is this test program.
TEST_P(Bridge, ReadsAFileWhoseLengthIsNotKnownAhead) {
  std::ifstream own("/proc/self/cmdline", std::ios::binary);
  const std::string expected((std::istreambuf_iterator<char>(own)), std::istreambuf_iterator<char>());
  const json bytes = value("return Array.from(new Uint8Array(await hostBridge.core.invoke("
                           "'read_file', {path: '/proc/self/cmdline'})))");
  EXPECT_EQ(bytes, json(std::vector<unsigned char>(expected.begin(), expected.end())));
}

TEST_P(Bridge, AListedFileRemovedBeforeItsReadFailsAsMissing) {
  TempFolder folder;
  const std::string gone = folder.addFile("gone_1d.fits", "x");
  value("window.listed = await hostBridge.core.invoke('read_dir', {path: " +
        quoted(folder.path()) + "}); return 0");
  fs::remove(gone);
  const json reason = rejection("hostBridge.core.invoke('read_file', {path: window.listed[0].path})");
  EXPECT_TRUE(std::regex_match(reason.value("text", ""), std::regex(R"(.+ \(os error 2\))"))) << reason;
}

// Several members of a listed folder in one call, as the page indexes
// them: each one's bytes exact and in the order asked, a member removed
// after the listing failing alone; an unlisted folder is refused.
TEST_P(Bridge, ReadsMembersOfAListedFolderInOneCall) {
  TempFolder folder;
  std::string bytes;
  for (std::size_t i = 0; i < 70001; ++i) bytes.push_back(static_cast<char>((i * 7 + i / 256) & 0xff));
  folder.addFile("a_1d.fits", bytes);
  const std::string gone = folder.addFile("gone_1d.fits", "x");
  folder.addFile("b_1d.fits", "second");
  const std::string listed = quoted(folder.path());
  value("await hostBridge.core.invoke('read_dir', {path: " + listed + "}); return 0");
  fs::remove(gone);
  const json parts = value(
      "const parts = unpackBatch(await hostBridge.core.invoke('read_files', {folder: " + listed +
      ", names: ['a_1d.fits', 'gone_1d.fits', 'b_1d.fits']}));"
      " return parts.map((part) => {"
      "   if (part.failure !== undefined) return part.failure;"
      "   let sum = 0; for (const byte of part.bytes) sum = (sum * 31 + byte) % 1000000007;"
      "   return [part.bytes.length, sum]; })");
  long long sum = 0;
  for (unsigned char c : bytes) sum = (sum * 31 + c) % 1000000007;
  long long second = 0;
  for (unsigned char c : std::string("second")) second = (second * 31 + c) % 1000000007;
  ASSERT_EQ(parts.size(), 3u) << parts;
  EXPECT_EQ(parts[0], json({bytes.size(), sum}));
  EXPECT_TRUE(std::regex_match(parts[1].get<std::string>(), std::regex(R"(.+ \(os error 2\))"))) << parts[1];
  EXPECT_EQ(parts[2], json({6, second}));
  const json refused = rejection("hostBridge.core.invoke('read_files', {folder: " + quoted(folder.path() + "/") +
                                 ", names: ['a_1d.fits']})");
  EXPECT_EQ(refused, (json{{"type", "string"}, {"text", "refused: read_files reads only a folder that read_dir has listed"}}));
}

// A FIFO would hold a reader until some writer came, a device could never
// end, a file too large for one buffer would fill the page's memory: the
// page gets an error at once, and goes on.
TEST_F(RealDocument, RefusesWhatCannotBeReadWholeAtOnce) {
  TempFolder folder;
  const std::string fifo = folder.path() + "/pipe_1d.fits";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = folder.addFile("huge_1d.fits", "");
  fs::resize_file(huge, std::uintmax_t{5} << 30);  // sparse: 5 GiB reported, nothing stored
  const std::pair<std::string, std::string> cases[] = {
      {fifo, "not a regular file: a named pipe"},
      {"/dev/zero", "not a regular file: a character device"},
      {huge, "file too large (the limit is 256 MiB)"},
  };
  for (const auto& [path, failure] : cases) {
    const json reason = rejection("hostBridge.core.invoke('read_file', {path: " + quoted(path) + "})");
    EXPECT_EQ(reason, (json{{"type", "string"}, {"text", failure}})) << path;
  }
  EXPECT_EQ(value("return 6 * 7"), 42);
}

// Counts the loads of the document that have finished in the main frame
// (another page's load may end while the document's is already under way).
struct DocumentLoads {
  bool committed = false;
  int finished = 0;
};
void countDocumentLoad(WebKitWebView* view, WebKitLoadEvent event, gpointer loadsPointer) {
  auto& loads = *static_cast<DocumentLoads*>(loadsPointer);
  if (event == WEBKIT_LOAD_COMMITTED) loads.committed = isDocumentUri(webkit_web_view_get_uri(view));
  if (event == WEBKIT_LOAD_FINISHED && loads.committed) ++loads.finished;
}

// A page elsewhere is refused before it loads, so the page keeps its state,
// as it does when a subframe shows an about: page. In the main frame an
// about: page or a javascript: URL's result cannot be told from a subframe's
// or refused in time: the document is loaded again instead.
TEST_F(RealDocument, TheMainFrameShowsOnlyTheDocument) {
  const struct {
    std::string navigation;
    bool keepsState;
  } cases[] = {
      {"location.href = 'data:text/html,elsewhere'", true},
      {"document.body.append(Object.assign(document.createElement('iframe'), {src: 'about:blank'}))",
       true},
      {"location.href = 'about:blank'", false},
      {"location.href = 'about:srcdoc'", false},
      {"location.href = \"javascript:'replaced'\"", false},
  };
  for (const auto& c : cases) {
    DocumentLoads loads;
    const EmissionCounter decisions("decide-policy");
    const gulong loaded =
        g_signal_connect(page_->view(), "load-changed", G_CALLBACK(countDocumentLoad), &loads);
    value("window.marker = 'kept'; setTimeout(() => { " + c.navigation + "; }); return 0");
    // A refusal is taken within the decision's emission: once it has
    // happened, a navigation let through would already show in the URI.
    spinUntil([&] { return c.keepsState ? decisions.count() > 0 : loads.finished > 0; });
    g_signal_handler_disconnect(page_->view(), loaded);
    EXPECT_EQ(std::string(webkit_web_view_get_uri(page_->view())), "quelmo://app/index.html")
        << c.navigation;
    EXPECT_EQ(value("return [location.href, document.title, typeof hostBridge.core.invoke]"),
              json({"quelmo://app/index.html", "QUELMO Viewer", "function"}))
        << c.navigation;
    EXPECT_EQ(value("return window.marker ?? null"), c.keepsState ? json("kept") : json(nullptr))
        << c.navigation;
  }
}

// A web server on this machine that counts the requests that reach it.
struct LocalServer {
  gtk::GObjectPtr<GSocketService> service = gtk::adopt(g_socket_service_new());
  guint16 port = 0;
  int hits = 0;

  LocalServer() {
    port = g_socket_listener_add_any_inet_port(G_SOCKET_LISTENER(service.get()), nullptr, nullptr);
    g_signal_connect(service.get(), "incoming", G_CALLBACK(onIncoming), this);
    g_socket_service_start(service.get());
  }
  ~LocalServer() { g_socket_service_stop(service.get()); }

  static gboolean onIncoming(GSocketService*, GSocketConnection* connection, GObject*,
                             gpointer self) {
    ++static_cast<LocalServer*>(self)->hits;
    static const char reply[] = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
    GOutputStream* out = g_io_stream_get_output_stream(G_IO_STREAM(connection));
    g_output_stream_write_all(out, reply, sizeof reply - 1, nullptr, nullptr, nullptr);
    g_io_stream_close(G_IO_STREAM(connection), nullptr, nullptr);
    return TRUE;
  }
};

// The web content processes that this program started: their command is
// WebKit's web process, and this program is among their ancestors (the
// sandbox's wrapper stands between).
std::set<pid_t> webProcessesOfThisProgram() {
  std::map<pid_t, pid_t> parentOf;
  std::set<pid_t> named;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (command) state ppid ...": the command may itself hold spaces.
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    const pid_t pid = std::stoi(name);
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    parentOf[pid] = parent;
    if (line.substr(open + 1, close - open - 1).rfind("WebKitWebProces", 0) == 0) named.insert(pid);
  }
  std::set<pid_t> ours;
  for (const pid_t pid : named) {
    for (pid_t up = parentOf[pid]; up > 1; up = parentOf[up]) {
      if (up == getpid()) {
        ours.insert(pid);
        break;
      }
    }
  }
  return ours;
}

// Opens a window of its own and gives its one new web content process.
struct OwnWindow {
  std::optional<PageDriver> page;
  pid_t webProcess = 0;

  OwnWindow() {
    const std::set<pid_t> before = webProcessesOfThisProgram();
    auto opened = PageDriver::open(seamedOptions(QUELMO_PAGE_EXTENSION_DIR));
    if (!opened.ok()) {
      ADD_FAILURE() << opened.error();
      return;
    }
    page.emplace(std::move(opened.value()));
    for (const pid_t pid : webProcessesOfThisProgram()) {
      if (before.count(pid) == 0) webProcess = pid;
    }
  }

  // Kills the page's process, as the out-of-memory killer would, and waits
  // until the document has loaded again.
  Result<Closed> killPage() {
    if (webProcess <= 0) return Failure{"the page's process was not found"};
    const std::set<pid_t> before = webProcessesOfThisProgram();
    if (kill(webProcess, SIGKILL) != 0) return Failure{"the page's process could not be killed"};
    auto loaded = waitForLoad(page->view());
    for (const pid_t pid : webProcessesOfThisProgram()) {
      if (before.count(pid) == 0) webProcess = pid;
    }
    return loaded;
  }
};

// What a request of the page to the network gets, by kind of request; the
// server counts what reaches it.
json requestsToTheNetwork(PageDriver& page, guint16 port) {
  const std::string host = "127.0.0.1:" + std::to_string(port);
  return json::parse(page.run(
      "const host = " + quoted(host) + ";"
      " const fetched = await fetch('http://' + host + '/x').then(() => 'loaded', () => 'blocked');"
      " const image = new Image(); image.src = 'http://' + host + '/x.png';"
      " const pictured = await new Promise(r => { image.onload = () => r('loaded');"
      "   image.onerror = () => r('blocked'); });"
      " const socket = new WebSocket('ws://' + host + '/socket');"
      " const connected = await new Promise(r => { socket.onopen = () => r('loaded');"
      "   socket.onerror = () => r('blocked'); });"
      " return [fetched, pictured, connected, document.title, typeof hostBridge.core.invoke]").json);
}

// Where the window compiles its content filter: the profile's cache.
fs::path filterStore() {
  return fs::path(g_get_user_cache_dir()) / std::string(kIdentifier) / "content-filters";
}

// Nothing leaves the page, also when the filter cannot be stored where it
// belongs, and also once the page's process has been started anew.
TEST(OfflineFilter, LoadsNothingFromTheNetwork) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const struct {
    std::string store;
    std::function<void(const fs::path&)> spoil;
  } cases[] = {
      {"the profile's cache", [](const fs::path&) {}},
      // As after a start with sudo, or a stray copy: permission bits do not
      // stop root, a file in the folder's place does.
      {"a plain file in the store's place",
       [](const fs::path& store) { std::ofstream(store) << "not a folder"; }},
      {"a folder in place of the filter's own file",
       [](const fs::path& store) { fs::create_directories(store / "ContentRuleList-offline" / "x"); }},
  };
  const json blocked = {"blocked", "blocked", "blocked", "QUELMO Viewer", "function"};
  for (const auto& c : cases) {
    const fs::path store = filterStore();
    fs::remove_all(store);
    fs::create_directories(store.parent_path());
    c.spoil(store);
    LocalServer server;
    {
      OwnWindow window;
      ASSERT_TRUE(window.page) << c.store;
      EXPECT_EQ(requestsToTheNetwork(*window.page, server.port), blocked) << c.store;
      ASSERT_TRUE(window.killPage().ok()) << c.store;
      EXPECT_EQ(requestsToTheNetwork(*window.page, server.port), blocked) << c.store << ", restarted";
    }
    EXPECT_EQ(server.hits, 0) << c.store;
    fs::remove_all(store);
  }
}

// The page's process killed: the document is loaded again and says so, and
// the remembered session is offered, not opened.
TEST(PageRecovery, ReloadsTheDocumentWhenItsProcessDies) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  OwnWindow window;
  ASSERT_TRUE(window.page);
  window.page->run("localStorage.setItem('quelmo-viewer.last-folder', '/srv/night-2026-10-05'); return 0");
  // Read back by the next document: the storage holds the folder, not only
  // the killed process.
  ASSERT_TRUE(window.page->reload().ok());
  window.page->run("window.marker = localStorage.getItem('quelmo-viewer.last-folder'); return 0");
  ASSERT_TRUE(window.killPage().ok());
  const json shown = json::parse(window.page->run(R"(
    const reopen = document.getElementById('btn-reopen');
    return [document.getElementById('welcome-status').textContent, reopen.hidden, reopen.textContent,
            window.marker ?? null, typeof hostBridge.core.invoke];)").json);
  EXPECT_EQ(shown, json({"The viewer's page stopped (crashed or killed) and was reloaded.", false,
                         "Reopen \u201c\u2068night-2026-10-05\u2069\u201d", nullptr, "function"}));
  window.page->run("localStorage.clear(); return 0");
}

TEST_P(Bridge, FolderDialogStaysPendingWhileThePageGoesOn) {
  value("window.picked = hostBridge.dialog.open({directory: true,"
        " title: 'Choose the session folder', defaultPath: '/tmp'}); return 0");
  spinUntil([] { return chooser.asked.has_value(); });
  EXPECT_TRUE(chooser.asked->directory);
  EXPECT_EQ(chooser.asked->title, "Choose the session folder");
  EXPECT_EQ(chooser.asked->defaultPath, std::optional<std::string>("/tmp"));
  // The page is not blocked by the open dialog.
  EXPECT_TRUE(value("return Array.isArray(await hostBridge.core.invoke('read_dir', {path: '/'}))"));
  chooser.answer("/srv/night-2026-10-05");
  EXPECT_EQ(value("return await window.picked"), "/srv/night-2026-10-05");

  chooser.reset();
  value("window.picked = hostBridge.dialog.open({directory: true, title: 'x'}); return 0");
  spinUntil([] { return chooser.asked.has_value(); });
  EXPECT_FALSE(chooser.asked->defaultPath.has_value());
  chooser.answer(std::nullopt);
  EXPECT_EQ(value("return await window.picked"), nullptr);
}

TEST_F(RealDocument, RefusesDialogOperationsOtherThanOpen) {
  const json answer = value(
      "const r = await fetch('/.bridge/dialog', {method: 'POST', body: JSON.stringify("
      "{operation: 'save', options: {}})}); return {status: r.status, text: await r.text()}");
  EXPECT_EQ(answer["status"], 403);
  EXPECT_FALSE(chooser.asked.has_value());
}

TEST(BridgeScript, IsOnThePageBeforeItsFirstScript) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const std::pair<std::string, std::string> page = {
      "/index.html",
      "<!doctype html><script>window.seen = typeof hostBridge + typeof hostBridge.core.invoke +"
      " typeof hostBridge.dialog.open;</script>"};
  const TestDocument document(std::vector{page});
  gtk::WindowOptions options = seamedOptions();
  options.assets = &document.table();
  auto opened = PageDriver::open(options);
  ASSERT_TRUE(opened.ok()) << opened.error();
  PageDriver& driver = opened.value();
  EXPECT_EQ(driver.run("return window.seen").json, "\"objectfunctionfunction\"");
  // And again on every load.
  driver.run("window.seen = 'stale'; return 0");
  ASSERT_TRUE(driver.reload().ok());
  EXPECT_EQ(driver.run("return window.seen").json, "\"objectfunctionfunction\"");
}

// The folder from the command line reaches the page's first script exactly,
// whatever its characters, as a read-only member and no global of its own.
TEST(BridgeScript, HandsThePageTheLaunchFolder) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  const std::pair<std::string, std::string> page = {
      "/index.html",
      "<!doctype html><script>window.seen = {folder: hostBridge.launchFolder,"
      " writable: Object.getOwnPropertyDescriptor(hostBridge, 'launchFolder').writable,"
      " global: typeof launchFolder};</script>"};
  const TestDocument document(std::vector{page});
  const std::optional<std::string> folders[] = {
      std::nullopt, "/srv/night",
      "/srv/nuit \"d’été\" \\ </script> \u2028 ${x} `y` 銀河/ok"};
  for (const auto& folder : folders) {
    gtk::WindowOptions options = seamedOptions();
    options.assets = &document.table();
    options.launchFolder = folder;
    auto opened = PageDriver::open(options);
    ASSERT_TRUE(opened.ok()) << opened.error();
    const json seen = json::parse(opened.value().run("return window.seen").json);
    EXPECT_EQ(seen["folder"], folder ? json(*folder) : json(nullptr));
    EXPECT_EQ(seen["writable"], false);
    EXPECT_EQ(seen["global"], "undefined");
  }
}

// A window's helpers are waited for only once no window is left: closing
// one while another stays open must not wait for the other's.
TEST(Windows, OneClosesWhileAnotherStaysOpen) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  auto first = PageDriver::open(seamedOptions());
  ASSERT_TRUE(first.ok()) << first.error();
  {
    auto second = PageDriver::open(seamedOptions());
    ASSERT_TRUE(second.ok()) << second.error();
  }
  EXPECT_EQ(first.value().run("return 6 * 7").json, "42");
}

// Closing the window, as its close button does, ends the event loop and the
// application returns normally (the program then exits with status 0).
TEST(Application, EndsWhenItsWindowIsClosed) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  g_idle_add(
      [](gpointer) -> gboolean {
        GList* windows = gtk_window_list_toplevels();
        for (GList* item = windows; item != nullptr; item = item->next) {
          gtk_window_close(GTK_WINDOW(item->data));
        }
        g_list_free(windows);
        return G_SOURCE_REMOVE;
      },
      nullptr);
  EXPECT_TRUE(runApplication(chooser.options()).ok());
}

}  // namespace
}  // namespace quelmo::testing
