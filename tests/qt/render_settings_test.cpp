// How the shell draws its page: with Qt Quick's software backend, and without leaving its
// switches in the environment that programs started from the shell inherit.

#include "qt_fixture.h"

#include <QQuickWindow>

#include <gtest/gtest.h>

namespace thudwick::test {
namespace {

TEST(RenderSettings, ThePageIsDrawnInSoftwareAndChildrenGetTheUsersEnvironment) {
  ShellOptions options;
  options.assets["/page.html"] = page_with_script("");
  TestShell shell(std::move(options));
  WindowSpec spec;
  spec.label = "probe";
  spec.page = "page.html";
  spec.visible = true;
  shell.open(spec);
  // Qt WebEngine asks for GL as its graphics interface; the software backend still draws.
  EXPECT_EQ(QQuickWindow::sceneGraphBackend(), QStringLiteral("software"));

  // A browser opening a link, or any Qt program started from here, must not run without GL or
  // with the page's Chromium switches. The test runs with neither set by its caller.
  EXPECT_FALSE(qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
      << qPrintable(qEnvironmentVariable("QT_XCB_GL_INTEGRATION"));
  EXPECT_FALSE(qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"))
      << qPrintable(qEnvironmentVariable("QTWEBENGINE_CHROMIUM_FLAGS"));
}

} // namespace
} // namespace thudwick::test
