/*
 * Runs the port monitor thread in one of three loops: notification, fallback or polling.
 * start_port_monitor picks the mode by whether the notifications backend gives a stop event. With
 * one, the thread runs wait_for_port_notifications, which drops to the once-a-second fallback when
 * the rescan event or the source cannot be made. Without one, it polls against the stop queue.
 * Each loop keeps one stored snapshot: it compares every fresh snapshot with it through
 * notify_port_changes, then replaces it. Power messages from the notification handler update the
 * stored charging entry directly. PortMonitor owns the stop sender, the stop event and the thread,
 * and stop() signals both before joining.
 */
#include "ports/port_monitor.h"
#include "common/console.h"
#include "common/fatal.h"

#include <fmt/format.h>
#include <system_error>

namespace thudwick {

namespace {

// The timeout of each fallback wait and the sleep between polls, so both non-notification loops
// read the ports about once a second.
constexpr std::chrono::milliseconds kFallbackWait{1000};
constexpr std::chrono::seconds kPollInterval{1};

void drain_port_messages(Receiver<PortMessage>& receiver, PortSnapshot& stored,
                         const PortChangeCallback& handler) {
  // Messages are handled in queue order. A message that differs from the stored state calls the
  // handler and is written into the stored snapshot, so a later rescan that finds the same state
  // calls nothing again.
  while (auto message = receiver.try_recv()) {
    PortState& state = stored[message->kind];
    const PortState reported = message->connected ? PortState::Connected : PortState::NotConnected;
    // Unlike a rescan, a message reports a state even when the stored one was Unknown.
    if (state == reported)
      continue;
    handler(message->kind, message->connected);
    state = reported;
  }
}

void rescan_ports(PortEvent& rescan_event, PortSnapshot& stored, const PortChangeCallback& handler,
                  const PortMonitorBackends& backends) {
  PortSnapshot fresh = backends.take_snapshot();
  notify_port_changes(stored, fresh, handler);
  // The stored snapshot is replaced whole, Unknown entries included, so a kind that goes Unknown
  // is compared afresh once it is known again.
  stored = fresh;
  // Only dispatch on this thread sets the event, so nothing set it while the snapshot ran:
  // notifications that came meanwhile are still queued at the source and wake the next wait.
  rescan_event.reset();
}

// Nobody joins the thread before the program ends, so a fault that ends it is told here: port
// sounds are off for the rest of the run.
template <typename Body> void run_reporting_fault(Body&& body) {
  // Catches everything, not only std::exception, and prints one line; the thread then returns
  // normally.
  try {
    body();
  } catch (...) {
    console_line(fmt::format("Port monitor stopped: {}", current_exception_text()));
  }
}

} // namespace

void signal_port_rescan(const PortWindowContext* context) {
  if (context && context->rescan_event)
    context->rescan_event->set();
}

void post_power_source_change(const PortWindowContext* context, std::size_t data_length,
                              std::uint8_t first_byte) {
  // An empty data block arrives here with length 0 and posts nothing, even though its first byte
  // is passed as 0.
  if (!context || data_length == 0 || first_byte >= 3)
    return;
  context->port_sender.post(PortMessage{PortKind::charging, first_byte == 0});
}

void handle_port_notification(const PortWindowContext& context,
                              const PortNotification& notification) {
  using Type = PortNotification::Type;
  switch (notification.type) {
  case Type::device_arrival:
  case Type::device_removal:
  case Type::devnodes_changed:
  case Type::display_state:
    signal_port_rescan(&context);
    break;
  case Type::power_source:
    post_power_source_change(&context, notification.data.size(),
                             notification.data.empty() ? 0 : notification.data.front());
    break;
  // Other device notifications neither rescan nor post.
  case Type::device_other:
    break;
  }
}

void poll_ports_until_stopped(PortEvent& stop_event, const PortChangeCallback& handler,
                              PortSnapshot& stored, const PortMonitorBackends& backends) {
  // Returns as soon as the stop event is set; each timeout takes a snapshot. The caller takes the
  // baseline before this loop.
  while (!stop_event.wait_for(kFallbackWait)) {
    PortSnapshot fresh = backends.take_snapshot();
    notify_port_changes(stored, fresh, handler);
    stored = fresh;
  }
}

void wait_for_port_notifications(const std::shared_ptr<PortEvent>& stop_event,
                                 const PortChangeCallback& handler,
                                 const PortMonitorBackends& backends) {
  auto [port_sender, port_receiver] = make_channel<PortMessage>();
  // create_event may give null; the check below then takes the fallback.
  PortWindowContext context{std::move(port_sender), backends.notifications->create_event()};
  PortSnapshot stored;
  if (!context.rescan_event) {
    stored = backends.take_snapshot();
    poll_ports_until_stopped(*stop_event, handler, stored, backends);
    return;
  }
  auto source = backends.notifications->create_source();
  if (!source) {
    // The fallback never uses the rescan event, so it is released before the loop.
    context.rescan_event.reset();
    stored = backends.take_snapshot();
    poll_ports_until_stopped(*stop_event, handler, stored, backends);
    return;
  }
  PortEvent& rescan_event = *context.rescan_event;
  // The baseline calls no handler; only later differences from it are reported.
  stored = backends.take_snapshot();
  // deliver only routes each notification to handle_port_notification, so dispatch never takes a
  // snapshot or calls the handler.
  const auto deliver = [&context](const PortNotification& n) {
    handle_port_notification(context, n);
  };
  for (;;) {
    const PortWait woke = backends.notifications->wait(*stop_event, rescan_event, *source);
    // A failed wait ends the thread without the fault line, since nothing throws. Any wake value
    // other than these four loops back to the wait.
    if (woke == PortWait::stop || woke == PortWait::failed)
      break;
    if (woke == PortWait::input) {
      source->dispatch(deliver);
      // Power messages are applied to the stored snapshot before the rescan compares against it.
      // For example, a message that sets charging to Connected is reported once, and a rescan that
      // also reads Connected adds nothing.
      drain_port_messages(port_receiver, stored, handler);
      // The rescan runs only when a notification in this dispatch asked for one.
      if (rescan_event.is_set())
        rescan_ports(rescan_event, stored, handler, backends);
    } else if (woke == PortWait::rescan) {
      // Queued notifications are left for the next wait, which sees them at once.
      drain_port_messages(port_receiver, stored, handler);
      rescan_ports(rescan_event, stored, handler, backends);
    }
  }
}

void poll_ports(Receiver<PortStop> stop_receiver, const PortChangeCallback& handler,
                const PortMonitorBackends& backends) {
  // The polling baseline, also reported to nobody.
  PortSnapshot stored = backends.take_snapshot();
  for (;;) {
    // A queue whose senders are all gone is not a stop: only a stop message is.
    if (stop_receiver.try_recv())
      return;
    backends.clock->sleep_for(kPollInterval);
    PortSnapshot fresh = backends.take_snapshot();
    notify_port_changes(stored, fresh, handler);
    stored = fresh;
  }
}

PortMonitor::PortMonitor(Sender<PortStop> stop_sender, std::shared_ptr<PortEvent> stop_event,
                         std::thread monitor_thread)
    : stop_sender(std::move(stop_sender)), stop_event(std::move(stop_event)),
      monitor_thread(std::move(monitor_thread)) {}

PortMonitor::PortMonitor(PortMonitor&& other) noexcept
    : stop_sender(std::move(other.stop_sender)), stop_event(std::move(other.stop_event)),
      monitor_thread(std::move(other.monitor_thread)) {
  // The moved-from optional would still hold an empty thread; resetting it makes the other
  // object's stop() skip the join.
  other.monitor_thread.reset();
}

PortMonitor& PortMonitor::operator=(PortMonitor&& other) noexcept {
  if (this != &other) {
    // This monitor's own thread is stopped and joined before it takes over the other's.
    stop();
    stop_sender = std::move(other.stop_sender);
    stop_event = std::move(other.stop_event);
    monitor_thread = std::move(other.monitor_thread);
    other.monitor_thread.reset();
  }
  return *this;
}

PortMonitor::~PortMonitor() { stop(); }

void PortMonitor::stop() {
  stop_sender.post(PortStop{}); // in notification mode nobody receives it
  if (stop_event)
    stop_event->set();
  if (monitor_thread) {
    // The thread is moved out and the optional cleared before the join.
    std::thread thread = std::move(*monitor_thread);
    monitor_thread.reset();
    if (thread.joinable())
      thread.join();
  }
  // With both released, a second stop(), such as the destructor's after an explicit call, finds no
  // thread to join.
  stop_event.reset();
  stop_sender.reset();
}

PortMonitorBackends PortMonitorBackends::from_platform(const Platform& platform) {
  PortMonitorBackends backends;
  // Each snapshot reads on sources of its own, as the snapshot keeps nothing between readings.
  backends.take_snapshot = [power = platform.power_status, wmi = platform.wmi] {
    return take_port_snapshot(PortSources{power(), wmi()});
  };
  backends.notifications = platform.port_notifications();
  return backends;
}

PortMonitor start_port_monitor(PortChangeCallback handler, PortMonitorBackends backends) {
  auto [stop_sender, stop_receiver] = make_channel<PortStop>();
  // Whether this event exists decides the mode for the whole run.
  std::shared_ptr<PortEvent> stop_event = backends.notifications->create_event();
  std::thread thread;
  try {
    if (stop_event) {
      thread = std::thread([stop_event, handler = std::move(handler),
                            backends = std::move(backends)]() mutable {
        run_reporting_fault([&] { wait_for_port_notifications(stop_event, handler, backends); });
      });
      stop_receiver.release();
    } else {
      thread = std::thread([receiver = std::move(stop_receiver), handler = std::move(handler),
                            backends = std::move(backends)]() mutable {
        run_reporting_fault([&] { poll_ports(std::move(receiver), handler, backends); });
      });
    }
  } catch (const std::system_error&) {
    fatal_stop("failed to spawn thread");
  }
  return PortMonitor(std::move(stop_sender), std::move(stop_event), std::move(thread));
}

PortMonitor start_port_monitor(SharedSettingsHandle shared_settings,
                               std::shared_ptr<LastPortSound> last_port_sound,
                               std::shared_ptr<SoundManager> sound_manager,
                               PortMonitorBackends backends) {
  // The handler sits behind a shared pointer, so every copy of the callback shares one handler.
  auto handler = std::make_shared<const PortChangeHandler>(
      std::move(shared_settings), std::move(last_port_sound), std::move(sound_manager));
  return start_port_monitor(
      [handler](PortKind kind, bool connected) { (*handler)(kind, connected); },
      std::move(backends));
}

} // namespace thudwick
