// A generated observing session opened in the real window, and the waits on
// the viewer's page that the window tests share.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <string>

#include "page_driver.h"
#include "temp_folder.h"

namespace quelmo::testing {

// Runs the session generator (small night, fixed seed) into `folder` and
// returns its one-line JSON summary; null when it failed.
nlohmann::json generateSession(const std::filesystem::path& folder);

// A new scratch folder named after `prefix`, with a generated night in its
// subfolder "night"; `summary` is null when the generator failed. Declared
// before the window that opens it, it is removed after the window has gone.
struct GeneratedNight {
  explicit GeneratedNight(const std::string& prefix);
  TempFolder scratch;
  std::filesystem::path folder;
  nlohmann::json summary;
};

// A page-side wait for a condition of the viewer, polled between events.
std::string waitFor(const std::string& condition);

// Frame n (from 1) of the sequence shown is on screen.
std::string frameShown(int n);

// The night overview of the folder shown is drawn (it follows frame 1).
inline constexpr char kOverviewShown[] = "!document.getElementById('overview-card').hidden";

// Runs `body` in the page and returns its result; a failed script fails the test.
nlohmann::json runJson(PageDriver& page, const std::string& body);

}  // namespace quelmo::testing
