# The shell interface and its shared logic join the library; the Qt backend
# (src/shell/qt) is built only with the host.
file(GLOB _part_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
list(APPEND VOKARA_LIB_SOURCES ${_part_sources})
file(GLOB _qt_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/qt/*.cpp ${CMAKE_CURRENT_LIST_DIR}/qt/*.h)
list(APPEND VOKARA_QT_SOURCES ${_qt_sources})

# Page requests carry raw bytes as Base64, decoded with OpenSSL's decoder.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL target_link_libraries vokara PRIVATE OpenSSL::Crypto)

# The display check connects to the X server the way Qt's xcb platform does.
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL target_link_libraries vokara PRIVATE PkgConfig::XCB)
