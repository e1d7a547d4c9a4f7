#include "platform/qt/render_settings.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstdio>
#include <optional>
#include <utility>

namespace thudwick {

namespace {

QtMessageHandler g_next_handler = nullptr;
bool g_set_gl_integration = false;
/// Our own drawing switches, before the user's.
QByteArray g_own_switches;
/// The user's own Chromium switches (none: the variable was unset) while ours stand before them.
std::optional<std::optional<QByteArray>> g_user_chromium_flags;

constexpr QLatin1String kHostRulesSwitch("host-resolver-rules");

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

/// One argument of QTWEBENGINE_CHROMIUM_FLAGS as Qt WebEngine splits the variable: at white
/// space outside quotes, with '...' and "..." taken as they stand and no escapes.
struct Argument {
  QString text;
  qsizetype from = 0; // where it stands in the variable, quotes included
  qsizetype to = 0;
};

std::vector<Argument> split_like_qt(const QString& flags) {
  std::vector<Argument> arguments;
  std::optional<Argument> current;
  QChar quote;
  for (qsizetype i = 0; i < flags.size(); ++i) {
    const QChar c = flags[i];
    if (!quote.isNull()) {
      if (c == quote)
        quote = QChar();
      else
        current->text += c;
      continue;
    }
    if (c.isSpace()) {
      if (current) {
        current->to = i;
        arguments.push_back(std::move(*current));
        current.reset();
      }
      continue;
    }
    if (!current)
      current = Argument{{}, i, i};
    if (c == QLatin1Char('"') || c == QLatin1Char('\''))
      quote = c;
    else
      current->text += c;
  }
  if (current && !current->text.isEmpty()) {
    current->to = flags.size();
    arguments.push_back(std::move(*current));
  }
  return arguments;
}

/// The name of the Chromium switch `argument` is ("--name=value" or "-name=value"), or none.
std::optional<QString> switch_name(const QString& argument) {
  const qsizetype prefix = argument.startsWith(QLatin1String("--")) ? 2
                           : argument.startsWith(QLatin1Char('-'))  ? 1
                                                                    : 0;
  if (prefix == 0 || argument.size() == prefix)
    return std::nullopt;
  return argument.mid(prefix).section(QLatin1Char('='), 0, 0);
}

/// `text` as one argument for Qt WebEngine's splitting, whatever quotes it holds.
QString quoted(const QString& text) {
  QString out = QStringLiteral("\"");
  for (const QChar c : text) {
    if (c == QLatin1Char('"'))
      out += QStringLiteral("\"'\"'\"");
    else
      out += c;
  }
  return out + QLatin1Char('"');
}

/// A host name or IPv4 address the resolver's rules can name exactly: no pattern, no separator.
bool plain_host(const std::string& host) {
  if (host.empty())
    return false;
  for (const char c : host)
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-'))
      return false;
  return true;
}

void put_chromium_flags(const std::vector<std::string>& hosts) {
  const std::optional<QByteArray>& user = *g_user_chromium_flags;
  const std::string flags = chromium_flags(g_own_switches.toStdString(),
                                           user ? user->toStdString() : std::string(), hosts);
  qputenv("QTWEBENGINE_CHROMIUM_FLAGS", QByteArray::fromStdString(flags));
}

} // namespace

std::string chromium_flags(std::string_view own, std::string_view user,
                           const std::vector<std::string>& hosts) {
  QString rest = QString::fromUtf8(user.data(), static_cast<qsizetype>(user.size()));
  // Chromium keeps the last of a switch given twice, so the user's resolver rules would
  // replace the closure: they are taken out and joined to it instead. Past "--" nothing is a
  // switch.
  QString user_rules;
  std::vector<Argument> arguments = split_like_qt(rest);
  std::vector<std::pair<qsizetype, qsizetype>> taken;
  for (const Argument& argument : arguments) {
    if (argument.text == QLatin1String("--"))
      break;
    if (switch_name(argument.text) != kHostRulesSwitch)
      continue;
    user_rules = argument.text.section(QLatin1Char('='), 1).trimmed();
    taken.emplace_back(argument.from, argument.to);
  }
  for (auto span = taken.rbegin(); span != taken.rend(); ++span)
    rest.remove(span->first, span->second - span->first);
  rest = rest.trimmed();

  // A named host is mapped to itself, which no later rule can change; everything else, names
  // and addresses alike, is found nowhere.
  QStringList rules;
  if (!user_rules.isEmpty())
    rules << user_rules;
  for (const std::string& host : hosts)
    if (plain_host(host))
      rules << QStringLiteral("MAP %1 %1").arg(QString::fromStdString(host));
  rules << QStringLiteral("MAP * ~NOTFOUND");

  QString flags = QString::fromUtf8(own.data(), static_cast<qsizetype>(own.size()));
  if (!flags.isEmpty())
    flags += QLatin1Char(' ');
  // No UDP that does not go through a proxy: with no proxy, WebRTC gathers nothing over UDP,
  // and its TCP goes through the network, where the rules below hold.
  flags += QStringLiteral("--force-webrtc-ip-handling-policy=disable_non_proxied_udp");
  flags +=
      QStringLiteral(" --%1=%2").arg(kHostRulesSwitch, quoted(rules.join(QLatin1String(", "))));
  if (!rest.isEmpty())
    flags += QLatin1Char(' ') + rest;
  return flags.toStdString();
}

void choose_render_settings() {
  std::optional<QByteArray> user;
  if (qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"))
    user = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
  g_user_chromium_flags = user;
  if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND")) {
    // The user's backend may draw with GL, which Qt WebEngine needs shared with Qt Quick.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    g_own_switches.clear();
    put_chromium_flags({});
    return;
  }
  qputenv("QT_QUICK_BACKEND", "software");
  if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION")) {
    qputenv("QT_XCB_GL_INTEGRATION", "none");
    g_set_gl_integration = true;
  }
  g_own_switches = "--disable-gpu";
  put_chromium_flags({});
  g_next_handler = qInstallMessageHandler(without_gl_reports);
}

void limit_engine_network(const std::vector<std::string>& hosts) {
  if (g_user_chromium_flags)
    put_chromium_flags(hosts);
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
