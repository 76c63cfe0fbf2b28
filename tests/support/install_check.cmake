# Installs the build tree BUILD_DIR into a fresh PREFIX and checks that the
# program, the manual page and README.txt arrive where users look for them.
# Run by ctest as: cmake -DBUILD_DIR=... -DPREFIX=... -P install_check.cmake
file(REMOVE_RECURSE "${PREFIX}")
execute_process(COMMAND "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${PREFIX}"
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${status}")
endif()
foreach(item bin/zentrova bin/zentrova-analyze share/man/man1/zentrova.1
             share/man/man1/zentrova-analyze.1 share/doc/zentrova/README.txt)
  if(NOT EXISTS "${PREFIX}/${item}")
    message(FATAL_ERROR "not installed: ${item}")
  endif()
endforeach()
file(REMOVE_RECURSE "${PREFIX}")
