#pragma once

// The player's crash callback and the crash handler's set-up at start-up.

// The log file the crash callback copies: <data folder>/output_log.txt. Kept in a fixed buffer, so
// the callback reads it inside the crash signal.
void SetPlayerCrashDataFolder(const char* dataFolder);

// The crash handler's callback: prints "**** Crash! ****\n" to the log and copies the data folder's
// output_log.txt into the report folder. The cursor needs no release here: the display server drops
// a grab and shows the pointer again when the process ends.
void OnPlayerCrash(const char* crashFolder);
