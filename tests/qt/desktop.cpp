/*
 * Runs a throwaway desktop session for tests. Desktop starts Xvfb, a private dbus-daemon, an
 * optional tray watcher, a PulseServer and, on request, weston, each as a Child in its own process
 * group with stdout and stderr appended to a log under root_. The program under test starts with
 * environment() pointing at those servers. Desktop then inspects it three ways: tray items and
 * menus over the private bus, windows over XCB on the Xvfb display, and the settings page over the
 * DevTools WebSocket. Construction stops at the first failure and records it in error_, and the
 * destructor stops the servers in reverse order.
 */
#include "qt/desktop.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <nlohmann/json.hpp>

#include <xcb/xcb.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace thudwick::test {

namespace {

using namespace std::chrono_literals;

// The bus name the tray watcher owns; start_tray_host waits for it to appear and tray_item queries
// it.
const QString kWatcherService = QStringLiteral("org.kde.StatusNotifierWatcher");

// Turns a name/value map into "NAME=value" strings, sorted by name because the map is ordered. The
// strings must outlive the char* pointers Child builds from them.
std::vector<std::string> env_strings(const std::map<std::string, std::string>& env) {
  std::vector<std::string> all;
  for (const auto& [name, value] : env)
    all.push_back(name + "=" + value);
  return all;
}

// Asks the kernel for a free loopback port by listening on port 0. The server closes on return, so
// another process could take the port before the program binds it. Returns 0 if listening fails.
int free_tcp_port() {
  QTcpServer server;
  if (!server.listen(QHostAddress::LocalHost, 0))
    return 0;
  return server.serverPort();
}

} // namespace

// Polls done every 50 ms until it holds or ms milliseconds pass. After the timeout, done is asked
// once more, so a condition that became true during the last sleep still counts.
bool eventually(const std::function<bool()>& done, int ms) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > ms)
      return done();
    QThread::msleep(50);
  }
  return true;
}

// ---- child processes -------------------------------------------------------------------------

Child::Child(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
             const std::filesystem::path& log, int stdout_fd) {
  // env_text owns the strings envp points into, and argv owns those in args, so both must stay
  // alive until posix_spawnp returns.
  std::vector<std::string> env_text = env_strings(env);
  std::vector<char*> args;
  for (const auto& arg : argv)
    args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : env_text)
    envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // stderr (fd 2) is opened on the log in append mode, so several children or restarts that share
  // a log add to it rather than overwrite it.
  posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (stdout_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, 3);
  // The actions run in the order added, so stdout copies fd 2 only after fd 2 is open on the log;
  // both streams then go to the same file.
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // Its own process group, so that a signal sent to the test does not reach it.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Process group 0 means the child's group id equals its own pid.
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  // posix_spawnp searches PATH for args[0]. If spawning fails, pid_ is not assigned here.
  if (posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), envp.data()) == 0)
    pid_ = pid;
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
}

Child::~Child() { stop(); }

// A child counts as running when it was spawned and not yet reaped; wait(0ms) polls once without
// sleeping.
bool Child::running() { return pid_ > 0 && !wait(0ms); }

// Returns the exit code once known, and -1 for a child killed by a signal, never spawned, or lost
// to waitpid. Returns nullopt if the child is still running at timeout. The result is cached in
// status_ because a reaped pid cannot be waited on again.
std::optional<int> Child::wait(std::chrono::milliseconds timeout) {
  if (status_)
    return status_;
  if (pid_ <= 0)
    return -1;
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      return status_;
    }
    // EINTR just retries. Any other waitpid error ends the wait with -1.
    if (done < 0 && errno != EINTR) {
      status_ = -1;
      return status_;
    }
    if (std::chrono::steady_clock::now() >= end)
      return std::nullopt;
    std::this_thread::sleep_for(20ms);
  }
}

// Sends SIGTERM and allows five seconds to exit, then SIGKILL and another wait to reap the child.
// Does nothing for a child never spawned or already reaped, so the destructor after an explicit
// stop has no effect.
void Child::stop() {
  if (pid_ <= 0 || status_)
    return;
  kill(pid_, SIGTERM);
  if (wait(5000ms))
    return;
  kill(pid_, SIGKILL);
  wait(5000ms);
}

