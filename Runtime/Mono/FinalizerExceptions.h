#pragma once

// Exceptions that escape a script's finalizer. The runtime's finalizer thread catches them and,
// under the player's unhandled-exception policy, drops them without calling any hook; these
// profiler callbacks find them and log each as other script exceptions are logged.
void WatchFinalizerExceptions(void* profiler);
// Takes the callbacks off and puts them back (benchmarks compare throwing with and without them).
void PauseFinalizerExceptionWatch(bool paused);
