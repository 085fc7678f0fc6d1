# Icon pixels compiled into the library, and what `cmake --install` puts on a Linux
# desktop: the executable, its .desktop entry and the hicolor theme icons.
include(${PROJECT_SOURCE_DIR}/tools/iconpixels/iconpixels.cmake)
include(GNUInstallDirs)

# The executable is defined later (src/host.cmake), so its rule is added once the
# whole project has been read.
function(_vokara_install_client)
  if(TARGET vokara-client)
    install(TARGETS vokara-client RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT vokara)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL _vokara_install_client)

install(FILES ${PROJECT_SOURCE_DIR}/config/vokara-client.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT desktop)
foreach(size IN ITEMS 16 24 32 48 64 128 256)
  install(FILES ${PROJECT_SOURCE_DIR}/icons/${size}x${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME vokara-client.png COMPONENT desktop)
endforeach()
install(FILES ${PROJECT_SOURCE_DIR}/icons/vokara-client.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT desktop)
