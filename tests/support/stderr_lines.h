#pragma once
// The standard error stream's lines while a test captures it: what the program's console
// printed meanwhile.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace thudwick::test {

class StderrLines {
public:
  /// Keeps the lines that begin with `prefix`; every line for none.
  explicit StderrLines(std::string prefix = {}) : prefix_(std::move(prefix)) {
    testing::internal::CaptureStderr();
  }
  ~StderrLines() {
    if (!taken_)
      testing::internal::GetCapturedStderr();
  }
  StderrLines(const StderrLines&) = delete;
  StderrLines& operator=(const StderrLines&) = delete;

  std::vector<std::string> take() {
    taken_ = true;
    std::istringstream in(testing::internal::GetCapturedStderr());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
      if (line.rfind(prefix_, 0) == 0)
        lines.push_back(line);
    return lines;
  }

private:
  std::string prefix_;
  bool taken_ = false;
};

} // namespace thudwick::test
