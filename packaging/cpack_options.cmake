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
# Without dpkg-shlibdeps (or file, by which CPack finds the programs) CPack would make a
# package that depends on nothing, and only warn.
if(CPACK_GENERATOR STREQUAL "DEB")
  foreach(tool dpkg-shlibdeps file)
    find_program(found_${tool} ${tool})
    if(NOT found_${tool})
      message(FATAL_ERROR "The package's dependencies need ${tool}: scripts/install-deps --package installs it")
    endif()
  endforeach()
endif()
