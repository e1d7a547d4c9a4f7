#pragma once
// The port monitor thread: waits for device, display and power notifications, re-reads the
// ports when one arrives and calls the port-change handler for every change it finds.
//
// Notification mode (the normal one) sleeps without a timer in one wait on the stop event, the
// rescan event and the notification source. Notifications only set the rescan event or queue a
// power message; snapshots and handler calls happen in the thread's own loop, never while
// notifications are being dispatched. When the rescan event or the source cannot be made the
// thread re-reads once a second until the stop event is set; without a stop event at all it
// polls every second until a stop message arrives.
//
// Start-up keeps the returned PortMonitor for the whole run. Destroying it stops and joins the
// thread.

#include "common/channel.h"
#include "common/clock.h"
#include "platform/port_notifications.h"
#include "ports/port_change.h"
#include "ports/port_snapshot.h"
#include "settings/shared_settings.h"
#include "sound/sound_manager.h"

#include <functional>
#include <memory>
#include <optional>
#include <thread>

namespace thudwick {

/// The only message of the stop queue.
struct PortStop {};

/// A state learnt directly from a notification; only power notifications send one.
struct PortMessage {
  PortKind kind = PortKind::charging;
  bool connected = false;
};

/// What the notification handler reaches: where power messages go and the rescan event.
struct PortWindowContext {
  Sender<PortMessage> port_sender;
  std::shared_ptr<PortEvent> rescan_event; // may be null
};

/// What the monitor reads and waits on: the program takes its platform's (`from_platform`),
/// tests their own. Both the snapshot and the notifications are required.
struct PortMonitorBackends {
  std::function<PortSnapshot()> take_snapshot;
  std::shared_ptr<PortNotifications> notifications;
  std::shared_ptr<Clock> clock = steady_clock();

  /// Every snapshot on new sources from the platform, its notifications and the steady clock.
  static PortMonitorBackends from_platform(const Platform& platform);
};

class PortMonitor {
public:
  PortMonitor(Sender<PortStop> stop_sender, std::shared_ptr<PortEvent> stop_event,
              std::thread monitor_thread);
  PortMonitor(PortMonitor&& other) noexcept;
  PortMonitor& operator=(PortMonitor&& other) noexcept;
  PortMonitor(const PortMonitor&) = delete;
  PortMonitor& operator=(const PortMonitor&) = delete;
  ~PortMonitor();

  /// Asks the thread to end and waits until it has: in notification mode after the current
  /// dispatch, drain or rescan; in polling mode after at most one sleep and one snapshot.
  void stop();

  /// False in polling mode (no stop event could be made).
  bool has_stop_event() const { return stop_event != nullptr; }

private:
  Sender<PortStop> stop_sender;
  std::shared_ptr<PortEvent> stop_event;
  std::optional<std::thread> monitor_thread;
};

/// Start-up's entry: builds the PortChangeHandler over the three shared values and starts the
/// thread on the backends. Returns at once; the thread takes its baseline itself.
PortMonitor start_port_monitor(SharedSettingsHandle shared_settings,
                               std::shared_ptr<LastPortSound> last_port_sound,
                               std::shared_ptr<SoundManager> sound_manager,
                               PortMonitorBackends backends);

/// The same with any handler and backends.
PortMonitor start_port_monitor(PortChangeCallback handler, PortMonitorBackends backends);

// The thread's parts, exposed for the tests.

/// The notification handler: device and display notifications ask for a rescan, a power
/// notification posts the charging message. Constant work; never reads the ports.
void handle_port_notification(const PortWindowContext& context,
                              const PortNotification& notification);
void signal_port_rescan(const PortWindowContext* context);
/// `first_byte` is the power condition: 0 mains (connected), 1 battery or 2 short-term
/// source (not connected); 3 and above, or an empty data block, post nothing.
void post_power_source_change(const PortWindowContext* context, std::size_t data_length,
                              std::uint8_t first_byte);

/// The thread's body in notification mode: the baseline, then the wait loop until the stop event
/// is set or a wait fails; the fallback loop when the rescan event or the source cannot be made.
void wait_for_port_notifications(const std::shared_ptr<PortEvent>& stop_event,
                                 const PortChangeCallback& handler,
                                 const PortMonitorBackends& backends);
void poll_ports_until_stopped(PortEvent& stop_event, const PortChangeCallback& handler,
                              PortSnapshot& stored, const PortMonitorBackends& backends);
void poll_ports(Receiver<PortStop> stop_receiver, const PortChangeCallback& handler,
                const PortMonitorBackends& backends);

} // namespace thudwick
