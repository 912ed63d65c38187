#pragma once
// git's pkt-line framing on pipes: four hexadecimal digits giving the packet's length (themselves
// included), then its bytes; "0000" is a flush packet. Blocking; a peer that has gone away is an
// error, not a signal.
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tolv::git {

// The most bytes one packet carries.
inline constexpr std::size_t kPacketDataMax = 65516;

// A packet read: its bytes, or none for a flush packet.
using Packet = std::optional<std::string>;

class PacketPipe {
 public:
  PacketPipe(int in, int out) : in_(in), out_(out) {}

  // Each fails with a text saying what went wrong.
  Status<std::string> write_text(std::string_view line);  // one packet of `line` and "\n"
  Status<std::string> write_content(std::string_view bytes);  // as many packets as it takes
  Status<std::string> write_flush();
  Result<Packet, std::string> read();
  // A packet's text without its closing "\n"; none for a flush packet.
  Result<std::optional<std::string>, std::string> read_text();

 private:
  Status<std::string> write_packet(std::string_view bytes);
  Status<std::string> write_all(std::string_view bytes);
  Status<std::string> read_exactly(char* into, std::size_t length);

  int in_;   // read from the peer
  int out_;  // written to the peer
};

}  // namespace tolv::git
