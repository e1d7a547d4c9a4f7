#include "settings/settings.h"

#include <cmath>
#include <map>

namespace thudwick {

Settings Settings::defaults() {
  Settings s;
  s.portRules = default_port_rules(kAllPortKinds);
  return s;
}

Settings clone_settings(const Settings& settings) { return settings; }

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
  // Each test works on the result of the one before, all in single precision.
  if (sensitivity > 0.5F)
    sensitivity = 0.075F;
  if (std::fabs(sensitivity - 0.08F) < 0.001F)
    sensitivity = 0.075F;
  if (sensitivity < 0.01F)
    sensitivity = 0.01F;

  if (cooldownMs < 200)
    cooldownMs = 200;
  if (cooldownMs > 10000)
    cooldownMs = 10000;

  if (volume < 0.0F)
    volume = 0.0F;
  if (volume > 1.0F)
    volume = 1.0F;
}

const char* detection_mode_name(DetectionMode mode) {
  return mode == DetectionMode::accelerometer ? "accelerometer" : "microphone";
}

const char* port_kind_name(PortKind kind) {
  switch (kind) {
  case PortKind::charging:
    return "charging";
  case PortKind::usbStorage:
    return "usbStorage";
  case PortKind::externalDisplay:
    return "externalDisplay";
  case PortKind::ethernet:
    return "ethernet";
  case PortKind::thunderboltDock:
    return "thunderboltDock";
  }
  return "charging";
}

const char* sound_mode_kind_name(SoundMode::Kind kind) {
  switch (kind) {
  case SoundMode::Kind::sexy:
    return "sexy";
  case SoundMode::Kind::halo:
    return "halo";
  case SoundMode::Kind::pain:
    return "pain";
  case SoundMode::Kind::comboHit:
    return "comboHit";
  case SoundMode::Kind::evilLaugh:
    return "evilLaugh";
  case SoundMode::Kind::fart:
    return "fart";
  case SoundMode::Kind::shuffle:
    return "shuffle";
  case SoundMode::Kind::custom:
    return "custom";
  }
  return "sexy";
}

} // namespace thudwick
