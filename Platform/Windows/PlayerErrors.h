#pragma once

#include "Runtime/Foundation/Strings/EngineString.h"

// The player error text that start-up failures accumulate, the fatal-error dialog that shows it,
// and the system's text for error codes.

// Formats the message (at most 2047 bytes), prints it with a line feed to the console log,
// appends it to the player error text (messages separated by "\r\n") and answers the whole text.
EngineString AppendPlayerError(const char* format, ...) __attribute__((format(printf, 1, 2)));
EngineString GetPlayerErrorText();
void ClearPlayerErrorText();

// Never returns: the process ends with exit code 1. Unless dialogs are suppressed (or there is no
// display to show one on) an error box titled "Error" shows the heading and, under "Details:",
// the player error text first. The heading and the text also go to the console log, so a run
// without dialogs still records why it ended.
[[noreturn]] void ShowFatalErrorAndExit(const char* heading);
// The text the fatal box shows.
EngineString FormatFatalErrorText(const char* heading);

// -silent-crashes and -no-dialogs: no fatal or crash dialogs.
void SetDialogsSuppressed(bool suppressed);
bool AreDialogsSuppressed();

// The system's text for an error number, or "Unknown error [%i]" when it has none.
EngineString FormatSystemError(int code);

// printf to the console log.
void ConsolePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
