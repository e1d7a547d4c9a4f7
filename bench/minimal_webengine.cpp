// The yardstick for the whole-program figures: the least a Qt WebEngine program with a tray
// icon can be. It shows one static page in a window of the settings window's size, with Qt's
// and Chromium's defaults (only the sandbox is turned off for root, which Chromium requires),
// and lives until it is ended. bench/whole_program.mjs measures it beside the real program.

#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWebEngineView>

#include <unistd.h>

int main(int argc, char** argv) {
  if (::geteuid() == 0)
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  QApplication app(argc, argv);

  QPixmap image(32, 32);
  image.fill(QColor(0x4a, 0x9e, 0xff));
  QSystemTrayIcon tray{QIcon(image)};
  tray.show();

  QWebEngineView view;
  view.setWindowTitle(QStringLiteral("Minimal page"));
  view.resize(480, 620);
  view.setHtml(QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
                              "<title>Minimal page</title></head>"
                              "<body><h1>Minimal page</h1><p>One static page.</p></body></html>"));
  view.show();
  return app.exec();
}
