# The libraries of PNG reading and writing (png/), of JPEG reading (jpeg/)
# and of colour quantization:
#   spng::spng              libspng, with zlib
#   deflate::deflate        libdeflate, which inflates plain images whole
#   jpeg::jpeg              libjpeg-turbo's libjpeg
#   imagequant::imagequant  libimagequant, with the OpenMP runtime when the
#                           library was built with OpenMP
# On Linux they are Debian's packages (libspng-dev, zlib1g-dev,
# libdeflate-dev, libjpeg-dev, libimagequant-dev), which ./dev installs. For
# Windows they are static builds: libspng, libdeflate, libjpeg-turbo and
# libimagequant from Debian's sources, built by cmake/windows-libraries.sh
# into build-deps/, and Debian's MinGW-w64 zlib; the toolchain files
# (cmake/mingw-*.cmake) put both on the search path.
#
# Static archives are taken where there are any, also on Linux: a console
# program that binds fewer shared libraries starts sooner. Debian ships
# libdeflate.a, libjpeg.a and libimagequant.a but no static libspng.
include(CheckCXXSourceCompiles)

if(WIN32)
  # Every Windows program stands alone: static libraries only.
  set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
endif()

# Where a missing library comes from.
function(texture_library_missing name package)
  if(WIN32)
    message(FATAL_ERROR "${name} not found: ./dev windows builds it into build-deps/")
  else()
    message(FATAL_ERROR "${name} not found: ./dev build installs Debian's ${package}")
  endif()
endfunction()

# texture_import_library(<target> <VARIABLE> <name> <package> <header>
#                        <library names>...): the library's header and
# archive found (as <VARIABLE>_INCLUDE_DIR and <VARIABLE>_LIBRARY) and made
# the imported target <target>.
function(texture_import_library target variable name package header)
  find_path(${variable}_INCLUDE_DIR ${header})
  find_library(${variable}_LIBRARY NAMES ${ARGN})
  if(NOT ${variable}_INCLUDE_DIR OR NOT ${variable}_LIBRARY)
    texture_library_missing(${name} ${package})
  endif()
  add_library(${target} UNKNOWN IMPORTED)
  set_target_properties(${target} PROPERTIES
    IMPORTED_LOCATION ${${variable}_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${${variable}_INCLUDE_DIR})
endfunction()

find_package(ZLIB REQUIRED)

texture_import_library(spng::spng SPNG libspng libspng-dev spng.h spng)
set_target_properties(spng::spng PROPERTIES INTERFACE_LINK_LIBRARIES ZLIB::ZLIB)
if(WIN32)
  # spng.h declares its functions as DLL imports unless told otherwise.
  set_target_properties(spng::spng PROPERTIES INTERFACE_COMPILE_DEFINITIONS SPNG_STATIC)
endif()

texture_import_library(deflate::deflate DEFLATE libdeflate libdeflate-dev libdeflate.h libdeflate.a deflate)

# jpeglib.h includes jconfig.h, which Debian keeps in the multiarch include
# folder that the compiler searches by itself.
texture_import_library(jpeg::jpeg JPEG libjpeg-turbo libjpeg-dev jpeglib.h libjpeg.a jpeg)

texture_import_library(imagequant::imagequant IMAGEQUANT libimagequant libimagequant-dev libimagequant.h
                       libimagequant.a imagequant)
# Debian's libimagequant is built with OpenMP, and its static archive does not
# bring the runtime along: the link needs libgomp too (by name, so that clang,
# which has no OpenMP runtime of its own here, takes GCC's).
set(TEXTURE_IMAGEQUANT_PROBE "
#include <libimagequant.h>
int main() {
  liq_attr* attr = liq_attr_create();
  liq_attr_destroy(attr);
  return 0;
}")
set(CMAKE_REQUIRED_INCLUDES ${IMAGEQUANT_INCLUDE_DIR})
set(CMAKE_REQUIRED_LIBRARIES ${IMAGEQUANT_LIBRARY})
check_cxx_source_compiles("${TEXTURE_IMAGEQUANT_PROBE}" TEXTURE_IMAGEQUANT_LINKS_ALONE)
set(TEXTURE_IMAGEQUANT_RUNTIME "")
if(NOT TEXTURE_IMAGEQUANT_LINKS_ALONE)
  set(CMAKE_REQUIRED_LIBRARIES ${IMAGEQUANT_LIBRARY} gomp)
  check_cxx_source_compiles("${TEXTURE_IMAGEQUANT_PROBE}" TEXTURE_IMAGEQUANT_LINKS_WITH_GOMP)
  if(NOT TEXTURE_IMAGEQUANT_LINKS_WITH_GOMP)
    message(FATAL_ERROR "${IMAGEQUANT_LIBRARY} links neither alone nor with libgomp")
  endif()
  set(TEXTURE_IMAGEQUANT_RUNTIME gomp)
endif()
unset(CMAKE_REQUIRED_INCLUDES)
unset(CMAKE_REQUIRED_LIBRARIES)
set_target_properties(imagequant::imagequant PROPERTIES INTERFACE_LINK_LIBRARIES "${TEXTURE_IMAGEQUANT_RUNTIME}")
