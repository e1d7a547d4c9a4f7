// How the shell draws its page: with Qt Quick's software backend, and without leaving its
// switches in the environment that programs started from the shell inherit; and how its
// switches that close the engine's network join the user's own.

#include "qt_fixture.h"

#include "platform/qt/render_settings.h"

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

TEST(RenderSettings, TheUsersSwitchesJoinTheNetworkClosureWithoutUndoingIt) {
  const std::string webrtc = "--force-webrtc-ip-handling-policy=disable_non_proxied_udp";
  const std::vector<std::string> hosts = {"fonts.googleapis.com", "fonts.gstatic.com"};
  const std::string named = "MAP fonts.googleapis.com fonts.googleapis.com, "
                            "MAP fonts.gstatic.com fonts.gstatic.com, MAP * ~NOTFOUND";
  const struct {
    const char* what;
    std::string own;
    std::string user;
    std::vector<std::string> hosts;
    std::string flags;
  } cases[] = {
      {"no switches of the user's", "--disable-gpu", "", hosts,
       "--disable-gpu " + webrtc + " --host-resolver-rules=\"" + named + "\""},
      {"no host named: nothing resolves",
       "",
       "",
       {},
       webrtc + " --host-resolver-rules=\"MAP * ~NOTFOUND\""},
      // Chromium keeps the last of a switch given twice: the user's rules come first inside
      // ours instead, and their other switches after ours.
      {"the user's rules and another switch", "--disable-gpu",
       "--host-resolver-rules=\"MAP fonts.gstatic.com 127.0.0.1:4443\" --ignore-certificate-errors",
       hosts,
       "--disable-gpu " + webrtc +
           " --host-resolver-rules=\"MAP fonts.gstatic.com 127.0.0.1:4443, " + named +
           "\" --ignore-certificate-errors"},
      {"a single dash, single quotes, given twice: the last counts",
       "",
       "-host-resolver-rules='MAP a b' --v=1   --host-resolver-rules='MAP c d'",
       {},
       webrtc + " --host-resolver-rules=\"MAP c d, MAP * ~NOTFOUND\" --v=1"},
      {"a quote inside the user's rules",
       "",
       "--host-resolver-rules='MAP \"x\" y'",
       {},
       webrtc + " --host-resolver-rules=\"MAP \"'\"'\"x\"'\"'\" y, MAP * ~NOTFOUND\""},
      {"past -- nothing is a switch",
       "",
       "--v=1 -- --host-resolver-rules=x",
       {},
       webrtc + " --host-resolver-rules=\"MAP * ~NOTFOUND\" --v=1 -- --host-resolver-rules=x"},
      {"the user's own WebRTC policy comes after ours and wins",
       "",
       "--force-webrtc-ip-handling-policy=default",
       {},
       webrtc +
           " --host-resolver-rules=\"MAP * ~NOTFOUND\" --force-webrtc-ip-handling-policy=default"},
      {"a host that would be a pattern or a list is not named",
       "",
       "",
       {"*", "a.example, *", "Upper.example", "127.0.0.1"},
       webrtc + " --host-resolver-rules=\"MAP 127.0.0.1 127.0.0.1, MAP * ~NOTFOUND\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(chromium_flags(c.own, c.user, c.hosts), c.flags) << c.what;
}

} // namespace
} // namespace thudwick::test
