# The Qt shell on the offscreen platform, and the real program under Xvfb with a private
# session bus and a test tray host. Label qt.
if(NOT THUDWICK_APP)
  return()
endif()

find_package(Qt6 6.4 REQUIRED COMPONENTS Test DBus)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb)

# A StatusNotifierWatcher for a private session bus: the tray host of the process tests.
add_executable(thudwick_test_tray_watcher ${CMAKE_CURRENT_LIST_DIR}/tray_watcher.cpp)
set_target_properties(thudwick_test_tray_watcher PROPERTIES AUTOMOC ON)
target_link_libraries(thudwick_test_tray_watcher PRIVATE Qt6::DBus)

file(GLOB THUDWICK_QT_TESTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qt_fixture.cpp ${CMAKE_CURRENT_LIST_DIR}/desktop.cpp)
add_executable(thudwick_qt_tests ${THUDWICK_QT_TESTS} ${CMAKE_CURRENT_LIST_DIR}/qt_main.cpp)
set_target_properties(thudwick_qt_tests PROPERTIES AUTOMOC ON)
target_link_libraries(thudwick_qt_tests PRIVATE thudwick_shell thudwick_test_support Qt6::Test
  Qt6::DBus PkgConfig::XCB GTest::gtest)
target_compile_definitions(thudwick_qt_tests PRIVATE
  THUDWICK_TRAY_WATCHER="$<TARGET_FILE:thudwick_test_tray_watcher>")
add_dependencies(thudwick_qt_tests thudwick_test_tray_watcher)
if(TARGET thudwick)
  target_compile_definitions(thudwick_qt_tests PRIVATE THUDWICK_PROGRAM="$<TARGET_FILE:thudwick>")
  add_dependencies(thudwick_qt_tests thudwick)
endif()
gtest_discover_tests(thudwick_qt_tests PROPERTIES LABELS qt DISCOVERY_TIMEOUT 120 TIMEOUT 300)

# The shell's whole-program figures: start-up to the tray and to the page, idle memory and CPU.
# A plain program that bench/run calls; it prints and asserts nothing.
if(TARGET thudwick)
  add_executable(thudwick_shell_figures ${PROJECT_SOURCE_DIR}/bench/shell_figures.cpp
    ${CMAKE_CURRENT_LIST_DIR}/desktop.cpp)
  target_link_libraries(thudwick_shell_figures PRIVATE thudwick_test_support Qt6::DBus
    Qt6::Network PkgConfig::XCB)
  target_compile_definitions(thudwick_shell_figures PRIVATE
    THUDWICK_PROGRAM="$<TARGET_FILE:thudwick>"
    THUDWICK_TRAY_WATCHER="$<TARGET_FILE:thudwick_test_tray_watcher>")
  add_dependencies(thudwick_shell_figures thudwick thudwick_test_tray_watcher)
endif()
