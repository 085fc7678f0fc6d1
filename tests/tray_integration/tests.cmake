# The tray, close behaviour and host commands of the real executable under Xvfb with a
# notification area (trayer); reuses the host-integration helpers. The restart check
# stands in for the chat service where the embedded web client expects it
# (VOKARA_API_BASE), so the tests that take that port hold one lock.
if(TARGET vokara-client AND TARGET vokara_x11_close)
  vokara_add_service_port_test(tray_integration.tray ${CMAKE_CURRENT_LIST_DIR}/tray_test.sh
                               ${CMAKE_CURRENT_BINARY_DIR}/tray_integration 420)
endif()
