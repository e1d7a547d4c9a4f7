// Whole-program figures of the shell, printed one per line; nothing is asserted. Each start
// runs the real program on a private desktop (Xvfb, session bus with the test tray host,
// PulseAudio, empty home):
//   - start-up to the tray icon registered and to the settings page loaded, over five starts;
//   - resident memory of the program's process tree once idle;
//   - CPU used by that tree over 20 s of idling.

#include "qt/desktop.h"

#include <QCoreApplication>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace {

using namespace thudwick::test;
using Clock = std::chrono::steady_clock;

constexpr int kStarts = 5;
constexpr int kIdleSeconds = 20;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

/// The pid and every descendant, from /proc.
std::vector<int> process_tree(int root) {
  std::vector<int> tree{root};
  for (std::size_t grown = 0; grown != tree.size();) {
    grown = tree.size();
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos)
        continue;
      std::ifstream stat(entry.path() / "stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      const auto close = text.rfind(')');
      if (close == std::string::npos)
        continue;
      std::istringstream fields(text.substr(close + 2));
      std::string state;
      int parent = 0;
      fields >> state >> parent;
      const int pid = std::stoi(name);
      if (std::find(tree.begin(), tree.end(), parent) != tree.end() &&
          std::find(tree.begin(), tree.end(), pid) == tree.end())
        tree.push_back(pid);
    }
  }
  return tree;
}

/// User and system CPU seconds of the processes.
double cpu_seconds(const std::vector<int>& pids) {
  const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
  double total = 0;
  for (int pid : pids) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close == std::string::npos)
      continue;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 13; ++i)
      fields >> field;
    double user = 0;
    double system = 0;
    fields >> user >> system;
    total += (user + system) / tick;
  }
  return total;
}

/// Sum of a field of smaps_rollup ("Rss:", "Pss:") in KiB.
long memory_kib(const std::vector<int>& pids, const std::string& field) {
  long total = 0;
  for (int pid : pids) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(rollup, line)) {
      if (line.compare(0, field.size(), field) == 0)
        total += std::stol(line.substr(field.size()));
    }
  }
  return total;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  std::vector<double> tray_ms;
  std::vector<double> page_ms;
  for (int start = 0; start < kStarts; ++start) {
    Desktop desktop;
    if (!desktop.ok()) {
      std::printf("shell figures: not available (%s)\n", desktop.error().c_str());
      return 0;
    }
    const auto begin = Clock::now();
    auto program = desktop.start_program();
    auto item = desktop.tray_item(30000);
    if (!item) {
      std::printf("shell figures: not available (no tray icon registered)\n");
      return 0;
    }
    tray_ms.push_back(ms_since(begin));
    if (eventually([&] { return desktop.page_eval("document.readyState") == "\"complete\""; },
                   30000))
      page_ms.push_back(ms_since(begin));

    if (start + 1 == kStarts) {
      std::this_thread::sleep_for(std::chrono::seconds(5));
      const auto tree = process_tree(program->pid());
      std::printf("shell: memory of the idle process tree (%zu processes): RSS %.1f MiB, PSS %.1f "
                  "MiB\n",
                  tree.size(), memory_kib(tree, "Rss:") / 1024.0,
                  memory_kib(tree, "Pss:") / 1024.0);
      const double before = cpu_seconds(tree);
      const auto idle_begin = Clock::now();
      std::this_thread::sleep_for(std::chrono::seconds(kIdleSeconds));
      const double used = cpu_seconds(process_tree(program->pid())) - before;
      std::printf("shell: idle CPU of the process tree over %d s: %.2f %% of one core\n",
                  kIdleSeconds, 100.0 * used / (ms_since(idle_begin) / 1000.0));
    }
    if (auto menu = desktop.tray_menu(*item))
      if (const MenuEntry* quit = menu->find(QStringLiteral("Quit")))
        desktop.click_menu(*item, quit->id);
    program->wait(std::chrono::seconds(15));
  }
  std::printf("shell: start-up to the tray icon registered (%d starts): median %.0f ms, max %.0f "
              "ms\n",
              kStarts, median(tray_ms), *std::max_element(tray_ms.begin(), tray_ms.end()));
  if (page_ms.empty())
    std::printf("shell: start-up to the settings page loaded: not available\n");
  else
    std::printf("shell: start-up to the settings page loaded (%zu starts): median %.0f ms, max "
                "%.0f ms\n",
                page_ms.size(), median(page_ms), *std::max_element(page_ms.begin(), page_ms.end()));
  return 0;
}
