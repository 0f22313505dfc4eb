# cmake -DFACES=<folder/header;...> -DFILES=<file;...> -DROOT=<source root>
#       -DSTAMP=<file> -P check_faces.cmake
# Fails when one of FILES, outside a folder with a face, includes a header
# of that folder other than its face; otherwise touches STAMP.
set(problems "")
foreach(file ${FILES})
  file(RELATIVE_PATH relative ${ROOT} ${file})
  file(STRINGS ${file} includes REGEX "^#include \"[^\"]+\"")
  foreach(line ${includes})
    string(REGEX REPLACE "^#include \"([^\"]+)\".*" "\\1" header "${line}")
    foreach(face ${FACES})
      get_filename_component(folder ${face} DIRECTORY)
      if(header MATCHES "^${folder}/" AND NOT header STREQUAL face AND NOT relative MATCHES "^${folder}/")
        string(APPEND problems "  ${relative} includes ${header}: of ${folder}/ include only ${face}\n")
      endif()
    endforeach()
  endforeach()
endforeach()
if(problems)
  message(FATAL_ERROR "Headers behind a folder's face:\n${problems}")
endif()
file(TOUCH ${STAMP})
