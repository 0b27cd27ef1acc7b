// Where the toolkit keeps its own settings for this run.
#pragma once

namespace quelmo::gtk {

// Call before GTK starts. GTK's file chooser saves its settings (sort order,
// window size) through GSettings, whose dconf store is written over the
// desktop session's bus. Without such a bus every save fails with a warning
// on the terminal: the settings are then kept in memory for the run. A
// settings store the user chose (GSETTINGS_BACKEND) is left as it is.
void chooseSettingsStore();

}  // namespace quelmo::gtk
