// The two JSON forms of the record, written by hand: the bytes of "settings.json" and of the
// page's replies are fixed down to the digits of a float, which no general writer promises.

#include "settings/settings_json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace thudwick {

std::string format_f32(float value) {
  if (!std::isfinite(value))
    return "null";
  if (value == 0.0F)
    return std::signbit(value) ? "-0.0" : "0.0";

  // Shortest round-trip digits with their exponent, e.g. "7.5e-02".
  std::array<char, 64> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                 std::chars_format::scientific);
  std::string_view sci(buffer.data(), static_cast<std::size_t>(end - buffer.data()));
  std::string out;
  if (sci.front() == '-') {
    out.push_back('-');
    sci.remove_prefix(1);
  }
  const auto e_at = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_at))
    if (c != '.')
      digits.push_back(c);
  int exponent = 0;
  std::string_view exp_text = sci.substr(e_at + 1);
  if (exp_text.front() == '+')
    exp_text.remove_prefix(1);
  std::from_chars(exp_text.data(), exp_text.data() + exp_text.size(), exponent);

  const auto count = static_cast<int>(digits.size());
  if (exponent >= -6 && exponent <= 12) {
    if (exponent < 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-exponent - 1), '0');
      out += digits;
    } else if (count > exponent + 1) {
      out += digits.substr(0, static_cast<std::size_t>(exponent) + 1);
      out += '.';
      out += digits.substr(static_cast<std::size_t>(exponent) + 1);
    } else {
      out += digits;
      out.append(static_cast<std::size_t>(exponent + 1 - count), '0');
      out += ".0";
    }
  } else {
    out += digits.front();
    if (count > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    out += std::to_string(exponent < 0 ? -exponent : exponent);
  }
  return out;
}

std::string quote_json_string(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    case '\b':
      out += "\\b";
      break;
    case '\t':
      out += "\\t";
      break;
    case '\n':
      out += "\\n";
      break;
    case '\f':
      out += "\\f";
      break;
    case '\r':
      out += "\\r";
      break;
    default:
      if (byte < 0x20) {
        out += "\\u00";
        out.push_back(kHex[byte >> 4]);
        out.push_back(kHex[byte & 0xF]);
      } else {
        out.push_back(c);
      }
    }
  }
  out.push_back('"');
  return out;
}

namespace {

/// Writes objects and arrays in either form. `pretty` adds the line breaks and indentation.
class Writer {
public:
  explicit Writer(bool pretty) : pretty_(pretty) {}

  void open(char bracket) {
    out_ += bracket;
    ++depth_;
    first_.push_back(true);
  }
  void close(char bracket) {
    --depth_;
    const bool had_members = !first_.back();
    first_.pop_back();
    if (pretty_ && had_members)
      newline();
    out_ += bracket;
  }
  /// Starts an array element or an object member (with its key when given).
  void item(std::string_view key = {}) {
    if (!first_.back())
      out_ += ',';
    first_.back() = false;
    if (pretty_)
      newline();
    if (!key.empty()) {
      out_ += quote_json_string(key);
      out_ += pretty_ ? ": " : ":";
    }
  }
  void raw(std::string_view text) { out_ += text; }
  std::string take() { return std::move(out_); }

private:
  void newline() {
    out_ += '\n';
    out_.append(static_cast<std::size_t>(depth_) * 2, ' ');
  }

  bool pretty_;
  int depth_ = 0;
  std::vector<bool> first_;
  std::string out_;
};

std::string write_settings(const Settings& s, bool pretty) {
  Writer w(pretty);
  w.open('{');
  w.item("sensitivity");
  w.raw(format_f32(s.sensitivity));
  w.item("cooldownMs");
  w.raw(std::to_string(s.cooldownMs));
  w.item("volume");
  w.raw(format_f32(s.volume));
  w.item("enabled");
  w.raw(s.enabled ? "true" : "false");
  w.item("detectionMode");
  w.raw(quote_json_string(detection_mode_name(s.detectionMode)));
  w.item("soundMode");
  if (s.soundMode.is_custom()) {
    w.open('{');
    w.item("custom");
    w.raw(quote_json_string(s.soundMode.custom_path));
    w.close('}');
  } else {
    w.raw(quote_json_string(sound_mode_kind_name(s.soundMode.kind)));
  }
  w.item("customSoundPath");
  w.raw(s.customSoundPath ? quote_json_string(*s.customSoundPath) : "null");
  w.item("bundle");
  w.raw(quote_json_string(s.bundle));
  w.item("portRules");
  w.open('[');
  for (const auto& rule : s.portRules) {
    w.item();
    w.open('{');
    w.item("kind");
    w.raw(quote_json_string(port_kind_name(rule.kind)));
    w.item("bundle");
    w.raw(quote_json_string(rule.bundle));
    w.item("onConnect");
    w.raw(rule.onConnect ? "true" : "false");
    w.item("onDisconnect");
    w.raw(rule.onDisconnect ? "true" : "false");
    w.close('}');
  }
  w.close(']');
  w.item("hideSupportPrompt");
  w.raw(s.hideSupportPrompt ? "true" : "false");
  w.close('}');
  return w.take();
}

} // namespace

std::string serialize_settings(const Settings& settings) { return write_settings(settings, false); }

std::string settings_pretty_text(const Settings& settings) {
  return write_settings(settings, true);
}

} // namespace thudwick
