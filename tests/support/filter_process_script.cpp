/*
 * Holds Python source text that speaks git's packet format, for tests to paste into filter
 * scripts.
 */
#include "support/filter_process_script.h"

namespace tolv::testing {

// The hex length counts its own four digits: "version=2\n" is 10 bytes and goes out as "000e". End
// of input reads as a flush.
const char* const kFilterProcessPackets = R"(src, dst = sys.stdin.buffer, sys.stdout.buffer
def packet():
    size = int(src.read(4) or b"0", 16)
    return None if size == 0 else src.read(size - 4)
def packets():
    while (p := packet()) is not None:
        yield p
def send(*items):
    for item in items:
        dst.write(b"%04x" % (len(item) + 4) + item)
    dst.write(b"0000")
    dst.flush()
)";

const char* const kFilterProcessHandshake = R"(list(packets()); send(b"git-filter-server\n", b"version=2\n")
list(packets()); send(b"capability=clean\n", b"capability=smudge\n")
)";

}  // namespace tolv::testing
