# libFuzzer targets under ASan/UBSan (clang only), linked against the library itself, so a
# target builds from exactly the sources the program does. Each registers a short smoke run
# from its seeds (ctest label "fuzz"); run longer by hand, e.g.
#   build/fuzz/lol_match_reader_fuzz -max_total_time=60 -dict=tests/fuzz/json.dict \
#     build/fuzz/fuzz-corpus/lol_match_reader tests/fuzz/corpus/lol_match_reader
# (new inputs go to the first folder, so the seeds stay as they are).
if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "VOKARA_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++)")
endif()
enable_testing()

set(VOKARA_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VOKARA_SANITIZERS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
# The library carries the coverage hooks too, or the fuzzer would be blind inside the code it tests.
target_compile_options(vokara PRIVATE -fsanitize=fuzzer-no-link ${VOKARA_SANITIZERS})

function(vokara_add_fuzzer name)
  add_executable(${name} ${VOKARA_FUZZ_DIR}/${name}.cpp)
  target_compile_options(${name} PRIVATE -fsanitize=fuzzer ${VOKARA_SANITIZERS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer ${VOKARA_SANITIZERS})
  target_link_libraries(${name} PRIVATE vokara)
  # A short run from the seeds keeps the target working; new inputs go to the build tree.
  string(REPLACE "_fuzz" "" corpus ${name})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/fuzz-corpus/${corpus})
  file(MAKE_DIRECTORY ${work})
  add_test(NAME ${name}_smoke
    COMMAND ${name} -runs=20000 -max_len=4096 -dict=${VOKARA_FUZZ_DIR}/json.dict
            ${work} ${VOKARA_FUZZ_DIR}/corpus/${corpus})
  set_tests_properties(${name}_smoke PROPERTIES TIMEOUT 300 LABELS fuzz)
endfunction()

vokara_add_fuzzer(lol_match_reader_fuzz)
vokara_add_fuzzer(command_args_fuzz)
vokara_add_fuzzer(invoke_request_fuzz)
