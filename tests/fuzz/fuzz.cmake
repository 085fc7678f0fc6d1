# libFuzzer targets under ASan/UBSan (clang only). Run for a bounded time, e.g.
#   build/fuzz/tests/lol_match_reader_fuzz -max_total_time=60 tests/fuzz/corpus/lol_match_reader
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(WARNING "VOKARA_FUZZ needs clang (configure with CXX=clang++); fuzz targets skipped")
  return()
endif()

set(VOKARA_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VOKARA_FUZZ_FLAGS -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)

function(vokara_add_fuzzer name)
  add_executable(${name} ${ARGN})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_compile_options(${name} PRIVATE ${VOKARA_FUZZ_FLAGS})
  target_link_options(${name} PRIVATE ${VOKARA_FUZZ_FLAGS})
  target_link_libraries(${name} PRIVATE nlohmann_json::nlohmann_json CURL::libcurl)
  # A short run from the seeds keeps the target working; new inputs go to the build tree.
  string(REPLACE "_fuzz" "" corpus ${name})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/fuzz-corpus/${corpus})
  file(MAKE_DIRECTORY ${work})
  add_test(NAME ${name}_smoke
    COMMAND ${name} -runs=20000 -max_len=4096 -dict=${VOKARA_FUZZ_DIR}/json.dict
            ${work} ${VOKARA_FUZZ_DIR}/corpus/${corpus})
  set_tests_properties(${name}_smoke PROPERTIES TIMEOUT 300)
endfunction()

vokara_add_fuzzer(lol_match_reader_fuzz
  ${VOKARA_FUZZ_DIR}/lol_match_reader_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/src/game_detection/lol/match_reader.cpp
  ${PROJECT_SOURCE_DIR}/src/game_detection/lol/utf8_text.cpp)

if(EXISTS ${PROJECT_SOURCE_DIR}/src/lib/command_args.cpp)
  vokara_add_fuzzer(command_args_fuzz
    ${VOKARA_FUZZ_DIR}/command_args_fuzz.cpp
    ${PROJECT_SOURCE_DIR}/src/lib/command_args.cpp)
endif()

find_package(OpenSSL REQUIRED COMPONENTS Crypto)
vokara_add_fuzzer(invoke_request_fuzz
  ${VOKARA_FUZZ_DIR}/invoke_request_fuzz.cpp
  ${PROJECT_SOURCE_DIR}/src/shell/invoke_request.cpp)
target_link_libraries(invoke_request_fuzz PRIVATE OpenSSL::Crypto)
