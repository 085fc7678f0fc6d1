# The tray, close behaviour and host commands of the real executable under Xvfb with a
# notification area (trayer); reuses the host-integration helpers. The restart check
# stands in for the chat service where the embedded web client expects it
# (VOKARA_API_BASE), so the tests that take that port hold one lock.
if(TARGET vokara-client AND TARGET vokara_x11_close)
  if(VOKARA_API_BASE MATCHES "^http://127\\.0\\.0\\.1:([0-9]+)$")
    add_test(NAME tray_integration.tray
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/tray_test.sh
                     $<TARGET_FILE:vokara-client> $<TARGET_FILE:vokara_x11_close> ${CMAKE_CURRENT_BINARY_DIR}/tray_integration
                     ${CMAKE_MATCH_1})
    set_tests_properties(tray_integration.tray PROPERTIES TIMEOUT 420 RESOURCE_LOCK vokara_service_port)
  endif()
endif()