// ---- the desktop -----------------------------------------------------------------------------

const MenuEntry* MenuEntry::find(const QString& text) const {
  // Depth-first in preorder: the entry itself, then each child's subtree in order, so the first
  // label match wins.
  if (label() == text)
    return this;
  for (const auto& child : children)
    if (const MenuEntry* found = child.find(text))
      return found;
  return nullptr;
}

Desktop::Desktop(bool tray_host) {
  // home and runtime folders sit under root_, so each Desktop has its own HOME and
  // XDG_RUNTIME_DIR.
  home_ = root_.path() / "home";
  runtime_ = root_.path() / "run";
  std::filesystem::create_directories(home_);
  std::filesystem::create_directories(runtime_);
  // owner_all replaces the mode with 0700, the mode XDG_RUNTIME_DIR is expected to have.
  std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
  const std::map<std::string, std::string> base = {
      {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"}, // NOLINT
      {"HOME", home_.string()},
      {"XDG_RUNTIME_DIR", runtime_.string()},
  };

  // The display: Xvfb picks a free number and writes it to the pipe.
  int pipe_fds[2];
  // Both ends are close-on-exec, so only the end mapped to fd 3 reaches Xvfb.
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  xvfb_ = std::make_unique<Child>(std::vector<std::string>{"Xvfb", "-displayfd", "3", "-screen",
                                                           "0", "1280x800x24", "-nolisten", "tcp"},
                                  base, root_.path() / "xvfb.log", pipe_fds[1]);
  // The parent's copy of the write end is closed so that, once Xvfb exits or closes fd 3, read
  // returns 0 and the loop ends early.
  close(pipe_fds[1]);
  std::string number;
  pollfd watch{pipe_fds[0], POLLIN, 0};
  // Reads until a newline, for at most 100 polls of 100 ms (about ten seconds). For example, "1\n"
  // gives display ":1".
  for (int round = 0; round < 100 && number.find('\n') == std::string::npos; ++round) {
    if (poll(&watch, 1, 100) > 0) {
      char buffer[16];
      const ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
      if (got <= 0)
        break;
      number.append(buffer, static_cast<std::size_t>(got));
    }
  }
  close(pipe_fds[0]);
  if (number.find('\n') == std::string::npos) {
    error_ = "Xvfb gave no display";
    return;
  }
  display_ = ":" + number.substr(0, number.find('\n'));

  // The session bus, on a socket in the runtime folder.
  const auto socket = runtime_ / "bus";
  bus_address_ = "unix:path=" + socket.string();
  bus_ = std::make_unique<Child>(
      std::vector<std::string>{"dbus-daemon", "--session", "--nofork", "--address=" + bus_address_},
      base, root_.path() / "dbus.log");
  // dbus-daemon creates the socket when it starts listening; this waits up to 10 s for it.
  if (!eventually([&] { return std::filesystem::exists(socket); }, 10000)) {
    error_ = "dbus-daemon did not start";
    return;
  }
  // A named connection to the private bus, kept apart from the process's default session bus; the
  // name comes from root_'s path, so each Desktop gets its own connection.
  connection_ = QDBusConnection::connectToBus(QString::fromStdString(bus_address_),
                                              QString::fromStdString(root_.path().string()));
  if (!connection_->isConnected()) {
    error_ = "cannot reach the private session bus";
    return;
  }

  // The tray host owns its name before the program makes its icon, unless a test starts it
  // later.
  if (tray_host && !start_tray_host()) {
    error_ = "the test tray host did not start";
    return;
  }

  pulse_ = std::make_unique<PulseServer>();
  if (!pulse_->ok()) {
    error_ = "PulseAudio: " + pulse_->error();
    return;
  }
  // The remote debugging port is chosen now, passed to the program through environment(), and used
  // by page_eval.
  devtools_port_ = free_tcp_port();
}

// Starts the watcher only once and then waits up to 10 s for its name on the bus, so a second call
// just waits again. Returns false when there is no bus connection.
bool Desktop::start_tray_host() {
  if (!connection_)
    return false;
  if (!watcher_) {
    const std::map<std::string, std::string> env = {
        {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"}, // NOLINT
        {"HOME", home_.string()},
        {"XDG_RUNTIME_DIR", runtime_.string()},
        {"DBUS_SESSION_BUS_ADDRESS", bus_address_},
    };
    // The watcher gets the private bus address, so it registers its name on that bus.
    watcher_ = std::make_unique<Child>(std::vector<std::string>{THUDWICK_TRAY_WATCHER}, env,
                                       root_.path() / "watcher.log");
  }
  return eventually([&] { return connection_->interface()->isServiceRegistered(kWatcherService); },
                    10000);
}

// Starts weston once, with the headless backend and a socket named wayland-thudwick in the runtime
// folder. Returns that name once the socket exists and weston is still running, and nullopt
// otherwise.
std::optional<std::string> Desktop::start_wayland_compositor() {
  const std::string name = "wayland-thudwick";
  if (!compositor_) {
    const std::map<std::string, std::string> env = {
        {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"}, // NOLINT
        {"HOME", home_.string()},
        {"XDG_RUNTIME_DIR", runtime_.string()},
    };
    // The kiosk shell starts no helper clients of its own.
    compositor_ = std::make_unique<Child>(
        std::vector<std::string>{"weston", "--backend=headless-backend.so",
                                 "--shell=kiosk-shell.so", "--socket=" + name, "--no-config",
                                 "--idle-time=0", "--width=1280", "--height=800"},
        env, root_.path() / "weston.log");
  }
  // lstat with S_ISSOCK means only a socket counts, not some other file of that name.
  struct stat info {};
  if (!eventually(
          [&] { return ::lstat((runtime_ / name).c_str(), &info) == 0 && S_ISSOCK(info.st_mode); },
          10000) ||
      !compositor_->running())
    return std::nullopt;
  return name;
}

Desktop::~Desktop() {
  // Servers in the reverse order of their start, each by its own pid.
  compositor_.reset();
  pulse_.reset();
  watcher_.reset();
  // The Qt connection is dropped before bus_ stops the daemon it is connected to.
  if (connection_)
    QDBusConnection::disconnectFromBus(connection_->name());
  bus_.reset();
  xvfb_.reset();
}

// The environment the program under test sees, with XDG_CONFIG_HOME set explicitly under the
// private home. PULSE_SERVER is empty when no pulse server was made.
std::map<std::string, std::string> Desktop::environment() const {
  return {
      {"PATH", std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"}, // NOLINT
      {"HOME", home_.string()},
      {"XDG_CONFIG_HOME", (home_ / ".config").string()},
      {"XDG_RUNTIME_DIR", runtime_.string()},
      {"DISPLAY", display_},
      {"DBUS_SESSION_BUS_ADDRESS", bus_address_},
      {"PULSE_SERVER", pulse_ ? pulse_->server() : ""},
      {"QTWEBENGINE_REMOTE_DEBUGGING", "127.0.0.1:" + std::to_string(devtools_port_)},
      {"QT_LOGGING_RULES", "qt.webenginecontext.info=false"},
  };
}

std::unique_ptr<Child>
Desktop::start_program(const std::map<std::string, std::optional<std::string>>& changes) {
  // Numbers each start so each gets its own log: the first run writes program-1.log, read later
  // with program_log(1).
  ++programs_;
  auto env = environment();
  // A change with a value sets or overrides a variable, and nullopt removes it; for example,
  // {"DISPLAY", nullopt} runs the program with no DISPLAY at all.
  for (const auto& [name, value] : changes) {
    if (value)
      env[name] = *value;
    else
      env.erase(name);
  }
  // program_, when set, replaces the built-in program path.
  const std::string program = program_.empty() ? std::string(THUDWICK_PROGRAM) : program_.string();
  return std::make_unique<Child>(std::vector<std::string>{program}, env,
                                 root_.path() / ("program-" + std::to_string(programs_) + ".log"));
}

std::string Desktop::program_log(int n) const {
  return read_file(root_.path() / ("program-" + std::to_string(n) + ".log"));
}

// ---- the tray over D-Bus ---------------------------------------------------------------------

namespace {

// Parses one dbusmenu layout node: a structure of id, property map and an array of variants, each
// wrapping a child node that is parsed by recursion.
MenuEntry read_entry(const QDBusArgument& argument) {
  MenuEntry entry;
  argument.beginStructure();
  argument >> entry.id >> entry.properties;
  argument.beginArray();
  while (!argument.atEnd()) {
    QDBusVariant child;
    argument >> child;
    entry.children.push_back(read_entry(child.variant().value<QDBusArgument>()));
  }
  argument.endArray();
  argument.endStructure();
  return entry;
}

} // namespace

// Asks the watcher for its registered items until one exists or ms elapse. Returns the text of the
// first item before its first slash; for example, ":1.5/StatusNotifierItem" gives ":1.5".
std::optional<QString> Desktop::tray_item(int ms) {
  std::optional<QString> found;
  eventually(
      [&] {
        QDBusMessage get = QDBusMessage::createMethodCall(
            kWatcherService, QStringLiteral("/StatusNotifierWatcher"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << kWatcherService << QStringLiteral("RegisteredStatusNotifierItems");
        // Each attempt blocks for up to 2 s, on top of eventually's 50 ms pauses.
        QDBusMessage reply = connection_->call(get, QDBus::Block, 2000);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
          return false;
        QStringList items =
            reply.arguments().front().value<QDBusVariant>().variant().toStringList();
        if (items.isEmpty())
          return false;
        found = items.front().section('/', 0, 0);
        return true;
      },
      ms);
  return found;
}

// Reads the item's Menu property to get the menu object path, then asks that object for its whole
// layout.
std::optional<MenuEntry> Desktop::tray_menu(const QString& service) {
  QDBusMessage get = QDBusMessage::createMethodCall(
      service, QStringLiteral("/StatusNotifierItem"),
      QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
  get << QStringLiteral("org.kde.StatusNotifierItem") << QStringLiteral("Menu");
  QDBusMessage path = connection_->call(get, QDBus::Block, 5000);
  if (path.type() != QDBusMessage::ReplyMessage || path.arguments().isEmpty())
    return std::nullopt;
  const QString menu =
      path.arguments().front().value<QDBusVariant>().variant().value<QDBusObjectPath>().path();
  QDBusMessage layout = QDBusMessage::createMethodCall(
      service, menu, QStringLiteral("com.canonical.dbusmenu"), QStringLiteral("GetLayout"));
  // Parent id 0 is the root, depth -1 asks for every level, and an empty property list asks for
  // all properties.
  layout << 0 << -1 << QStringList();
  QDBusMessage reply = connection_->call(layout, QDBus::Block, 5000);
  // GetLayout replies with the revision first and the layout second, so the tree is argument 1.
  if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() < 2)
    return std::nullopt;
  return read_entry(reply.arguments()[1].value<QDBusArgument>());
}

// Sends a dbusmenu "clicked" event for item id, with data variant 0 and timestamp 0. True means
// the call got a reply, not that the click had any visible effect.
bool Desktop::click_menu(const QString& service, int id) {
  QDBusMessage event = QDBusMessage::createMethodCall(service, QStringLiteral("/MenuBar"),
                                                      QStringLiteral("com.canonical.dbusmenu"),
                                                      QStringLiteral("Event"));
  event << id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(0)) << 0U;
  return connection_->call(event, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

bool Desktop::activate(const QString& service) {
  QDBusMessage call = QDBusMessage::createMethodCall(service, QStringLiteral("/StatusNotifierItem"),
                                                     QStringLiteral("org.kde.StatusNotifierItem"),
                                                     QStringLiteral("Activate"));
  // Activate takes x and y coordinates, given here as 0, 0.
  call << 0 << 0;
  return connection_->call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

// ---- the display -----------------------------------------------------------------------------

namespace {

// Opens an XCB connection to one display for the length of one call and closes it in the
// destructor; each lookup blocks on its reply.
struct XConnection {
  explicit XConnection(const std::string& display)
      : connection(xcb_connect(display.c_str(), nullptr)) {}
  ~XConnection() { xcb_disconnect(connection); }
  bool ok() const { return connection && !xcb_connection_has_error(connection); }
  // Returns XCB_ATOM_NONE when the server gives no reply.
  xcb_atom_t atom(const char* name) const {
    auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    xcb_atom_t value = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return value;
  }
  // Tries _NET_WM_NAME, then WM_NAME, and returns the first nonempty value; at most 1024 32-bit
  // units are requested.
  std::string title(xcb_window_t window) const {
    for (xcb_atom_t name : {atom("_NET_WM_NAME"), static_cast<xcb_atom_t>(XCB_ATOM_WM_NAME)}) {
      auto cookie =
          xcb_get_property(connection, 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024);
      xcb_get_property_reply_t* reply = xcb_get_property_reply(connection, cookie, nullptr);
      std::string text;
      if (reply && xcb_get_property_value_length(reply) > 0)
        text.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                    static_cast<std::size_t>(xcb_get_property_value_length(reply)));
      std::free(reply);
      if (!text.empty())
        return text;
    }
    return {};
  }
  // Searches only the direct children of the root window, in stacking order, for an exact title
  // match; deeper windows are not seen.
  std::optional<xcb_window_t> find(const std::string& wanted) const {
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    if (!tree)
      return std::nullopt;
    std::optional<xcb_window_t> found;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i)
      if (title(children[i]) == wanted)
        found = children[i];
    std::free(tree);
    return found;
  }
  xcb_connection_t* connection;
};

} // namespace

// Reports the map state of the first top-level window with that title: "viewable", "unviewable"
// (mapped but under an unmapped ancestor), or "unmapped". Returns nullopt when X or the window
// cannot be reached.
std::optional<std::string> Desktop::window_state(const std::string& title) {
  XConnection x(display_);
  if (!x.ok())
    return std::nullopt;
  auto window = x.find(title);
  if (!window)
    return std::nullopt;
  xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
      x.connection, xcb_get_window_attributes(x.connection, *window), nullptr);
  if (!attributes)
    return std::nullopt;
  const uint8_t state = attributes->map_state;
  std::free(attributes);
  switch (state) {
  case XCB_MAP_STATE_VIEWABLE:
    return "viewable";
  case XCB_MAP_STATE_UNVIEWABLE:
    return "unviewable";
  default:
    return "unmapped";
  }
}

bool Desktop::close_window(const std::string& title) {
  XConnection x(display_);
  if (!x.ok())
    return false;
  auto window = x.find(title);
  if (!window)
    return false;
  // What a frame's close button does: ask the client through WM_DELETE_WINDOW.
  xcb_client_message_event_t message{};
  message.response_type = XCB_CLIENT_MESSAGE;
  message.format = 32;
  message.window = *window;
  message.type = x.atom("WM_PROTOCOLS");
  message.data.data32[0] = x.atom("WM_DELETE_WINDOW");
  message.data.data32[1] = XCB_CURRENT_TIME;
  // With no event mask, X delivers a sent event to the client that created the destination window,
  // here the program.
  xcb_send_event(x.connection, 0, *window, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&message));
  // A round trip: the server has handled the event before this connection goes away.
  std::free(xcb_get_input_focus_reply(x.connection, xcb_get_input_focus(x.connection), nullptr));
  return !xcb_connection_has_error(x.connection);
}

// Plays the X system tray manager: owns the _NET_SYSTEM_TRAY_S0 selection with an input-only
// window and announces it with a MANAGER client message on the root. Then it polls events every 50
// ms for up to ms milliseconds and returns true once a tray opcode message with opcode 0 arrives.
bool Desktop::x_tray_dock_request(int ms) {
  XConnection x(display_);
  if (!x.ok())
    return false;
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(x.connection)).data;
  const xcb_window_t manager = xcb_generate_id(x.connection);
  xcb_create_window(x.connection, XCB_COPY_FROM_PARENT, manager, screen->root, 0, 0, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  const xcb_atom_t selection = x.atom("_NET_SYSTEM_TRAY_S0");
  const xcb_atom_t opcode = x.atom("_NET_SYSTEM_TRAY_OPCODE");
  xcb_set_selection_owner(x.connection, manager, selection, XCB_CURRENT_TIME);
  xcb_client_message_event_t announce{};
  announce.response_type = XCB_CLIENT_MESSAGE;
  announce.format = 32;
  announce.window = screen->root;
  announce.type = x.atom("MANAGER");
  announce.data.data32[0] = XCB_CURRENT_TIME;
  announce.data.data32[1] = selection;
  announce.data.data32[2] = manager;
  // StructureNotify on the root reaches clients that watch the root for a tray manager appearing.
  xcb_send_event(x.connection, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&announce));
  xcb_flush(x.connection);
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < ms && !xcb_connection_has_error(x.connection)) {
    bool docked = false;
    while (xcb_generic_event_t* event = xcb_poll_for_event(x.connection)) {
      // The top bit marks events delivered through SendEvent, so it is masked off to match client
      // messages sent that way.
      if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        const auto* message = reinterpret_cast<const xcb_client_message_event_t*>(event);
        // SYSTEM_TRAY_REQUEST_DOCK is opcode 0.
        docked = docked || (message->type == opcode && message->data.data32[1] == 0);
      }
      std::free(event);
    }
    if (docked)
      return true;
    QThread::msleep(50);
  }
  return false;
}

// ---- the page over the DevTools protocol ------------------------------------------------------

namespace {

// Sends one HTTP/1.1 GET with Connection: close and collects the answer for up to 50 waits of 100
// ms, stopping once the server closes. Returns everything after the header block, or nullopt if no
// blank line arrived.
std::optional<QByteArray> http_get(int port, const QByteArray& path) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
  if (!socket.waitForConnected(2000))
    return std::nullopt;
  socket.write("GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  QByteArray response;
  for (int round = 0; round < 50; ++round) {
    if (!socket.waitForReadyRead(100) && socket.state() != QAbstractSocket::ConnectedState)
      break;
    response += socket.readAll();
  }
  response += socket.readAll();
  const auto body = response.indexOf("\r\n\r\n");
  if (body < 0)
    return std::nullopt;
  return response.mid(body + 4);
}

// Appends until into holds count bytes, reading no more than is missing so later frames stay in
// the socket. Gives up after 200 rounds, or once the socket is closed with nothing buffered.
bool read_exactly(QTcpSocket& socket, QByteArray& into, qint64 count) {
  for (int round = 0; round < 200 && into.size() < count; ++round) {
    if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(50) &&
        socket.state() != QAbstractSocket::ConnectedState)
      return false;
    into += socket.read(count - into.size());
  }
  return into.size() == count;
}

/// One text message from the server, fragments joined.
std::optional<QByteArray> read_message(QTcpSocket& socket) {
  // Payloads of successive frames are appended until a frame with the FIN bit arrives, for at most
  // 1000 frames.
  QByteArray message;
  for (int frame = 0; frame < 1000; ++frame) {
    QByteArray head;
    if (!read_exactly(socket, head, 2))
      return std::nullopt;
    const bool final = (static_cast<uint8_t>(head[0]) & 0x80) != 0;
    qint64 length = static_cast<uint8_t>(head[1]) & 0x7f;
    // 126 means a 16-bit length follows and 127 a 64-bit one, both big-endian; for example, bytes
    // 0x01 0x2C give 300.
    if (length >= 126) {
      QByteArray extended;
      if (!read_exactly(socket, extended, length == 126 ? 2 : 8))
        return std::nullopt;
      length = 0;
      for (char byte : extended)
        length = (length << 8) | static_cast<uint8_t>(byte);
    }
    QByteArray payload;
    if (!read_exactly(socket, payload, length))
      return std::nullopt;
    message += payload;
    if (final)
      return message;
  }
  return std::nullopt;
}

// Sends one final text frame (0x81) with the mask bit set. Lengths from 126 up use the 16-bit
// form, so the text must stay under 65536 bytes. For example, 300 bytes give the header bytes
// 0xFE, 0x01, 0x2C.
void send_text(QTcpSocket& socket, const QByteArray& text) {
  QByteArray frame;
  frame.append(static_cast<char>(0x81));
  const auto length = text.size();
  if (length < 126) {
    frame.append(static_cast<char>(0x80 | length));
  } else {
    frame.append(static_cast<char>(0x80 | 126));
    frame.append(static_cast<char>((length >> 8) & 0xff));
    frame.append(static_cast<char>(length & 0xff));
  }
  // A fresh random key for each frame; payload byte i is XORed with key byte i mod 4.
  const quint32 mask = QRandomGenerator::global()->generate();
  const char key[4] = {static_cast<char>(mask >> 24), static_cast<char>(mask >> 16),
                       static_cast<char>(mask >> 8), static_cast<char>(mask)};
  frame.append(key, 4);
  for (qsizetype i = 0; i < length; ++i)
    frame.append(static_cast<char>(text[i] ^ key[i % 4]));
  socket.write(frame);
  socket.waitForBytesWritten(2000);
}

} // namespace

