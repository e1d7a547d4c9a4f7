# The Qt program: entry, shell, tray, window.
find_package(Qt6 6.4 REQUIRED COMPONENTS Widgets Network WebEngineWidgets WebEngineCore WebChannel DBus)

# The Qt shell: everything under app/src/platform/qt, shared by the program and the Qt tests.
file(GLOB THUDWICK_SHELL_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/app/src/platform/qt/*.cpp
  ${PROJECT_SOURCE_DIR}/app/src/platform/qt/*.h)
add_library(thudwick_shell STATIC ${THUDWICK_SHELL_SOURCES})
set_target_properties(thudwick_shell PROPERTIES AUTOMOC ON)
# libxcb: the display is probed before Qt opens it, and the X tray watched while no tray is up.
pkg_check_modules(THUDWICK_XCB REQUIRED IMPORTED_TARGET xcb)
target_link_libraries(thudwick_shell PUBLIC thudwick_core thudwick_linux
  Qt6::Widgets Qt6::Network Qt6::WebEngineWidgets Qt6::WebEngineCore Qt6::WebChannel Qt6::DBus
  PkgConfig::THUDWICK_XCB)

# The program. The tray's PNG is stored in it as a Qt resource.
add_executable(thudwick ${PROJECT_SOURCE_DIR}/app/src/main/main.cpp)
target_link_libraries(thudwick PRIVATE thudwick_shell thudwick_core thudwick_linux)
qt_add_resources(thudwick thudwick_tray_icon PREFIX /thudwick BASE ${PROJECT_SOURCE_DIR}/app/icons
  FILES ${PROJECT_SOURCE_DIR}/app/icons/tray-icon.png)
