#include "settings_store.h"

#include <gio/gio.h>

#include "gobject_ptr.h"

namespace quelmo::gtk {

namespace {

bool sessionBusReachable() {
  GError* failure = nullptr;
  // The toolkit shares this connection later; connecting now costs nothing extra.
  GObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &failure));
  GErrorPtr error(failure);
  return bus != nullptr;
}

}  // namespace

void chooseSettingsStore() {
  if (g_getenv("GSETTINGS_BACKEND") != nullptr) return;
  if (!sessionBusReachable()) g_setenv("GSETTINGS_BACKEND", "memory", TRUE);
}

}  // namespace quelmo::gtk
