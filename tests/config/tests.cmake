# Tests of the compiled-in configuration that need more than the unit-test binary.

# The unit tests decode the program icon a second way (libpng) to check the
# generated default-icon pixels.
find_package(PNG)
if(PNG_FOUND)
  target_link_libraries(vokara_tests PRIVATE PNG::PNG)
  target_compile_definitions(vokara_tests PRIVATE VOKARA_HAVE_LIBPNG=1)
endif()

# The Windows resource script must compile with a real resource compiler.
add_test(NAME config.windows_resources
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_windows_resources.sh
                 ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/windows_resources)

# `cmake --install` puts the .desktop entry and the hicolor icons in place.
add_test(NAME config.desktop_install
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_desktop_install.sh
                 ${CMAKE_COMMAND} ${PROJECT_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR}/desktop_install)

# The icon pixel generator fails loudly on damaged input.
add_test(NAME config.iconpixels_rejects_damaged_input
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_iconpixels.sh $<TARGET_FILE:vokara_iconpixels>
                 ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/iconpixels)
