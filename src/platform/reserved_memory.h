#pragma once
// A large block of memory reserved at once and backed by pages only as it is written, asked of the
// system in huge pages where it grants them (far fewer page faults when tens of megabytes are
// filled). Move-only; given back whole when it goes.
#include <cstddef>

namespace tolv::platform {

class ReservedMemory {
 public:
  ReservedMemory() = default;
  // Empty (`data()` null) when the system refuses the reservation.
  explicit ReservedMemory(std::size_t bytes);
  ReservedMemory(ReservedMemory&& other) noexcept;
  ReservedMemory& operator=(ReservedMemory&& other) noexcept;
  ReservedMemory(const ReservedMemory&) = delete;
  ReservedMemory& operator=(const ReservedMemory&) = delete;
  ~ReservedMemory();

  char* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace tolv::platform
