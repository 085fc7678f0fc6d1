# The tray, close behaviour and host commands of the real executable under Xvfb with a
# notification area (trayer); reuses the host-integration helpers.
if(TARGET vokara-client AND TARGET vokara_x11_close)
  add_test(NAME tray_integration.tray
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/tray_test.sh
                   $<TARGET_FILE:vokara-client> $<TARGET_FILE:vokara_x11_close> ${CMAKE_CURRENT_BINARY_DIR}/tray)
  set_tests_properties(tray_integration.tray PROPERTIES TIMEOUT 240)
endif()
