# The Debian package: cpack -G DEB in the build folder makes retrace_VERSION_ARCH.deb of what
# cmake --install puts under /usr. Its dependencies are the libraries the programs link, as
# dpkg-shlibdeps (dpkg-dev) finds them; only programs they run are named here.
set(CPACK_PACKAGE_NAME retrace)
set(CPACK_PACKAGE_VENDOR "the Retrace authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "self-running audiovisual show for the DOS PC, on an emulated PC")
# The long description, after the summary; CPack indents its lines.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "VGA effects (a zoom about the screen centre, a spark-and-smear feedback
image, still pictures) driven by a module player on a GF1 wavetable card,
played on an emulated PC in real time in a window, or recorded in virtual
time to sound, video, frames and a trace. Shows of your own can be made
from your own music and pictures.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# --video runs ffmpeg; the window's messages are in a monospaced font fontconfig finds.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "ffmpeg, fonts-dejavu-core")
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PROJECT_CONFIG_FILE ${CMAKE_CURRENT_LIST_DIR}/cpack_options.cmake)
include(CPack)
