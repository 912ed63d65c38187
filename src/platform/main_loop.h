#pragma once
// Hands work from any thread to the GTK main loop.
#include <functional>

namespace tolv {

// Runs the job on the main thread at the loop's next turn; a job still queued when the loop has
// ended is dropped with the process.
void post_to_main_loop(std::function<void()> job);

}  // namespace tolv
