#include "platform/qt/render_settings.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <optional>

namespace thudwick {

namespace {

QtMessageHandler g_next_handler = nullptr;
bool g_set_gl_integration = false;
/// The user's own Chromium switches (none: the variable was unset) while ours stand before them.
std::optional<std::optional<QByteArray>> g_user_chromium_flags;

/// With GL off by choice, Qt and Qt WebEngine say on every start that they found none.
bool reports_missing_gl(const QString& message) {
  return message.startsWith(QLatin1String("QXcbIntegration: Cannot create platform OpenGL")) ||
         message.trimmed() == QLatin1String("No suitable graphics backend found");
}

void without_gl_reports(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtWarningMsg && reports_missing_gl(message))
    return;
  if (g_next_handler)
    g_next_handler(type, context, message);
  else
    std::fputs(qPrintable(qFormatLogMessage(type, context, message) + QLatin1Char('\n')), stderr);
}

} // namespace

void choose_render_settings() {
  if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) {
    // The user's backend may draw with GL, which Qt WebEngine needs shared with Qt Quick.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return;
  }
  qputenv("QT_QUICK_BACKEND", "software");
  if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) {
    qputenv("QT_XCB_GL_INTEGRATION", "none");
    g_set_gl_integration = true;
  }
  QByteArray flags = "--disable-gpu";
  std::optional<QByteArray> own;
  if (qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS")) {
    own = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    if (!own->isEmpty())
      flags += ' ' + *own;
  }
  g_user_chromium_flags = own;
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
  g_next_handler = qInstallMessageHandler(without_gl_reports);
}

void restore_render_environment() {
  if (!g_user_chromium_flags)
    return; // nothing was set, or it has been given back already
  // QT_QUICK_BACKEND stays: Qt Quick reads it when the first page view is made, later than this.
  if (g_set_gl_integration)
    qunsetenv("QT_XCB_GL_INTEGRATION");
  if (*g_user_chromium_flags)
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", **g_user_chromium_flags);
  else
    qunsetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  g_set_gl_integration = false;
  g_user_chromium_flags.reset();
}

} // namespace thudwick
