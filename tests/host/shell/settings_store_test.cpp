// GTK's own settings (the file chooser's) go where they can be saved without
// a warning on the terminal: in memory when no session bus is reachable, as
// in these tests, and into the store the user chose when there is one.
#include <gtest/gtest.h>

#include <glib.h>

#include <optional>
#include <string>

#include "gtk/settings_store.h"

namespace quelmo::testing {
namespace {

void setChosenStore(const char* store) {
  if (store) g_setenv("GSETTINGS_BACKEND", store, TRUE);
  else g_unsetenv("GSETTINGS_BACKEND");
}

TEST(SettingsStore, InMemoryWithoutSessionBusUnlessTheUserChoseOne) {
  ASSERT_STREQ(g_getenv("DBUS_SESSION_BUS_ADDRESS"), "disabled:") << "these tests run without a session bus";
  const char* before = g_getenv("GSETTINGS_BACKEND");
  const std::optional<std::string> original = before ? std::optional<std::string>(before) : std::nullopt;
  const struct {
    const char* chosen;
    const char* kept;
  } cases[] = {{"keyfile", "keyfile"}, {"dconf", "dconf"}, {nullptr, "memory"}};
  for (const auto& c : cases) {
    setChosenStore(c.chosen);
    gtk::chooseSettingsStore();
    EXPECT_STREQ(g_getenv("GSETTINGS_BACKEND"), c.kept) << "chosen: " << (c.chosen ? c.chosen : "none");
  }
  setChosenStore(original ? original->c_str() : nullptr);
}

}  // namespace
}  // namespace quelmo::testing
