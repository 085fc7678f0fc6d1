# Builds the web client and compiles its output into the `vokara` library as the
# embedded asset table (<build>/generated/embedded_assets.cpp).
#
# VOKARA_EMBED_WEB=OFF skips the web build (no Node needed) and embeds an empty table.

option(VOKARA_EMBED_WEB "Build the web client and embed it in the host" ON)
set(VOKARA_API_BASE "http://127.0.0.1:8787" CACHE STRING "Chat service origin compiled into the web client")
set(VOKARA_STUN_URL "stun:stun.l.google.com:19302" CACHE STRING "STUN server compiled into the web client")

add_subdirectory(${PROJECT_SOURCE_DIR}/tools/assetgen ${PROJECT_BINARY_DIR}/tools/assetgen)

set(_web_src ${PROJECT_SOURCE_DIR}/web)
set(_web_out ${PROJECT_BINARY_DIR}/web-dist)
set(_web_stamp ${PROJECT_BINARY_DIR}/web-dist.stamp)
set(_assets_cpp ${PROJECT_BINARY_DIR}/generated/embedded_assets.cpp)

# The scripts the host injects into every page give the table's CSP hashes; without the
# host nothing is injected and the table has none.
set(_scripts_args "")
set(_scripts_depends "")
if(VOKARA_BUILD_HOST)
  include(${PROJECT_SOURCE_DIR}/tools/pagescripts/pagescripts.cmake)
  set(_scripts_args --scripts-dir ${VOKARA_PAGE_SCRIPTS_DIR})
  set(_scripts_depends ${VOKARA_PAGE_SCRIPTS_STAMP})
endif()

if(VOKARA_EMBED_WEB)
  find_program(VOKARA_NPM npm)
  if(NOT VOKARA_NPM)
    message(FATAL_ERROR "npm not found: install Node.js or configure with -DVOKARA_EMBED_WEB=OFF")
  endif()

  # Every web source except dependencies and tests. node_modules is never walked:
  # the top level is listed (so new folders reconfigure), then each other folder recursively.
  file(GLOB _web_top CONFIGURE_DEPENDS LIST_DIRECTORIES true ${_web_src}/*)
  set(_web_inputs "")
  foreach(item IN LISTS _web_top)
    get_filename_component(name ${item} NAME)
    if(name MATCHES "^(node_modules|tests?|\\..*)$")
      continue()
    endif()
    if(IS_DIRECTORY ${item})
      file(GLOB_RECURSE _files CONFIGURE_DEPENDS ${item}/*)
      list(APPEND _web_inputs ${_files})
    else()
      list(APPEND _web_inputs ${item})
    endif()
  endforeach()
  list(FILTER _web_inputs EXCLUDE REGEX "(/node_modules/|/tests?/|\\.(test|spec)\\.[cm]?[jt]s$)")

  # The build settings are inputs too: this file changes only when they do.
  set(_web_env ${PROJECT_BINARY_DIR}/web-build.env)
  file(CONFIGURE OUTPUT ${_web_env} CONTENT "VITE_API_BASE=${VOKARA_API_BASE}\nVITE_STUN_URL=${VOKARA_STUN_URL}\n")

  # The output folder is emptied first, so the table can only ever name files of this build.
  # Each build tree writes its own output folder, so Vite's one-build-per-project lock
  # (which would fail parallel build trees and test harnesses) is bypassed.
  add_custom_command(
    OUTPUT ${_web_stamp} ${_web_out}/index.html
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${_web_out} ${_web_stamp}
    COMMAND ${CMAKE_COMMAND} -E env VOKARA_WEB_OUT=${_web_out} VITE_API_BASE=${VOKARA_API_BASE}
            VITE_STUN_URL=${VOKARA_STUN_URL} ${VOKARA_NPM} run build --workspace web -- --bypass-lock
    COMMAND ${CMAKE_COMMAND} -E touch ${_web_stamp}
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    DEPENDS ${_web_inputs} ${_web_env} ${PROJECT_SOURCE_DIR}/package.json ${PROJECT_SOURCE_DIR}/package-lock.json
    COMMENT "Building the web client into ${_web_out}"
    VERBATIM)

  add_custom_command(
    OUTPUT ${_assets_cpp}
    COMMAND vokara_assetgen --web-dir ${_web_out} ${_scripts_args} --out ${_assets_cpp}
    DEPENDS vokara_assetgen ${_web_stamp} ${_scripts_depends}
    COMMENT "Generating the embedded asset table"
    VERBATIM)
else()
  add_custom_command(
    OUTPUT ${_assets_cpp}
    COMMAND vokara_assetgen ${_scripts_args} --out ${_assets_cpp}
    DEPENDS vokara_assetgen ${_scripts_depends}
    COMMENT "Generating an empty embedded asset table"
    VERBATIM)
endif()

target_sources(vokara PRIVATE ${_assets_cpp})
