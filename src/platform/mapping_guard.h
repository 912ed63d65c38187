#pragma once
// Reads of a file mapping that survive the file being cut short under them. A read of a page
// past the file's end raises SIGBUS, which ends the process; inside `read_guarded` such a fault
// in the guarded range instead ends the read, which then answers false. Faults anywhere else go
// on as they would without the guard; a SIGBUS sent by kill or raise goes to the handler that was
// there before, or is dropped. The guard stays installed through all of them.
#include <cstddef>
#include <type_traits>

namespace tolv::platform {

// Runs `read(context)`, which may be cut short by a fault in [begin, begin + size); false when it
// was. A cut-short read runs no destructor of its own frames: it must keep no object with one
// there, nor a lock (it may fill objects outside, such as a vector it was given).
bool read_mapping_guarded(const void* begin, std::size_t size, void (*read)(void*), void* context);

template <class Read>
bool read_guarded(const void* begin, std::size_t size, Read&& read) {
  using Callable = std::remove_reference_t<Read>;
  return read_mapping_guarded(begin, size, [](void* context) { (*static_cast<Callable*>(context))(); },
                              const_cast<void*>(static_cast<const void*>(&read)));
}

}  // namespace tolv::platform
