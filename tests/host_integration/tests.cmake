# The real executable under Xvfb, driven through Qt WebEngine's remote debugging port.
if(TARGET vokara-client)
  find_package(X11 REQUIRED)
  find_program(VOKARA_NODE node REQUIRED)

  # Closes a window as a window manager would (Xvfb runs none); shared by host tests.
  add_executable(vokara_x11_close ${CMAKE_CURRENT_LIST_DIR}/x11_close.c)
  target_link_libraries(vokara_x11_close PRIVATE X11::X11)

  add_test(NAME host_integration.startup
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/startup_test.sh
                   $<TARGET_FILE:vokara-client> $<TARGET_FILE:vokara_x11_close> ${CMAKE_CURRENT_BINARY_DIR}/startup)
  set_tests_properties(host_integration.startup PROPERTIES TIMEOUT 180)

  # The README's run command with this executable.
  vokara_add_service_port_test(host_integration.run_command ${CMAKE_CURRENT_LIST_DIR}/run_command_test.sh
                               ${CMAKE_CURRENT_BINARY_DIR}/run_command 180)
endif()

# No usable display: the failure line and exit code of every other build failure.
if(TARGET vokara-client)
  add_test(NAME host_integration.no_display
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/no_display_test.sh $<TARGET_FILE:vokara-client>
                   ${CMAKE_CURRENT_BINARY_DIR}/no_display)
  set_tests_properties(host_integration.no_display PROPERTIES TIMEOUT 120)
endif()
