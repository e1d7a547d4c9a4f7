#pragma once
// What the port monitor thread waits on: a stop event, a rescan event and a source of device,
// display and power notifications, watched together by one wait.
//
// Events are manual-reset: once set they stay set until reset, whoever sets them and however
// often. The notification source belongs to the thread that created it; it hands over what
// arrived when that thread asks (`dispatch`), never on its own. Events may be set from any
// thread.
//
// A backend fills in every operation; none has a default. Making an event or the source may be
// refused (a null result), and the monitor then falls back to polling; a wait that fails ends
// the monitor thread. The wait only ever receives the events and source of its own factory.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace thudwick {

class PortEvent {
public:
  virtual ~PortEvent() = default;
  virtual void set() = 0;
  virtual void reset() = 0;
  virtual bool is_set() const = 0;
  /// True as soon as the event is set; false when the time-out passes first.
  virtual bool wait_for(std::chrono::milliseconds timeout) = 0;
};

struct PortNotification {
  enum class Type : std::uint8_t {
    device_arrival,   // a device of a watched class appeared
    device_removal,   // one went away
    devnodes_changed, // something about the watched devices changed, or events were lost
    device_other,     // a device event of no consequence for the ports
    display_state,    // a display was plugged, unplugged, switched on or off
    power_source,     // the system's power source changed; `data` holds the new condition
  };

  Type type = Type::devnodes_changed;
  /// power_source only: the condition byte first (0 mains, 1 battery, 2 short-term source
  /// such as a UPS), as a little-endian 32-bit value.
  std::vector<std::uint8_t> data;

  friend bool operator==(const PortNotification&, const PortNotification&) = default;
};

class PortNotificationSource {
public:
  virtual ~PortNotificationSource() = default;
  /// Hands every pending notification to `deliver`, in arrival order, without blocking.
  virtual void dispatch(const std::function<void(const PortNotification&)>& deliver) = 0;
};

enum class PortWait : std::uint8_t {
  stop,   // the stop event is set
  rescan, // the rescan event is set
  input,  // the source has notifications pending
  failed, // the wait itself failed
  other,  // woken for nothing (a signal): wait again
};

class PortNotifications {
public:
  virtual ~PortNotifications() = default;
  /// A new manual-reset event, not set; null when refused.
  virtual std::shared_ptr<PortEvent> create_event() = 0;
  /// The notification source for the calling thread; null when it cannot be made.
  virtual std::unique_ptr<PortNotificationSource> create_source() = 0;
  /// Blocks until one of the three has something, reporting the first in the order stop,
  /// rescan, input.
  virtual PortWait wait(PortEvent& stop, PortEvent& rescan, PortNotificationSource& source) = 0;
};

} // namespace thudwick
