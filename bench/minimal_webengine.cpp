// The yardstick for the whole-program figures: the least a Qt WebEngine program with a tray
// icon can be. It shows one static page in a window of the settings window's size, with Qt's
// and Chromium's defaults (only the sandbox is turned off for root, which Chromium requires),
// and lives until it is ended. bench/whole_program.mjs measures it beside the real program.
//
//   thudwick_minimal_webengine [--image FILE]   with FILE shown in a 30 x 30 box under the text
//
// The image variant tells what a page costs for having one image at all: Chromium keeps waking
// the renderer of such a page now and then, whatever the image is.

#include <QApplication>
#include <QByteArray>
#include <QColor>
#include <QFile>
#include <QIcon>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QWebEngineView>

#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv) {
  if (::geteuid() == 0)
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  QApplication app(argc, argv);

  QPixmap image(32, 32);
  image.fill(QColor(0x4a, 0x9e, 0xff));
  QSystemTrayIcon tray{QIcon(image)};
  tray.show();

  QString image_box;
  if (argc == 3 && std::strcmp(argv[1], "--image") == 0) {
    QFile file(QString::fromLocal8Bit(argv[2]));
    if (!file.open(QIODevice::ReadOnly)) {
      std::fprintf(stderr, "cannot read %s\n", argv[2]);
      return 2;
    }
    // Inline, so that the page stays one document given as text like the plain one.
    image_box = QStringLiteral("<div style=\"width:30px;height:30px\"><img alt=\"\" "
                               "style=\"width:100%;height:100%;object-fit:contain\" "
                               "src=\"data:image/png;base64,%1\"></div>")
                    .arg(QString::fromLatin1(file.readAll().toBase64()));
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: %s [--image FILE]\n", argv[0]);
    return 2;
  }

  QWebEngineView view;
  view.setWindowTitle(QStringLiteral("Minimal page"));
  view.resize(480, 620);
  view.setHtml(QStringLiteral("<!DOCTYPE html><html><head><meta charset=\"utf-8\">"
                              "<title>Minimal page</title></head>"
                              "<body><h1>Minimal page</h1><p>One static page.</p>%1</body></html>")
                   .arg(image_box));
  view.show();
  return app.exec();
}
