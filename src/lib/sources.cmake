file(GLOB _part_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(APPEND VOKARA_LIB_SOURCES ${_part_sources})

# The refresh-token store talks to the Secret Service through libsecret. The library
# target is created after this file is read, so the link is added once it exists.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL target_link_libraries vokara PUBLIC PkgConfig::LIBSECRET)
