/*
 * Reads a broker URL out of setting text, writes it back for display and turns a log record into
 * JSON, keeping no state between calls. parse_mqtt_url cuts scheme, user, host, port and topic
 * from left to right and returns at the first broken rule with its reason, so a URL comes back
 * only when all the tests have passed. mqtt_url_shown works on raw text, since it serves texts
 * that did not parse, while mqtt_url_text takes the parsed form. Column names and words in a
 * reading both go through append_json_string.
 */
#include "platform/export/mqtt_text.h"

#include <mosquitto.h>

#include <algorithm>
#include <charconv>

#include "platform/io/setting_text.h"

namespace kestuvan {
namespace {

constexpr std::string_view MQTT_SCHEME = "mqtt://";
constexpr std::string_view MQTTS_SCHEME = "mqtts://";
constexpr int LARGEST_PORT = 65535;
// MQTT's longest topic; the readings go to TOPIC/reading, the longest of the two.
constexpr std::size_t LONGEST_TOPIC = 65535;
constexpr std::string_view LONGEST_SUFFIX = "/reading";

// What a host name can hold; anything else (a blank, a control byte, %00) would only fail to
// resolve later, with nobody told.
bool host_name_byte(char c) {
  // Plain ranges do not depend on the locale, as isalnum does, and a byte of a UTF-8 sequence
  // simply matches none of them.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
}

MqttUrlParse refused(std::string problem) { return MqttUrlParse{std::nullopt, std::move(problem)}; }

// Whether a number cell is one JSON can carry: "inf" and "nan" are not.
bool json_number(std::string_view cell) {
  // Only the first character after an optional minus is looked at: "-12.5" passes on its 1, "-inf"
  // fails on its i, and an empty cell or a lone "-" fails on length. The rest is taken as the
  // column wrote it.
  const std::size_t first = cell.starts_with('-') ? 1 : 0;
  return cell.size() > first && cell[first] >= '0' && cell[first] <= '9';
}

}  // namespace

bool mqtt_text(std::string_view text) {
  return mosquitto_validate_utf8(text.data(), static_cast<int>(text.size())) == MOSQ_ERR_SUCCESS;
}

void append_json_string(std::string_view text, std::string& json) {
  json.push_back('"');
  // Bytes from 0x20 up other than the quote and the backslash pass unchanged, so UTF-8 sequences
  // stay whole. The test for control characters casts to unsigned because a signed char would make
  // those bytes negative, and so below 0x20.
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      json.push_back('\\');
      json.push_back(c);
    } else if (static_cast<unsigned char>(c) < 0x20) {
      constexpr std::string_view HEX = "0123456789abcdef";
      json.append("\\u00");
      json.push_back(HEX[static_cast<unsigned char>(c) >> 4U]);
      json.push_back(HEX[static_cast<unsigned char>(c) & 0xFU]);
    } else {
      json.push_back(c);
    }
  }
  json.push_back('"');
}

