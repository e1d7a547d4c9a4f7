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

# The shell itself on the offscreen platform, inside the test process.
add_executable(thudwick_qt_tests
  ${CMAKE_CURRENT_LIST_DIR}/qt_shell_test.cpp ${CMAKE_CURRENT_LIST_DIR}/single_instance_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/tray_test.cpp ${CMAKE_CURRENT_LIST_DIR}/render_settings_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qt_fixture.cpp
  ${CMAKE_CURRENT_LIST_DIR}/qt_main.cpp)
set_target_properties(thudwick_qt_tests PROPERTIES AUTOMOC ON)
target_link_libraries(thudwick_qt_tests PRIVATE thudwick_shell thudwick_test_servers Qt6::Test
  GTest::gtest)
thudwick_test_code(thudwick_qt_tests <QApplication> <QWebEngineView> <QWebEnginePage> <QMenu>)
gtest_discover_tests(thudwick_qt_tests DISCOVERY_TIMEOUT 120 PROPERTIES LABELS qt TIMEOUT 300)

# The real program on a private desktop of its own. Each test runs a whole session and a browser
# engine, so they take the end-to-end scenarios' lock and run one at a time.
add_executable(thudwick_qt_process_tests ${CMAKE_CURRENT_LIST_DIR}/process_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/desktop.cpp ${CMAKE_CURRENT_LIST_DIR}/process_main.cpp)
target_link_libraries(thudwick_qt_process_tests PRIVATE thudwick_core thudwick_test_servers
  Qt6::DBus Qt6::Network PkgConfig::XCB GTest::gtest)
thudwick_test_code(thudwick_qt_process_tests <QCoreApplication> <QDBusConnection> <QTcpServer>
  <QTcpSocket>)
target_compile_definitions(thudwick_qt_process_tests PRIVATE
  THUDWICK_PROGRAM="$<TARGET_FILE:thudwick>"
  THUDWICK_TRAY_WATCHER="$<TARGET_FILE:thudwick_test_tray_watcher>")
add_dependencies(thudwick_qt_process_tests thudwick thudwick_test_tray_watcher)
gtest_discover_tests(thudwick_qt_process_tests DISCOVERY_TIMEOUT 120
  PROPERTIES LABELS qt TIMEOUT 300 RESOURCE_LOCK thudwick_e2e)
