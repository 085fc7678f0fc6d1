# The whole program end to end under Xvfb against the local chat service. The service
# listens where the embedded web client expects it (VOKARA_API_BASE), so the tests that
# take that port hold one lock. vokara_x11_close comes from tests/host_integration (read
# after this file; it exists whenever the host is built).
if(TARGET vokara-client)
  if(VOKARA_API_BASE MATCHES "^http://127\\.0\\.0\\.1:([0-9]+)$")
    add_test(NAME desktop_e2e.chat
             COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/desktop_e2e.sh
                     $<TARGET_FILE:vokara-client> $<TARGET_FILE:vokara_x11_close> ${CMAKE_CURRENT_BINARY_DIR}/desktop_e2e
                     ${CMAKE_MATCH_1})
    set_tests_properties(desktop_e2e.chat PROPERTIES TIMEOUT 420 RESOURCE_LOCK vokara_service_port)
  endif()
endif()