MqttUrlParse parse_mqtt_url(std::string_view text) {
  MqttUrl url;
  if (text.starts_with(MQTT_SCHEME)) {
    text.remove_prefix(MQTT_SCHEME.size());
  } else if (text.starts_with(MQTTS_SCHEME)) {
    text.remove_prefix(MQTTS_SCHEME.size());
    url.tls = true;
    url.port = MQTTS_PORT;
  } else {
    return refused("it does not begin with mqtt:// or mqtts://");
  }
  const std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return refused("it has no /TOPIC after the host");
  std::string_view authority = text.substr(0, slash);
  const std::string_view topic = text.substr(slash + 1);
  // The last @ divides user from host, so a user name may itself hold one: "me@site@host" gives
  // the user "me@site".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view user = authority.substr(0, at);
    if (user.find(':') != std::string_view::npos) {
      return refused(
          "it holds a password; give it in --mqtt-password-file or KESTUVAN_MQTT_PASSWORD");
    }
    if (user.empty()) return refused("the user name before @ is empty");
    if (!mqtt_text(user)) {
      return refused("the user name is not UTF-8 without control characters, as MQTT asks");
    }
    url.user = std::string(user);
    authority.remove_prefix(at + 1);
  }
  std::string_view port;
  const bool literal_host = authority.starts_with('[');
  if (literal_host) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return refused("the [ of the host has no ]");
    // "[]" leaves an empty host that passes the character test here and is refused further down as
    // no host.
    url.host = std::string(authority.substr(1, close - 1));
    if (url.host.find_first_not_of("0123456789abcdefABCDEF:.") != std::string::npos) {
      return refused("the address in [ ] holds more than hexadecimal digits, : and .");
    }
    const std::string_view rest = authority.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) return refused("the host is followed by junk");
    if (!rest.empty()) port = rest.substr(1);
    // Refused here because an empty port means "none given" below and would quietly take the
    // default.
    if (rest == ":") return refused("the port after : is empty");
  } else {
    // The first colon ends the name, so an IPv6 address without brackets is not accepted:
    // "fe80::1" gives the host "fe80" and the port ":1", which the number check refuses.
    const std::size_t colon = authority.find(':');
    url.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      if (port.empty()) return refused("the port after : is empty");
    }
  }
  if (url.host.empty()) return refused("it has no host");
  // A bracketed address skips this test, as its colons would fail it; its own characters were
  // checked above.
  if (!literal_host && !std::all_of(url.host.begin(), url.host.end(), host_name_byte)) {
    return refused(
        "the host holds a character no host name has (a name holds letters, digits, - _ and .)");
  }
  if (!port.empty()) {
    int value = 0;
    // from_chars stops at the first character that is no digit, so the end pointer must be
    // compared too: "1883x" would otherwise pass as 1883. A number too large for int is reported
    // in ec.
    const auto result = std::from_chars(port.data(), port.data() + port.size(), value);
    if (result.ec != std::errc{} || result.ptr != port.data() + port.size() || value < 1 ||
        value > LARGEST_PORT) {
      // Not echoed: it may be a piece of a password (the whole URL is shown, masked).
      return refused("the port is not a number from 1 to 65535");
    }
    url.port = value;
  }
  if (topic.empty()) return refused("it has no topic after the host");
  if (topic.find_first_of("+#") != std::string_view::npos) {
    return refused("the topic holds a wildcard (+ or #), which cannot be published to");
  }
  // The suffix brings its own slash: "rotor/" would publish to "rotor//reading", with an empty
  // level between.
  if (topic.ends_with('/')) return refused("the topic ends with /");
  // The suffix takes 8 bytes, so a topic may have at most 65527. Tested before the UTF-8 check, so
  // that an overlong topic is refused for its length.
  if (topic.size() + LONGEST_SUFFIX.size() > LONGEST_TOPIC) {
    return refused("the topic is " + std::to_string(topic.size()) +
                   " bytes long; with /reading it must fit MQTT's 65535 bytes");
  }
  // As libmosquitto checks it when a reading is published, which would fail in silence.
  if (!mqtt_text(topic)) {
    return refused("the topic is not UTF-8 without control characters, as MQTT asks");
  }
  url.topic = std::string(topic);
  return MqttUrlParse{url, {}};
}

std::string mqtt_url_shown(std::string_view text) {
  std::string shown(text);
  const std::size_t scheme = shown.find("://");
  const std::size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const std::size_t colon = shown.find(':', start);
  const std::size_t at = shown.rfind('@');
  if (colon == std::string::npos || at == std::string::npos || at < colon) return shown;
  // The colons of an IPv6 host in brackets.
  if (shown.find('[', start) < colon) return shown;
  // HOST:PORT/TOPIC with an @ in its topic holds no password; a password with a / in it
  // (no valid URL) is hidden all the same.
  if (const std::size_t slash = shown.find('/', colon); slash < at) {
    const std::string_view port = std::string_view(shown).substr(colon + 1, slash - colon - 1);
    if (!port.empty() && port.find_first_not_of("0123456789") == std::string_view::npos) {
      return shown;
    }
  }
  return shown.replace(colon + 1, at - colon - 1, "***");
}

std::string mqtt_url_text(const MqttUrl& url) {
  std::string text = url.tls ? "mqtts://" : "mqtt://";
  // Appended piece by piece: GCC 12 at -O3 warns falsely (-Wrestrict) on "[" + host.
  const bool literal = url.host.find(':') != std::string::npos;
  // Parsing took the brackets off, and without them the colons of the address would run into the
  // port's.
  if (literal) text.push_back('[');
  text.append(url.host);
  if (literal) text.push_back(']');
  text.append(":").append(std::to_string(url.port)).append("/").append(url.topic);
  return escaped_setting(text);
}

void append_reading_json(const RefreshRecord& record, const LocalTime& time, std::string& json) {
  const LogRowSource source{record, time};
  std::string cell;
  json.push_back('{');
  bool first = true;
  for (const LogColumn& column : log_columns()) {
    if (!first) json.push_back(',');
    first = false;
    append_json_string(column.name, json);
    json.push_back(':');
    cell.clear();
    // The cell is cleared but kept between columns to reuse its memory. A column that reports
    // nothing filled in becomes null whatever its type, so an unknown word is null and not an
    // empty string.
    const bool filled = column.append(source, cell);
    if (column.type == CellType::Text && filled) {
      append_json_string(cell, json);
    } else if (filled && json_number(cell)) {
      json.append(cell);
    } else {
      // Not known: empty, or a number JSON has no form for.
      json.append("null");
    }
  }
  json.push_back('}');
}

}  // namespace kestuvan
