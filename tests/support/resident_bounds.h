#pragma once

namespace tolv::testing {

// Whether the tight bounds on resident memory are checked in this build: not under
// AddressSanitizer, whose shadow memory, guard zones and quarantine of freed blocks alone can
// grow a process past them.
#ifdef __SANITIZE_ADDRESS__
inline constexpr bool kResidentBoundsChecked = false;
#else
inline constexpr bool kResidentBoundsChecked = true;
#endif

}  // namespace tolv::testing
