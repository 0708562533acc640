#pragma once

// Opens the player's log file in the desktop's associated application, for the script API. The
// desktop's openers run as child processes with the path as one argument of an argument vector;
// no shell reads it.

// Tries the "open" action and, when it fails, the "edit" action, on a detached thread so that the
// caller never waits for the desktop. Nothing is reported.
void OpenConsoleFile();

// The same steps, waiting for each opener up to waitSeconds: an opener that exits with 0 or is still
// running by then counts as done; one that cannot start or exits with another code passes on to the
// next. Answers whether any opener did.
bool OpenFileWithDesktopOpeners(const char* path, double waitSeconds);

// The programs of the two actions (tests point them at recorders). "open" is "xdg-open"; the
// desktop has no separate edit action, so "edit" has no program unless one is set. Null restores
// the default.
void SetDesktopOpenerPrograms(const char* openProgram, const char* editProgram);
