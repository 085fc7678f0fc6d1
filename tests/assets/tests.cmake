# The asset tests check the generated table against the web build in this build tree,
# and the table's CSP hashes against the page scripts with an independent SHA-256.
find_package(OpenSSL REQUIRED COMPONENTS Crypto)
target_link_libraries(vokara_tests PRIVATE OpenSSL::Crypto)
if(VOKARA_EMBED_WEB)
  target_compile_definitions(vokara_tests PRIVATE VOKARA_EMBED_WEB=1)
endif()
