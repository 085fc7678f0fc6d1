# The whole program end to end under Xvfb against the local chat service. The service
# listens where the embedded web client expects it (VOKARA_API_BASE), so the tests that
# take that port hold one lock. vokara_x11_close comes from tests/host_integration (read
# after this file; it exists whenever the host is built).
if(TARGET vokara-client)
  vokara_add_service_port_test(desktop_e2e.chat ${CMAKE_CURRENT_LIST_DIR}/desktop_e2e.sh
                               ${CMAKE_CURRENT_BINARY_DIR}/desktop_e2e 420)
endif()
