#pragma once
// The program's one reaction to the application's run events: the orderly shutdown at exit.
namespace tolv {

struct AppState;

enum class RunEvent { Ready, Exit };

// On Exit runs the shutdown to its end before returning; every other event is ignored.
void on_run_event(AppState& state, RunEvent event);

}  // namespace tolv
