// Real folders and files for the command tests (TempFolder), and a way to
// meet the permission checks that root would bypass.
#pragma once

#include <functional>
#include <string>

#include "temp_folder.h"

namespace quelmo::testing {

// Runs `body` with root's rights dropped (as user and group "nobody") in a
// forked child and returns the text it produced. When the tests already
// run unprivileged, runs it in place.
std::string runUnprivileged(const std::function<std::string()>& body);

// The failure text the commands give for an errno value, built
// independently of the code under test.
std::string expectedOsError(int errorNumber);

}  // namespace quelmo::testing
