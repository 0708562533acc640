#pragma once

// exit() called on a thread other than the main one (a script's own thread, or the managed runtime
// ending the process for an unhandled exception there) must not run the process-exit clean-up: the
// main thread may still be using everything it frees. That thread instead hands its exit code to
// the hook (the player then quits in order and ends with that code) and waits for the main thread
// to end the process; without a hook, or when the process has not ended within
// kExitHandOverSeconds, it ends the process itself with the code, skipping the clean-up.
typedef void (*ExitRequestHook)(int exitCode);
void SetExitRequestHook(ExitRequestHook hook);
ExitRequestHook GetExitRequestHook();

constexpr double kExitHandOverSeconds = 10.0;
