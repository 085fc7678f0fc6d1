file(GLOB _part_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(APPEND VOKARA_LIB_SOURCES ${_part_sources})
