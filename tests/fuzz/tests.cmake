# A fuzz tree configured with the unit tests or the host left on stops at configure time.
add_test(NAME fuzz.configure_refuses_tests_and_host
         COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/check_configure.sh
                 ${CMAKE_COMMAND} ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_BINARY_DIR}/fuzz_configure)
