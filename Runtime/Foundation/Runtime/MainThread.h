#pragma once

// The main thread: the thread that runs the player main. The runtime start
// records it; the memory system uses it to pick a group's unlocked heap.
void RecordCurrentThreadAsMainThread();
// False on every thread until a main thread has been recorded.
bool CurrentThreadIsMainThread();