// Finds the settings page in the DevTools /json target list and opens a WebSocket to its debugger
// URL on the same port. It runs the expression with Runtime.evaluate and returns the value as JSON
// text: "1+1" gives "2", and a string comes back quoted. Returns nullopt when there is no page,
// the handshake fails, or the result holds an exception or no value.
std::optional<std::string> Desktop::page_eval(const std::string& expression) {
  auto list = http_get(devtools_port_, "/json");
  if (!list)
    return std::nullopt;
  // With no callback and exceptions off, bad JSON parses to a discarded value, which is not an
  // array.
  auto pages = nlohmann::json::parse(list->toStdString(), nullptr, false);
  if (!pages.is_array())
    return std::nullopt;
  std::string target;
  // If several targets have the settings URL, the last one wins.
  for (const auto& page : pages)
    if (page.value("url", "") == "thudwick://localhost/settings.html")
      target = page.value("webSocketDebuggerUrl", "");
  // Only the path of the debugger URL is kept; host and port are already known.
  const auto path_start = target.find("/devtools/");
  if (path_start == std::string::npos)
    return std::nullopt;

  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(devtools_port_));
  if (!socket.waitForConnected(2000))
    return std::nullopt;
  const QByteArray key = QByteArray::number(QRandomGenerator::global()->generate64()).toBase64();
  socket.write("GET " + QByteArray::fromStdString(target.substr(path_start)) +
               " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
               "Sec-WebSocket-Key: " +
               key + "\r\nSec-WebSocket-Version: 13\r\n\r\n");
  QByteArray answer;
  // Reads until the end of the header block, for at most 50 waits of 100 ms.
  for (int round = 0; round < 50 && !answer.contains("\r\n\r\n"); ++round) {
    socket.waitForReadyRead(100);
    answer += socket.read(1); // byte by byte: the frames that follow stay in the socket
    while (socket.bytesAvailable() > 0 && !answer.contains("\r\n\r\n"))
      answer += socket.read(1);
  }
  // Status 101 means the server switched the connection to WebSocket.
  if (!answer.startsWith("HTTP/1.1 101"))
    return std::nullopt;

  nlohmann::json request = {
      {"id", 1},
      {"method", "Runtime.evaluate"},
      {"params", {{"expression", expression}, {"returnByValue", true}, {"awaitPromise", true}}}};
  send_text(socket, QByteArray::fromStdString(request.dump()));
  // Skips up to 100 other messages, such as events, until the reply with id 1 arrives.
  for (int message = 0; message < 100; ++message) {
    auto text = read_message(socket);
    if (!text)
      return std::nullopt;
    auto reply = nlohmann::json::parse(text->toStdString(), nullptr, false);
    if (reply.is_object() && reply.value("id", 0) == 1) {
      const auto& result = reply["result"]["result"];
      if (reply["result"].contains("exceptionDetails") || !result.contains("value"))
        return std::nullopt;
      return result["value"].dump();
    }
  }
  return std::nullopt;
}

} // namespace thudwick::test
