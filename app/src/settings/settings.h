#pragma once
// The ten persisted user settings and the value types they hold.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace thudwick {

enum class DetectionMode : std::uint8_t { microphone = 0, accelerometer = 1 };

struct DetectionModeRow {
  DetectionMode mode;
  std::string_view name; // in the JSON forms and in the commands' arguments
};

/// In DetectionMode order.
inline constexpr DetectionModeRow kDetectionModes[] = {
    {DetectionMode::microphone, "microphone"},
    {DetectionMode::accelerometer, "accelerometer"},
};

enum class PortKind : std::uint8_t {
  charging = 0,
  usbStorage = 1,
  externalDisplay = 2,
  ethernet = 3,
  thunderboltDock = 4,
};

struct PortKindRow {
  PortKind kind;
  std::string_view name;  // in the JSON forms
  std::string_view label; // shown on the settings page
};

/// Every port kind, in PortKind order: the one order the whole program uses.
inline constexpr PortKindRow kPortKinds[] = {
    {PortKind::charging, "charging", "Charging / power"},
    {PortKind::usbStorage, "usbStorage", "USB storage / pendrive"},
    {PortKind::externalDisplay, "externalDisplay", "HDMI / external display"},
    {PortKind::ethernet, "ethernet", "LAN / ethernet"},
    {PortKind::thunderboltDock, "thunderboltDock", "Thunderbolt / dock"},
};

/// The kinds of kPortKinds alone.
inline constexpr auto kAllPortKinds = [] {
  std::array<PortKind, std::size(kPortKinds)> kinds{};
  for (std::size_t i = 0; i < kinds.size(); ++i)
    kinds[i] = kPortKinds[i].kind;
  return kinds;
}();

constexpr bool enum_tables_in_order() {
  for (std::size_t i = 0; i < std::size(kDetectionModes); ++i)
    if (static_cast<std::size_t>(kDetectionModes[i].mode) != i)
      return false;
  for (std::size_t i = 0; i < std::size(kPortKinds); ++i)
    if (static_cast<std::size_t>(kPortKinds[i].kind) != i)
      return false;
  return true;
}
static_assert(enum_tables_in_order(), "the enumeration tables must list values in their order");

/// Which sounds play. The first seven variants carry nothing; custom carries a folder path.
struct SoundMode {
  enum class Kind : std::uint8_t {
    sexy = 0,
    halo = 1,
    pain = 2,
    comboHit = 3,
    evilLaugh = 4,
    fart = 5,
    shuffle = 6,
    custom = 7,
  };

  Kind kind = Kind::sexy;
  std::string custom_path; // meaningful only for Kind::custom

  static SoundMode sexy() { return {Kind::sexy, {}}; }
  static SoundMode custom(std::string path) { return {Kind::custom, std::move(path)}; }
  static SoundMode of(Kind kind) { return {kind, {}}; }

  bool is_custom() const { return kind == Kind::custom; }
  friend bool operator==(const SoundMode& a, const SoundMode& b) {
    return a.kind == b.kind && (a.kind != Kind::custom || a.custom_path == b.custom_path);
  }
};

struct PortRule {
  PortKind kind = PortKind::charging;
  std::string bundle;
  bool onConnect = false;
  bool onDisconnect = false;

  friend bool operator==(const PortRule&, const PortRule&) = default;
};

/// The field rules' ranges (`Settings::normalize`). The page's single-value commands clamp
/// sensitivity and volume to these same bounds, but the cooldown to a narrower range of their
/// own (see commands_settings.cpp).
inline constexpr float kSensitivityMin = 0.01F;
inline constexpr float kSensitivityMax = 0.5F;
inline constexpr float kDefaultSensitivity = 0.075F;
inline constexpr std::uint64_t kCooldownMinMs = 200;
inline constexpr std::uint64_t kCooldownMaxMs = 10000;
inline constexpr float kVolumeMin = 0.0F;
inline constexpr float kVolumeMax = 1.0F;

struct Settings {
  float sensitivity = kDefaultSensitivity;
  std::uint64_t cooldownMs = 750;
  float volume = 0.8F;
  bool enabled = false;
  DetectionMode detectionMode = DetectionMode::accelerometer;
  SoundMode soundMode = SoundMode::sexy();
  std::optional<std::string> customSoundPath;
  std::string bundle = "default";
  std::vector<PortRule> portRules;
  bool hideSupportPrompt = false;

  /// The default record, with a fresh list of the five default port rules.
  static Settings defaults();
  /// The record stored in "settings.json" in `config_dir`, or the defaults when the file is
  /// missing, unreadable or not a valid record; not normalised. Lives with the file's writer in
  /// settings_file.cpp, so that the record itself needs no file system.
  static Settings load(const std::filesystem::path& config_dir);

  /// Brings sensitivity, cooldownMs and volume into range; touches no other field.
  void normalize();

  friend bool operator==(const Settings&, const Settings&) = default;
};
// The record owns its texts and its list, so a plain copy (`Settings copy = record;`) is the
// independent copy that a command takes inside the settings lock and uses after it.

/// One default rule (bundle "default", both flags false) per given kind, in the given order.
std::vector<PortRule> default_port_rules(std::span<const PortKind> kinds);

/// Leaves exactly five rules, one per kind, in PortKind order; the first rule of a kind wins.
void normalize_port_rules(std::vector<PortRule>& rules);

/// The JSON names of the enumerations.
const char* detection_mode_name(DetectionMode mode);
/// The mode named exactly `name`; none for any other text.
std::optional<DetectionMode> find_detection_mode(std::string_view name);
const char* port_kind_name(PortKind kind);
const char* sound_mode_kind_name(SoundMode::Kind kind);

} // namespace thudwick
