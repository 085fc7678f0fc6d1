# The Secret Service backend of the refresh-token store against a private gnome-keyring
# on a private session bus (skipped where gnome-keyring or dbus-run-session is missing).
find_program(VOKARA_DBUS_RUN_SESSION dbus-run-session)
find_program(VOKARA_GNOME_KEYRING gnome-keyring-daemon)
if(VOKARA_DBUS_RUN_SESSION AND VOKARA_GNOME_KEYRING)
  add_test(NAME lib.secret_service_token_store
           COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/secret_service_test.sh $<TARGET_FILE:vokara_tests>
                   ${CMAKE_CURRENT_BINARY_DIR}/secret_service)
  set_tests_properties(lib.secret_service_token_store PROPERTIES TIMEOUT 120)
endif()
