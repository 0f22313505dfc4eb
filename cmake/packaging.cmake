# Installing the toolkit and packing it: `cmake --install build --prefix DIR`
# puts the programs in DIR/bin, libm8 in DIR/lib (libm8/CMakeLists.txt), mipsmith's desktop entry and icon under
# DIR/share, the MIME type of M8 files and m8preview's thumbnailer entry in
# DIR/share/mime/packages and DIR/share/thumbnailers, the manual pages in
# DIR/share/man/man1 and the copyright file in
# DIR/share/doc/texture-toolkit; `cpack -G DEB` in a
# build folder makes texture-toolkit_VERSION_ARCH.deb of the same files.
# On Windows each program also gets a version resource.

include(GNUInstallDirs)

# Manual pages and changelogs are installed compressed, as Debian keeps
# them (gzip -9n: no name or time stamp, so the same bytes every build);
# uncompressed where there is no gzip.
find_program(TEXTURE_GZIP gzip)
function(texture_compressed source out_var)
  get_filename_component(name ${source} NAME)
  if(NOT TEXTURE_GZIP)
    set(${out_var} ${source} PARENT_SCOPE)
    return()
  endif()
  set(compressed ${PROJECT_BINARY_DIR}/compressed/${name}.gz)
  add_custom_command(OUTPUT ${compressed}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/compressed
    COMMAND ${TEXTURE_GZIP} -9nc ${source} > ${compressed}
    DEPENDS ${source} VERBATIM)
  string(MAKE_C_IDENTIFIER "compressed_${name}" target)
  add_custom_target(${target} ALL DEPENDS ${compressed})
  set(${out_var} ${compressed} PARENT_SCOPE)
