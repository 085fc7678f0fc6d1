# The asset tests check the generated table against the web build in this build tree,
# and the table's CSP hashes against the injected page scripts (as the build wrote them
# out) with an independent SHA-256.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
target_link_libraries(vokara_tests PRIVATE OpenSSL::Crypto)
if(VOKARA_EMBED_WEB)
  target_compile_definitions(vokara_tests PRIVATE VOKARA_EMBED_WEB=1)
endif()
if(TARGET vokara_pagescripts)
  target_compile_definitions(vokara_tests PRIVATE VOKARA_PAGE_SCRIPTS_DIR="${VOKARA_PAGE_SCRIPTS_DIR}")
endif()
