/*
 * Turns JSON values, floats and times into text of one fixed form. encode_json first looks for a
 * float anywhere in the value: without one the library's own writer makes the text, with one
 * write_value walks the tree so that each finite float goes through format_f64. On either route
 * text that is not UTF-8 raises the library's type_error, which encode_json turns into a failed
 * result. The functions share no state.
 */
#include "json/encode.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ctime>

namespace tolv {
namespace {

bool contains_float(const Json& value) {
  switch (value.type()) {
    case Json::value_t::number_float:
      return true;
    case Json::value_t::array:
    case Json::value_t::object:
      for (const auto& item : value) {
        if (contains_float(item)) return true;
      }
      return false;
    default:
      return false;
  }
}

// Appends to `out` as it recurses. Scalars other than floats go to the library with the settings
// encode_json uses, so the two routes differ only in how floats are written.
void write_value(const Json& value, std::string& out) {
  switch (value.type()) {
    case Json::value_t::number_float: {
      double number = value.get<double>();
      out += std::isfinite(number) ? format_f64(number) : "null";
      return;
    }
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& item : value) {
        if (!first) out += ',';
        first = false;
        write_value(item, out);
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, item] : value.items()) {
        if (!first) out += ',';
        first = false;
        // Passing the key through a Json string quotes and escapes it, and the strict handler
        // throws when it is not UTF-8.
        out += Json(key).dump(-1, ' ', false, Json::error_handler_t::strict);
        out += ':';
        write_value(item, out);
      }
      out += '}';
      return;
    }
    default:
      out += value.dump(-1, ' ', false, Json::error_handler_t::strict);
  }
}

}  // namespace

Result<std::string> encode_json(const Json& value) {
  try {
    if (!contains_float(value)) return value.dump(-1, ' ', false, Json::error_handler_t::strict);
    std::string out;
    out.reserve(128);
    write_value(value, out);
    return out;
  } catch (const Json::type_error&) {
    return fail(kInvalidPathText);
  }
}

double json_f32(float value) {
  if (!std::isfinite(value)) return value;
  char buffer[32];
  // The shortest digits are taken for the float, before widening: 0.1f gives "0.1", which reads
  // back as the double 0.1, while a plain cast would give 0.10000000149011612.
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  double widened = 0;
  std::from_chars(buffer, end, widened);
  return widened;
}

std::string format_f64(double value) {
  if (!std::isfinite(value)) return "null";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::scientific);
  std::string sci(buffer, end);  // e.g. "-1.2345e+16"
  std::string sign;
  if (sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  auto e_pos = sci.find('e');
  std::string digits = sci.substr(0, e_pos);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  int exponent = std::stoi(sci.substr(e_pos + 1));
  int length = static_cast<int>(digits.size());
  int point = exponent + 1;  // position of the decimal point within the digits

  std::string out = sign;
  // Whole numbers are padded with zeros up to the point: 1500 arrives as "1.5e+03", so digits "15"
  // and point 4 give "1500.0". For 1e16 the point is 17, and the exponent form below applies.
  if (point >= length && point <= 16) {
    out += digits + std::string(point - length, '0') + ".0";
  } else if (point > 0 && point <= 16) {
    out += digits.substr(0, point) + "." + digits.substr(point);
  } else if (point > -5 && point <= 0) {
    // 0.00001 has point -4 and is written "0.00001"; 0.000001 has point -5 and becomes "1e-6".
    out += "0." + std::string(-point, '0') + digits;
  } else {
    out += digits.substr(0, 1);
    if (length > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(point - 1);
  }
  return out;
}

Json path_to_json(const std::filesystem::path& path) { return Json(path.native()); }

std::string format_rfc3339(std::int64_t unix_seconds, std::uint32_t nanos) {
  std::time_t seconds = static_cast<std::time_t>(unix_seconds);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &utc);
  std::string out = date;
  if (nanos != 0) {
    char fraction[16];
    // Picks the narrowest width that loses nothing: 500000000 gives ".500", 1000 gives ".000001"
    // and 1500 gives ".000001500". This relies on nanos staying below 1000000000.
    if (nanos % 1000000 == 0) {
      std::snprintf(fraction, sizeof fraction, ".%03u", nanos / 1000000);
    } else if (nanos % 1000 == 0) {
      std::snprintf(fraction, sizeof fraction, ".%06u", nanos / 1000);
    } else {
      std::snprintf(fraction, sizeof fraction, ".%09u", nanos);
    }
    out += fraction;
  }
  return out + "Z";
}

std::string format_rfc3339(std::chrono::system_clock::time_point when) {
  auto since = when.time_since_epoch();
  // Rounding down, not toward zero, keeps the remainder non-negative before 1970: -0.25 s becomes
  // second -1 and 750000000 nanos.
  auto seconds = std::chrono::floor<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
  return format_rfc3339(seconds.count(), static_cast<std::uint32_t>(nanos));
}

}  // namespace tolv
