#pragma once

#include <cstdarg>
#include <cstdio>
#include <string_view>

#include "Runtime/Foundation/Log/LogAssert.h"

// The console: the standard output, or the player's log file when the player settings ask for one.

// Formatted print to the console target, then flush.
void PrintConsole(const char* format, ...) __attribute__((format(printf, 1, 2)));
void VPrintConsole(const char* format, va_list args);

// Prints text line by line ("%s\n"), skipping line ends and empty lines; lines longer than
// maxLength are cut and continue on the next line. -1 (or any value below 1) means 1023.
void PrintConsoleLines(const char* text, int maxLength);

// The player settings are loaded after the first entries are logged. Until the query answers
// true, prints go to the standard output without fixing the console target; once it answers, its
// usePlayerLog value decides between the log file and the standard output.
typedef bool (*PlayerLogSettingQuery)(bool* usePlayerLog);
void SetPlayerLogSettingQuery(PlayerLogSettingQuery query);

// Stores the log path; a non-empty path is replaced by a non-empty MORVO_LOG_FILE. Returns the
// path now in effect.
EngineString SetLogFilePath(std::string_view path);
EngineString GetLogFilePath();

// Redirects the standard output and error streams into the log file (append mode, unbuffered).
// On failure the streams stay as they were and the console is the standard output.
bool OpenLogFile();
// Restores the standard output and error streams and clears the log path.
void CloseLogFile();

// Adds a listener that writes every entry to the stream (the cleaned log). The stream stays the
// caller's; CloseCleanedLogFile closes it.
void AddLogFileListener(FILE* stream);
// The -cleanedLogFile option: opens path for writing ("w") and adds it as above; false when the
// file cannot be opened.
bool OpenCleanedLogFile(std::string_view path);
void CloseCleanedLogFile();
