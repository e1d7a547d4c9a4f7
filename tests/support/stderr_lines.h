#pragma once
// The standard error stream's lines while a test captures it: what the program's console
// printed meanwhile.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace thudwick::test {

class StderrLines {
public:
  StderrLines() { testing::internal::CaptureStderr(); }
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
      lines.push_back(line);
    return lines;
  }

private:
  bool taken_ = false;
};

} // namespace thudwick::test