endfunction()
# texture_install_man_page(<page> <section> <component>)
function(texture_install_man_page page section component)
  texture_compressed(${page} installed)
  install(FILES ${installed} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endfunction()
if(TARGET m8)
  texture_install_man_page(${PROJECT_SOURCE_DIR}/libm8/m8.3 3 libm8-dev)
endif()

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
  texture_install_man_page(${PROJECT_SOURCE_DIR}/${folder}/${program}.1 1 programs)
endforeach()
install(TARGETS ${TEXTURE_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)

# The licences, in Debian's machine-readable copyright file (the toolkit is
# GPL-3.0-or-later; it names the libraries that the programs carry), and
# the changelog, in Debian's form, whose latest entry is this version: in
# the folder of each package's documents.
file(STRINGS ${PROJECT_SOURCE_DIR}/cmake/changelog TEXTURE_CHANGELOG_HEAD LIMIT_COUNT 1)
if(NOT TEXTURE_CHANGELOG_HEAD MATCHES "^texture-toolkit \\(${PROJECT_VERSION}\\) ")
  message(FATAL_ERROR "cmake/changelog: its first entry is not of version ${PROJECT_VERSION}: "
                      "${TEXTURE_CHANGELOG_HEAD}")
endif()
configure_file(${PROJECT_SOURCE_DIR}/cmake/changelog ${PROJECT_BINARY_DIR}/changelog/changelog COPYONLY)
texture_compressed(${PROJECT_BINARY_DIR}/changelog/changelog TEXTURE_CHANGELOG)
if(NOT WIN32)
  foreach(entry "texture-toolkit|programs" "libm8-1|libm8" "libm8-dev|libm8-dev" "python3-m8|python3-m8")
    string(REPLACE "|" ";" entry "${entry}")
    list(GET entry 0 package)
    list(GET entry 1 component)
    if(component STREQUAL "programs" OR TARGET m8)
      install(FILES ${PROJECT_SOURCE_DIR}/cmake/copyright ${TEXTURE_CHANGELOG}
              DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
    endif()
  endforeach()
endif()

# File managers that follow the freedesktop.org thumbnail standard show M8 files as
# their pictures: the type of *.m8 names (Debian's shared-mime-info rebuilds
# its database by a trigger when the package installs the file) and the
# command that draws a thumbnail.
if(TARGET m8preview AND NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/m8preview/texture-toolkit.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages COMPONENT programs)
  install(FILES ${PROJECT_SOURCE_DIR}/m8preview/m8preview.thumbnailer
          DESTINATION ${CMAKE_INSTALL_DATADIR}/thumbnailers COMPONENT programs)
endif()

if(TARGET mipsmith AND NOT WIN32)
  install(FILES ${PROJECT_SOURCE_DIR}/gui/mipsmith.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT programs)
  install(FILES ${PROJECT_SOURCE_DIR}/gui/mipsmith.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT programs)
endif()

# The Debian packages. Their run-time dependencies are read off the programs
# and the library by dpkg-shlibdeps, so they follow whatever the build links.
set(CPACK_PACKAGE_NAME texture-toolkit)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "Texture toolkit")
set(CPACK_PACKAGE_CONTACT "Texture toolkit developers <texture-toolkit@localhost>")
# Each package's description: its summary line, then the rest (CPackDeb
# indents the lines; an empty one becomes the paragraph mark).
set(CPACK_DEBIAN_PROGRAMS_DESCRIPTION "M8 texture tools: PCX, PNG, TGA, JPEG, BMP and WAL conversions
mipsmith turns images into M8 textures with their whole mip chain;
m8import does the same from the console for PCX, PNG, TGA, JPEG and BMP
images, indexed or true colour, on their own palette or a given one, with
transparency laid on a background or kept as a cut-out index; pcximport and
pngimport are its one-kind forms; walimport brings WAL textures in;
m8export turns M8 textures into 24-bit TGA images; m8preview makes PNG
pictures of them and of their mip levels, and file managers show M8 files
as their thumbnails.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME texture-toolkit)
set(CPACK_COMPONENTS_ALL programs)
if(TARGET m8 AND NOT WIN32)
  list(APPEND CPACK_COMPONENTS_ALL libm8 libm8-dev)
  set(CPACK_DEBIAN_LIBM8_PACKAGE_NAME libm8-${LIBM8_ABI})
  set(CPACK_DEBIAN_LIBM8_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_LIBM8_PACKAGE_MULTIARCH same)
  set(CPACK_DEBIAN_LIBM8_DESCRIPTION "M8 texture library: read, write and make M8 textures
libm8 is the texture toolkit's engine as a shared library with a C
interface: it reads and writes M8 textures, the 8-bit palettised textures
with their own palette and mip chain, and makes them from palette indices,
RGBA pixels or PCX, PNG, TGA, JPEG and BMP files, to exactly the bytes that
the toolkit's programs write.")
  # The shlibs file (of every package with a shared library: this one),
  # the symbols file that says which version brought each symbol and the
  # ldconfig trigger (libm8/CMakeLists.txt).
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  set(CPACK_DEBIAN_LIBM8_PACKAGE_CONTROL_EXTRA ${LIBM8_DEBIAN_CONTROL})
  set(CPACK_DEBIAN_LIBM8-DEV_PACKAGE_NAME libm8-dev)
  set(CPACK_DEBIAN_LIBM8-DEV_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_LIBM8-DEV_PACKAGE_MULTIARCH same)
  set(CPACK_DEBIAN_LIBM8-DEV_PACKAGE_DEPENDS "libm8-${LIBM8_ABI} (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_LIBM8-DEV_DESCRIPTION "M8 texture library: development files
libm8 is the texture toolkit's engine as a shared library with a C
interface, for tools that read, write and make M8 textures.

This package holds what building against it needs: the header m8.h, the
link libm8.so, m8.pc for pkg-config, the CMake package for
find_package(m8), and the manual page m8(3).")
  # The Python module (python/CMakeLists.txt): pure Python over the
  # library's ABI, so any libm8-1 of this version or later; compiled to
  # bytecode on installation and cleaned on removal, as dh_python3's
  # packages are.
  list(APPEND CPACK_COMPONENTS_ALL python3-m8)
  set(CPACK_DEBIAN_PYTHON3-M8_PACKAGE_NAME python3-m8)
  set(CPACK_DEBIAN_PYTHON3-M8_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON3-M8_PACKAGE_ARCHITECTURE all)
  set(CPACK_DEBIAN_PYTHON3-M8_PACKAGE_SHLIBDEPS OFF)
  set(CPACK_DEBIAN_PYTHON3-M8_PACKAGE_DEPENDS "python3, libm8-${LIBM8_ABI} (>= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_PYTHON3-M8_PACKAGE_RECOMMENDS "python3-pil, python3-numpy")
  set(CPACK_DEBIAN_PYTHON3-M8_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/python/debian/postinst
                                                    ${PROJECT_SOURCE_DIR}/python/debian/prerm)
  set(CPACK_DEBIAN_PYTHON3-M8_DESCRIPTION "M8 texture library: Python 3 module and Pillow plug-in
The module m8 reads and writes M8 textures, the 8-bit palettised textures
with their own palette and mip chain of the texture toolkit, and makes them
from palette indices, RGBA pixels or PCX, PNG, TGA, JPEG and BMP files, to
exactly the bytes that the toolkit's programs write. It calls libm8
through ctypes.

After import m8.pillow, Pillow opens M8 files (each mip level a frame)
and saves images as M8 textures.")
endif()
set(CPACK_GENERATOR DEB)
include(CPack)
