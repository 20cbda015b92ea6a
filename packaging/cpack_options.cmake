# Read by cpack as it starts. The default show's löytö.tga is packed by name, which the
# archive writer can only do under a UTF-8 locale; say so rather than fail on the file.
set(locale "$ENV{LC_ALL}")
if(locale STREQUAL "")
  set(locale "$ENV{LC_CTYPE}")
endif()
if(locale STREQUAL "")
  set(locale "$ENV{LANG}")
endif()
if(NOT locale MATCHES "[Uu][Tt][Ff]-?8")
  message(FATAL_ERROR "The package holds the default show's löytö.tga, which cpack packs only under a UTF-8 locale "
                      "(this one is '${locale}'): LC_ALL=C.UTF-8 cpack -G DEB, or cmake --workflow --preset package")
endif()
