// The Qt tests run on the offscreen platform: no display, no tray host. The tests that need
// those start the real program under Xvfb with a private session bus instead.

#include "platform/qt/qt_shell.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <cstdlib>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests))
    return RUN_ALL_TESTS();
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  thudwick::prepare_qt_process();
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
