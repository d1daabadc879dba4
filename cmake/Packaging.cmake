# What `cmake --install` puts where, and the packages CPack makes of it
# (scripts/package builds both):
#
#   Linux:   bin/updater, bin/resources-server, share/doc/updater/{README.md,copyright}
#            cpack -G DEB: updater_<version>_<arch>.deb, installed under /usr
#   Windows: updater.exe and licenses/ (ours and those of every library
#            linked into it) at the top of the archive
#            cpack -G ZIP: updater-<version>-windows-x86_64.zip
#
# The version is the project's; the Debian dependencies are read from the
# programs themselves by dpkg-shlibdeps.
include(GNUInstallDirs)
# Installing (and cpack) takes the programs as built, instead of building
# every target first, the tests included: scripts/package builds only what
# it packages.
set(CMAKE_SKIP_INSTALL_ALL_DEPENDENCY ON)

set(UPDATER_PACKAGE_MAINTAINER "Selvane updater team <updater@selvane.example>" CACHE STRING
    "Maintainer named in the packages")

set(CPACK_PACKAGE_NAME updater)
set(CPACK_PACKAGE_VENDOR "Selvane")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${UPDATER_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "brings an installed product up to its latest release")
set(CPACK_PACKAGE_DESCRIPTION
"The updater is started by a product with its SKU and its own relaunch
command. It asks the resources server for the latest release, downloads
the installer (resuming partial files, checking size and checksums) into
the user's Downloads folder, installs it silently, shows its progress in a
small window and starts the product again. The package also holds
resources-server, a small server for a release catalogue.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
# Only what the install rules below name (GoogleTest and JUCE install
# nothing here, but a dependency added later might).
set(CPACK_INSTALL_CMAKE_PROJECTS "${PROJECT_BINARY_DIR};${PROJECT_NAME};Runtime;/")

if(WIN32)
  # A folder a user unpacks anywhere: the program at its top, the licences
  # beside it.
  install(TARGETS updater RUNTIME DESTINATION . COMPONENT Runtime)

  # Debian's copyright files of the libraries linked statically into
  # updater.exe (the same upstream releases scripts/windows-deps builds),
  # each with its full licence text or the name of the common one below.
  set(_licences ${PROJECT_BINARY_DIR}/licenses)
  set(_doc /usr/share/doc)
  set(_third_party
    "JUCE=${_doc}/juce-modules-source/copyright"
    "POCO=${_doc}/libpoco-dev/copyright"
    "OpenSSL=${_doc}/libssl-dev/copyright"
    "zlib=${_doc}/libz-mingw-w64-dev/copyright"
    "libpng=${_doc}/libpng-dev/copyright"
    "libjpeg-turbo=${_doc}/libjpeg62-turbo-dev/copyright"
    "Boost=${_doc}/libboost1.74-dev/copyright"
    "mingw-w64-runtime=${_doc}/mingw-w64-common/copyright"
    "gcc-runtime=${_doc}/gcc-mingw-w64-base/copyright")
  file(MAKE_DIRECTORY ${_licences})
  foreach(_entry IN LISTS _third_party)
    string(REGEX MATCH "^[^=]+" _name "${_entry}")
    string(REGEX REPLACE "^[^=]+=" "" _file "${_entry}")
    if(NOT EXISTS ${_file})
      message(FATAL_ERROR "${_file} is missing: the Windows package needs ${_name}'s licence (run scripts/setup)")
    endif()
    configure_file(${_file} ${_licences}/${_name}.txt COPYONLY)
  endforeach()
  # The licences those files name without including their text.
  foreach(_common Apache-2.0 GPL-2 GPL-3 LGPL-2.1)
    configure_file(/usr/share/common-licenses/${_common} ${_licences}/common/${_common}.txt COPYONLY)
  endforeach()
  configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${_licences}/updater-GPL-3.0-or-later.txt COPYONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows-licenses.txt ${_licences}/README.txt COPYONLY)
  install(DIRECTORY ${_licences}/ DESTINATION licenses COMPONENT Runtime)
  install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION . COMPONENT Runtime)

  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME "updater-${PROJECT_VERSION}-windows-x86_64")
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  install(TARGETS updater resources-server RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT Runtime)
  install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT Runtime)
  # Debian's place for the licence: share/doc/<package>/copyright, pointing
  # at the GPL text every system has in /usr/share/common-licenses.
  install(FILES cmake/debian-copyright DESTINATION ${CMAKE_INSTALL_DOCDIR} RENAME copyright COMPONENT Runtime)

  set(CPACK_GENERATOR DEB)
  set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${UPDATER_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # The shared libraries the programs link, as dpkg-shlibdeps reads them.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # JUCE opens the X libraries with dlopen, so dpkg-shlibdeps cannot see
  # them; without them the window cannot open.
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libx11-6, libxext6, libxcursor1, libxinerama1, libxrandr2, libxrender1")
  # Where the Downloads folder is named (~/.config/user-dirs.dirs); the
  # typeface the window's Chinese, Japanese and Korean texts need.
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "xdg-user-dirs, fonts-noto-cjk")
endif()

include(CPack)
