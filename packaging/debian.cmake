# The Debian package (`make package`): everything `cmake --install` places,
# under /usr, with the dependencies dpkg-shlibdeps finds for the program.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quelmo-viewer)
set(CPACK_PACKAGE_VENDOR Dravik)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "review tool for a night of auroral spectroscopy")
# Lines of at most 80 characters, as dpkg shows them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
  "QUELMO Viewer is for auroral spectroscopists who review the data of one"
  "observation night. It opens a session folder and steps through its 1D"
  "spectra (FITS) in time order, each drawn in full and zoomed on the faint"
  "emission, next to the all-sky camera image and a preview of the"
  "slit-viewing camera frame closest in time, with overlays of the known"
  "auroral emission lines. Playback, loops and frame jumps make a whole night"
  "quick to survey; the session is only read, never written.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QUELMO_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not libraries the program links: the font that draws the pause sign of the
# play button, which the default fonts lack, and the GStreamer elements that
# the movie's encoder loads by name (videoconvert; VP8 and WebM). H.264 in
# MP4 comes from x264enc, where the system has it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "fonts-symbola, gstreamer1.0-plugins-base, gstreamer1.0-plugins-good")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS gstreamer1.0-plugins-ugly)
set(CPACK_STRIP_FILES ON)
include(CPack)
