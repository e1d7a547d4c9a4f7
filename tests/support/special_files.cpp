#include "support/special_files.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <future>
#include <stdexcept>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace thudwick::test {

using namespace std::chrono_literals;

void make_fifo(const std::filesystem::path& path) {
  if (path.has_parent_path())
    std::filesystem::create_directories(path.parent_path());
  if (::mkfifo(path.c_str(), 0600) != 0)
    throw std::runtime_error("mkfifo failed: " + path.string());
}

void make_link(const std::filesystem::path& path, const std::filesystem::path& target) {
  if (path.has_parent_path())
    std::filesystem::create_directories(path.parent_path());
  std::filesystem::create_symlink(target, path);
}

bool returns_in_time(const std::function<void()>& work, const std::filesystem::path& fifo) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread worker([&] {
    work();
    done.set_value();
  });
  if (finished.wait_for(5s) == std::future_status::ready) {
    worker.join();
    return true;
  }
  if (!fifo.empty()) {
    // A reader waiting in its open is counted as one, so this open does not wait either.
    const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0)
      ::close(fd);
  }
  if (finished.wait_for(5s) == std::future_status::ready) {
    worker.join();
    return false;
  }
  std::fprintf(stderr, "the work did not return and cannot be let go: giving up\n");
  std::fflush(stderr);
  std::_Exit(1);
}

} // namespace thudwick::test
