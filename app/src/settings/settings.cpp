#include "settings/settings.h"

#include "settings/sound_packs.h"

#include <cmath>
#include <map>

namespace thudwick {

Settings Settings::defaults() {
  Settings s;
  s.portRules = default_port_rules(kAllPortKinds);
  return s;
}

std::vector<PortRule> default_port_rules(std::span<const PortKind> kinds) {
  std::vector<PortRule> rules;
  rules.reserve(kinds.size());
  for (PortKind kind : kinds)
    rules.push_back(PortRule{kind, "default", false, false});
  return rules;
}

void normalize_port_rules(std::vector<PortRule>& rules) {
  std::map<PortKind, PortRule> first_of_kind;
  for (auto& rule : rules)
    first_of_kind.try_emplace(rule.kind, std::move(rule));
  std::vector<PortRule> normalized;
  normalized.reserve(std::size(kAllPortKinds));
  for (PortKind kind : kAllPortKinds) {
    auto found = first_of_kind.find(kind);
    if (found != first_of_kind.end())
      normalized.push_back(std::move(found->second));
    else
      normalized.push_back(default_port_rules(std::span<const PortKind>(&kind, 1)).front());
  }
  rules = std::move(normalized);
}

void Settings::normalize() {
  // Each test works on the result of the one before, all in single precision. A sensitivity
  // above the range goes back to the default, not to the bound, and so does one within 0.001
  // of 0.08; stored files were written under these rules, so they stay as they are.
  constexpr float kEarlierDefaultSensitivity = 0.08F;
  if (sensitivity > kSensitivityMax)
    sensitivity = kDefaultSensitivity;
  if (std::fabs(sensitivity - kEarlierDefaultSensitivity) < 0.001F)
    sensitivity = kDefaultSensitivity;
  if (sensitivity < kSensitivityMin)
    sensitivity = kSensitivityMin;

  if (cooldownMs < kCooldownMinMs)
    cooldownMs = kCooldownMinMs;
  if (cooldownMs > kCooldownMaxMs)
    cooldownMs = kCooldownMaxMs;

  if (volume < kVolumeMin)
    volume = kVolumeMin;
  if (volume > kVolumeMax)
    volume = kVolumeMax;
}

namespace {

/// The row of an enumeration value; a value outside the enumeration reads as the first row.
template <class Row, std::size_t N, class Enum>
const Row& row_of(const Row (&rows)[N], Enum value) {
  const auto i = static_cast<std::size_t>(value);
  return rows[i < N ? i : 0];
}

} // namespace

// The names are string literals, so their data() ends in a NUL.
const char* detection_mode_name(DetectionMode mode) {
  return row_of(kDetectionModes, mode).name.data();
}

std::optional<DetectionMode> find_detection_mode(std::string_view name) {
  for (const DetectionModeRow& row : kDetectionModes)
    if (row.name == name)
      return row.mode;
  return std::nullopt;
}

const char* port_kind_name(PortKind kind) { return row_of(kPortKinds, kind).name.data(); }

const char* sound_mode_kind_name(SoundMode::Kind kind) {
  return sound_mode_row(kind).json_name.data();
}

} // namespace thudwick
