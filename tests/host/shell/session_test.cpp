// A generated observing session, listed and indexed by the document through
// the real bridge, with its sky image and slit preview.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <filesystem>

#include "page_driver.h"

namespace quelmo::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Runs the session generator and returns its one-line JSON summary.
json generateSession(const fs::path& folder) {
  const std::string command = "node " QUELMO_SOURCE_DIR "/tools/gen-session.js --out '" +
                              folder.string() + "' --size small --seed 7";
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[4096];
    while (const std::size_t count = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, count);
    if (pclose(pipe) != 0) return json();
  }
  return json::parse(output, nullptr, false);
}

TEST(GeneratedSession, IsIndexedThroughTheBridge) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  char pattern[] = "/tmp/quelmo-session-XXXXXX";
  const fs::path scratch = mkdtemp(pattern);
  const fs::path folder = scratch / "night";
  const json summary = generateSession(folder);
  ASSERT_TRUE(summary.is_object()) << "the session generator failed";

  auto page = PageDriver::open({});
  ASSERT_TRUE(page.ok()) << page.error();
  const ScriptOutcome outcome = page.value().run(R"(
    const folder = )" + json(folder.string()).dump() + R"(;
    const dataset = createDataset(pathName(folder), await listPathEntries(folder));
    let reports = 0;
    const index = await getIndex(dataset, "", () => reports++);
    const other = await getIndex(dataset, "specinti");
    const times = index.spectra.map((item) => item.time);
    const first = index.spectra[0];
    const preview = await getSlitPreview(dataset, first.slit);
    const image = new Image();
    image.src = await getSkyUrl(dataset, first.sky);
    await image.decode();
    return {
      dirs: dataset.dirs,
      spectra: index.spectra.length,
      failed: index.failed.length,
      other: other.spectra.length,
      reports,
      ordered: times.every((time, i) => i === 0 || times[i - 1] <= time),
      matched: index.spectra.every((item) => (item.sky !== null && item.slit !== null) === (item.time !== null)),
      positiveMax: index.global_max_flux > 0,
      preview: [preview.width <= 960, preview.data.length === preview.width * preview.height * 4],
      skyWidth: image.naturalWidth > 0,
    };)");
  ASSERT_TRUE(outcome.ok) << outcome.error;
  const json result = json::parse(outcome.json);
  const int spectra = summary["spectra"][""], unusable = summary["unusable"][""];
  EXPECT_EQ(result["dirs"], json({"", "specinti"}));
  EXPECT_EQ(result["spectra"], spectra);
  EXPECT_EQ(result["failed"], unusable);
  EXPECT_EQ(result["other"], summary["spectra"]["specinti"]);
  EXPECT_EQ(result["reports"], spectra + unusable);
  EXPECT_EQ(result["ordered"], true);
  EXPECT_EQ(result["matched"], true);
  EXPECT_EQ(result["positiveMax"], true);
  EXPECT_EQ(result["preview"], json({true, true}));
  EXPECT_EQ(result["skyWidth"], true);
  fs::remove_all(scratch);
}

}  // namespace
}  // namespace quelmo::testing
