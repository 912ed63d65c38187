#pragma once
// Pieces of the long-running filter drivers in Python that tests run as git's protocol runs them.
#include <string>

namespace tolv::testing {

// After a driver's imports (`sys` among them): `packet()`, `packets()` (the packets up to a
// flush) and `send(*items)` (the items, then a flush), over standard input and output.
extern const char* const kFilterProcessPackets;
// git's handshake of protocol version 2, offering clean and smudge; after kFilterProcessPackets.
extern const char* const kFilterProcessHandshake;

}  // namespace tolv::testing
