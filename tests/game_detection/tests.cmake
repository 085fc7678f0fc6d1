# Game detection against real processes and a local HTTPS fake of the game's live-data service.
find_program(VOKARA_NODE_EXECUTABLE node)
find_program(VOKARA_OPENSSL_EXECUTABLE openssl)

add_executable(lol_process_tests ${CMAKE_CURRENT_LIST_DIR}/process_check_itest.cpp)
target_link_libraries(lol_process_tests PRIVATE vokara GTest::gtest GTest::gtest_main)
# The cases start processes named like the game, so they must not overlap one another.
gtest_discover_tests(lol_process_tests DISCOVERY_TIMEOUT 60
  PROPERTIES RESOURCE_LOCK lol_game_processes TIMEOUT 60)

if(VOKARA_NODE_EXECUTABLE AND VOKARA_OPENSSL_EXECUTABLE)
  add_executable(lol_live_client_tests ${CMAKE_CURRENT_LIST_DIR}/live_client_https_itest.cpp)
  target_link_libraries(lol_live_client_tests PRIVATE vokara GTest::gtest GTest::gtest_main)
  target_compile_definitions(lol_live_client_tests PRIVATE
    VOKARA_NODE="${VOKARA_NODE_EXECUTABLE}"
    VOKARA_OPENSSL="${VOKARA_OPENSSL_EXECUTABLE}"
    VOKARA_FAKE_LIVE_CLIENT="${CMAKE_CURRENT_LIST_DIR}/fake_live_client.cjs")
  gtest_discover_tests(lol_live_client_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 60)
else()
  message(WARNING "node or openssl not found: the live-data HTTPS tests are not built")
endif()
