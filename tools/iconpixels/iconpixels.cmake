# Decodes the first image of icons/icon.ico into constant pixel data for the library.
find_package(PNG REQUIRED)

add_executable(vokara_iconpixels ${CMAKE_CURRENT_LIST_DIR}/iconpixels.cpp)
target_link_libraries(vokara_iconpixels PRIVATE PNG::PNG)
target_compile_options(vokara_iconpixels PRIVATE -Wall -Wextra)

set(VOKARA_DEFAULT_ICON_SOURCE ${CMAKE_BINARY_DIR}/generated/config/default_icon_pixels.cpp)
add_custom_command(
  OUTPUT ${VOKARA_DEFAULT_ICON_SOURCE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/generated/config
  COMMAND vokara_iconpixels ${PROJECT_SOURCE_DIR}/icons/icon.ico ${VOKARA_DEFAULT_ICON_SOURCE}
  DEPENDS vokara_iconpixels ${PROJECT_SOURCE_DIR}/icons/icon.ico
  COMMENT "Decoding the default icon pixels"
  VERBATIM)
target_sources(vokara PRIVATE ${VOKARA_DEFAULT_ICON_SOURCE})
