# Installing the toolkit and packing it: `cmake --install build --prefix DIR`
# puts the programs in DIR/bin, mipsmith's desktop entry and icon under
# DIR/share, the MIME type of M8 files and m8preview's thumbnailer entry in
# DIR/share/mime/packages and DIR/share/thumbnailers, the manual pages in
# DIR/share/man/man1 and the copyright file in
# DIR/share/doc/texture-toolkit; `cpack -G DEB` in a
# build folder makes texture-toolkit_VERSION_ARCH.deb of the same files.
# On Windows each program also gets a version resource.

include(GNUInstallDirs)

# The programs this build makes: each one's folder, which holds its manual
# page, and the description that its Windows version resource carries.
set(TEXTURE_PROGRAMS)
foreach(entry
    "mipsmith|gui|Converts images into M8 textures"
    "m8import|m8import|Converts PCX, PNG, TGA, JPEG and BMP images into M8 textures from the console"
    "pcximport|pcximport|Converts PCX images into M8 textures from the console"
    "pngimport|pngimport|Converts PNG images into M8 textures from the console"
    "walimport|walimport|Converts WAL textures into M8 textures"
    "m8export|m8export|Exports M8 textures as 24-bit TGA images"
    "m8preview|m8preview|Makes PNG pictures of M8 textures and of their mip levels")
  string(REPLACE "|" ";" entry "${entry}")
  list(GET entry 0 program)
  list(GET entry 1 folder)
  list(GET entry 2 description)
  if(NOT TARGET ${program})
    continue()
  endif()
  list(APPEND TEXTURE_PROGRAMS ${program})
  if(WIN32)
    set(RC_PROGRAM ${program})
    set(RC_DESCRIPTION "${description}")
    configure_file(${PROJECT_SOURCE_DIR}/cmake/version.rc.in
                   ${PROJECT_BINARY_DIR}/version/${program}.rc @ONLY)
    target_sources(${program} PRIVATE ${PROJECT_BINARY_DIR}/version/${program}.rc)
  endif()
  install(FILES ${PROJECT_SOURCE_DIR}/${folder}/${program}.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()
install(TARGETS ${TEXTURE_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The licences, in Debian's machine-readable copyright file (the toolkit is
# GPL-3.0-or-later; it names the libraries that the programs carry).
if(NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/copyright DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/texture-toolkit)
endif()

# File managers that follow the freedesktop.org thumbnail standard show M8 files as
# their pictures: the type of *.m8 names (Debian's shared-mime-info rebuilds
# its database by a trigger when the package installs the file) and the
# command that draws a thumbnail.
if(TARGET m8preview AND NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/m8preview/texture-toolkit.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
  install(FILES ${PROJECT_SOURCE_DIR}/m8preview/m8preview.thumbnailer
          DESTINATION ${CMAKE_INSTALL_DATADIR}/thumbnailers)
endif()

if(TARGET mipsmith AND NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/gui/mipsmith.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${PROJECT_SOURCE_DIR}/gui/mipsmith.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()

# The Debian package. Its run-time dependencies are read off the programs by
# dpkg-shlibdeps, so they follow whatever the build links.
set(CPACK_PACKAGE_NAME texture-toolkit)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Texture toolkit")
set(CPACK_PACKAGE_CONTACT "Texture toolkit developers <texture-toolkit@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "M8 texture tools: PCX, PNG, TGA, JPEG, BMP and WAL conversions")
set(CPACK_PACKAGE_DESCRIPTION
    "mipsmith turns images into M8 textures with their whole mip chain;\
 m8import does the same from the console for PCX, PNG, TGA, JPEG and BMP\
 images, indexed or true colour, on their own palette or a given one, with\
 transparency laid on a background or kept as a cut-out index; pcximport and\
 pngimport are its one-kind forms; walimport brings WAL textures in;\
 m8export turns M8 textures into 24-bit TGA images; m8preview makes PNG\
 pictures of them and of their mip levels, and file managers show M8 files\
 as their thumbnails.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_GENERATOR DEB)
include(CPack)
