# The Debian package (`make package`): everything `cmake --install` places,
# under /usr, with the dependencies dpkg-shlibdeps finds for the program.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME quelmo-viewer)
set(CPACK_PACKAGE_VENDOR Dravik)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "QUELMO Viewer Desktop Application")
set(CPACK_PACKAGE_DESCRIPTION
    "Reviews one night of auroral spectroscopy: opens a session folder and steps through its 1D spectra (FITS) in time order, with the all-sky image and a preview of the slit camera closest in time to each spectrum, and overlays of the known auroral emission lines.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER Dravik)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not a library the program links: the font that draws the pause sign of the
# play button, which the default fonts lack.
set(CPACK_DEBIAN_PACKAGE_DEPENDS fonts-symbola)
set(CPACK_STRIP_FILES ON)
include(CPack)
