#pragma once

#include "Runtime/Foundation/Strings/EngineString.h"

#include <cstddef>

// Per-user runtime folder, lock files and local stream sockets: how processes of one user find and
// talk to each other without any path that other users can write.

// $XDG_RUNTIME_DIR when it is an absolute folder of ours that nobody else can write; otherwise a
// 0700 folder "morvo-runtime" of ours under the cache folder ($XDG_CACHE_HOME, else ~/.cache).
// "" when neither is safe.
EngineString SystemGetUserRuntimeFolder();

// Opens (creating with mode 0600) and locks the file; answers the descriptor that holds the lock
// for as long as it stays open, or -1 when another open file holds it (or on error).
int SystemHoldLockFile(const char* path);

// A listening socket at path (a stale socket file there is replaced: call this only while holding
// the matching lock). Non-blocking; -1 on error.
int SystemLocalListen(const char* path);
// The next waiting connection, or -1 when none waits.
int SystemLocalAccept(int listener);
// Connects within timeoutSeconds; -1 when nobody listens.
int SystemLocalConnect(const char* path, double timeoutSeconds);
// Whole transfers with a deadline; false on error, timeout or a closed peer.
bool SystemSendAll(int connection, const void* data, std::size_t size, double timeoutSeconds);
bool SystemReceiveAll(int connection, void* data, std::size_t size, double timeoutSeconds);
void SystemCloseDescriptor(int descriptor);
