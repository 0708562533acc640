#pragma once

// The object runtime as programs without the player's start-up make it (tests, fuzzers, tools):
// the object registry, events, common strings, every registered class with its callbacks, the
// message handler, the managers' context ids and the persistent object manager. The caller
// supplies its classes' implementations first. Stop undoes it in reverse order and clears the
// supplied implementations; objects still alive are the caller's to delete before.
void StartObjectRuntime();
void StopObjectRuntime();
