#pragma once

// The runtime start and end of the process.
//
// InitializeRuntime: records the calling thread as the main thread, attaches
// it to the memory system (which builds the allocator groups and starts
// routing by label), runs the registered initialisation callbacks and
// registers PlayerFinalCleanup to run at process exit. A second call does
// nothing.
void InitializeRuntime();

// Runs the registered clean-ups in reverse, ends the memory system's frame
// with release and detaches the main thread; from then on every label is
// served by the fallback heap. The memory system itself stays usable for the
// static destructors. A second call (or one without a runtime start) does
// nothing.
void PlayerFinalCleanup();

bool IsRuntimeStarted();
