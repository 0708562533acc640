#pragma once

// The last-resort crash entry: prints a stack trace of the crashing context before the crash
// handler (when one is installed) takes over. It runs inside a crash signal, so it writes with
// plain write calls and allocates nothing.

// Prints the call stack of the crashing context (the stack walker's job).
typedef void (*CrashStackPrinter)(void* crashContext);
// The installed crash handler's processing of the crash; answers the filter result.
typedef int (*CrashHandlerProcessor)(void* crashContext);

void SetCrashStackPrinter(CrashStackPrinter printer);
// Null when no crash handler is installed.
void SetCrashHandlerProcessor(CrashHandlerProcessor processor);
// Where the crash text goes (the console log is the standard output); -1 restores it.
void SetCrashOutputDescriptor(int descriptor);
// Writes text to the crash output with plain write calls.
void WriteCrashText(const char* text);

// Makes ProcessInternalCrash (with hand on) the filter of the crash signals, printing its stack
// trace with the crash stack walker; it takes the signals over from a crash handler installed
// before it.
void InstallUnhandledExceptionFilter();
// Gives the crash signals back to the filter that was active before the call above.
void UninstallUnhandledExceptionFilter();

enum CrashReentryState
{
    kCrashNone = 0,
    kCrashHandling = 1,
    kCrashInsideCrash = 2,
};
// Answers 0 (go on searching) unless handOn is set and a crash handler is installed, whose answer
// it then passes back. A crash while handling a crash prints one line and answers 0; any later
// one answers 0 at once.
int ProcessInternalCrash(void* crashContext, bool handOn);
CrashReentryState GetCrashReentryState();
void ResetCrashReentryState();
