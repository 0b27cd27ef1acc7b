# Sourced by the headless runs: the environment of a program that opens the
# real window with a throw-away profile under $1, and without the session
# services GTK and WebKit would otherwise start (there is no desktop here).
headless_environment() {
  export XDG_DATA_HOME="$1/data" XDG_CACHE_HOME="$1/cache" XDG_CONFIG_HOME="$1/config"
  export NO_AT_BRIDGE=1 DBUS_SESSION_BUS_ADDRESS=disabled: GSETTINGS_BACKEND=memory
}
