# The desktop executable: main wires the library's start-up to the Qt shell backend.
find_package(Qt6 REQUIRED COMPONENTS Widgets WebEngineWidgets WebChannel)

add_executable(vokara-client ${CMAKE_CURRENT_LIST_DIR}/main.cpp ${VOKARA_QT_SOURCES}
  ${CMAKE_CURRENT_LIST_DIR}/shell/qt/scripts.qrc)
set_target_properties(vokara-client PROPERTIES AUTOMOC ON AUTORCC ON)
target_link_libraries(vokara-client PRIVATE vokara Qt6::Widgets Qt6::WebEngineWidgets Qt6::WebChannel)
target_compile_options(vokara-client PRIVATE -Wall -Wextra)
