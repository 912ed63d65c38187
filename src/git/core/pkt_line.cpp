/*
 * Frames text and content as packets on one descriptor and takes packets apart from another.
 * Writers go down to `write_all` and readers to `read_exactly`, so short transfers are handled in
 * one place. After a failure the stream may stand in the middle of a packet, so further calls
 * cannot rely on its framing. The descriptors are not closed here.
 */
#include "git/core/pkt_line.h"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include "platform/process.h"
#include "util/os_error.h"

namespace tolv::git {

Status<std::string> PacketPipe::write_all(std::string_view bytes) {
  // A driver is given as long as it takes to read its input, as git gives it.
  const auto no_deadline = std::chrono::steady_clock::now() + std::chrono::hours(24 * 365);
  if (auto written = platform::write_to_pipe(out_, bytes, no_deadline); !written) {
    return fail("writing to it failed: " + os_error_text(written.error()));
  }
  return ok_unit;
}

Status<std::string> PacketPipe::write_packet(std::string_view bytes) {
  char header[5];
  // The length counts its own four digits: "hi\n" is sent as "0007hi\n". Callers keep to
  // kPacketDataMax, whose 65520 in total is "fff0" and still fits four digits.
  std::snprintf(header, sizeof header, "%04zx", bytes.size() + 4);
  std::string packet(header, 4);
  packet.append(bytes);
  return write_all(packet);
}

Status<std::string> PacketPipe::write_text(std::string_view line) {
  std::string text(line);
  text += '\n';
  // Checked after the newline is added, so the longest line is 65515 bytes.
  if (text.size() > kPacketDataMax) return fail(std::string("a line is too long for a packet"));
  return write_packet(text);
}

Status<std::string> PacketPipe::write_content(std::string_view bytes) {
  // 70000 bytes go out as packets of 65516 and 4484; empty content sends none. No flush is added,
  // so the caller marks the end with `write_flush`.
  for (std::size_t at = 0; at < bytes.size(); at += kPacketDataMax) {
    if (auto written = write_packet(bytes.substr(at, kPacketDataMax)); !written) return written;
  }
  return ok_unit;
}

// Bypasses `write_packet`, which would turn empty data into "0004", an empty packet and not a
// flush.
Status<std::string> PacketPipe::write_flush() { return write_all("0000"); }

Status<std::string> PacketPipe::read_exactly(char* into, std::size_t length) {
  std::size_t got = 0;
  while (got < length) {
    // A pipe may hand over fewer bytes than asked for, so reading goes on from `got`; an
    // interrupted call is repeated.
    const ssize_t n = ::read(in_, into + got, length - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0) {
      return fail(std::string("it ended its output early"));
    } else if (errno != EINTR) {
      return fail("reading from it failed: " + os_error_text(errno));
    }
  }
  return ok_unit;
}

Result<Packet, std::string> PacketPipe::read() {
  char header[4];
  if (auto read = read_exactly(header, sizeof header); !read) return fail(read.error());
  std::size_t length = 0;
  for (char digit : header) {
    int value = -1;
    if (digit >= '0' && digit <= '9') value = digit - '0';
    if (digit >= 'a' && digit <= 'f') value = digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F') value = digit - 'A' + 10;
    if (value < 0) return fail(std::string("it wrote something other than a packet"));
    length = length * 16 + static_cast<std::size_t>(value);
  }
  // A flush is an absent value, unlike "0004", which gives an empty string.
  if (length == 0) return Packet();
  // Lengths 1 to 3 cannot cover the header; testing them first keeps the unsigned subtraction from
  // wrapping and the allocation below bounded.
  if (length < 4 || length - 4 > kPacketDataMax) return fail(std::string("it wrote a packet of a bad length"));
  std::string bytes(length - 4, '\0');
  if (auto read = read_exactly(bytes.data(), bytes.size()); !read) return fail(read.error());
  return Packet(std::move(bytes));
}

Result<std::optional<std::string>, std::string> PacketPipe::read_text() {
  auto packet = read();
  if (!packet) return fail(packet.error());
  if (!packet->has_value()) return std::optional<std::string>();
  std::string text = std::move(**packet);
  // Drops one newline at most, and text sent without one is accepted as it is.
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return std::optional<std::string>(std::move(text));
}

}  // namespace tolv::git
