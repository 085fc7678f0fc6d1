# Writes the scripts the Qt shell injects into every page to <build>/page-scripts, for
# the embedded asset table's CSP hashes. Qt's own client comes from the QtWebChannel
# library, so a Qt update writes them again.
find_package(Qt6 REQUIRED COMPONENTS Core WebChannel)

add_executable(vokara_pagescripts ${CMAKE_CURRENT_LIST_DIR}/main.cpp
  ${PROJECT_SOURCE_DIR}/src/shell/qt/page_scripts.cpp ${PROJECT_SOURCE_DIR}/src/shell/qt/scripts.qrc)
set_target_properties(vokara_pagescripts PROPERTIES AUTORCC ON)
target_include_directories(vokara_pagescripts PRIVATE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(vokara_pagescripts PRIVATE Qt6::Core Qt6::WebChannel)
target_compile_options(vokara_pagescripts PRIVATE -Wall -Wextra)

set(VOKARA_PAGE_SCRIPTS_DIR ${PROJECT_BINARY_DIR}/page-scripts)
set(VOKARA_PAGE_SCRIPTS_STAMP ${PROJECT_BINARY_DIR}/page-scripts.stamp)
add_custom_command(
  OUTPUT ${VOKARA_PAGE_SCRIPTS_STAMP}
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${VOKARA_PAGE_SCRIPTS_DIR} ${VOKARA_PAGE_SCRIPTS_STAMP}
  COMMAND vokara_pagescripts ${VOKARA_PAGE_SCRIPTS_DIR}
  COMMAND ${CMAKE_COMMAND} -E touch ${VOKARA_PAGE_SCRIPTS_STAMP}
  DEPENDS vokara_pagescripts $<TARGET_FILE:Qt6::WebChannel>
  COMMENT "Writing out the injected page scripts"
  VERBATIM)
