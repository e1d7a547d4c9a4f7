// The real-program tests drive the program from outside: the session bus and sockets need a
// Qt core application here, but no display of this process's own.

#include <QCoreApplication>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
