#pragma once

// The main thread's message queue and the windows that receive its messages: the player shell's
// windows are records with a window procedure, and the queue carries posted messages, the quit
// message and close requests from outside the process (the termination, interrupt and hang-up
// signals become a close message for the window that asked for them). Main thread only, except
// the signal handler, which only writes to the queue's wake-up pipe.
#include "Platform/Windows/ShellMessageIds.h"

#include <cstdint>

struct ShellWindow;
typedef std::intptr_t (*ShellWindowProcedure)(ShellWindow* window, std::uint32_t message, std::uintptr_t wParam,
                                             std::intptr_t lParam);

struct ShellMessage
{
    ShellWindow* window = nullptr;
    std::uint32_t message = 0;
    std::uintptr_t wParam = 0;
    std::intptr_t lParam = 0;
};

// Window classes are registered by name; a window is made of a registered class.
bool RegisterShellWindowClass(const char* className, ShellWindowProcedure procedure);
bool UnregisterShellWindowClass(const char* className);
bool IsShellWindowClassRegistered(const char* className);

// Makes the window and sends it kShellCreate with the creation parameter as lParam; a procedure
// that answers -1 makes the creation fail (the window is gone again, the answer is null).
ShellWindow* CreateShellWindow(const char* className, const char* title, void* createParameter);
// Sends kShellDestroy and frees the window; false when it is not a live window.
bool DestroyShellWindow(ShellWindow* window);
bool IsShellWindow(const ShellWindow* window);
const char* GetShellWindowTitle(const ShellWindow* window);
// The window's one pointer-sized extra value (index 0).
void SetShellWindowLong(ShellWindow* window, std::intptr_t value);
std::intptr_t GetShellWindowLong(const ShellWindow* window);

// Calls the window's procedure at once.
std::intptr_t SendShellMessage(ShellWindow* window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
void PostShellMessage(ShellWindow* window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam);
// Posts kShellQuit with the exit code; it is retrieved after everything posted before it.
void PostShellQuitMessage(int exitCode);

// Takes the next message without waiting; false when there is none.
bool PeekShellMessage(ShellMessage& message);
// Waits for the next message; false when it is the quit message (which is still filled in).
bool GetShellMessage(ShellMessage& message);
// Hands the message to its window's procedure (messages for no window or a destroyed one are
// dropped) and answers the result.
std::intptr_t DispatchShellMessage(const ShellMessage& message);

// The window that receives kShellClose when the process is asked to end (SIGTERM, SIGINT,
// SIGHUP). Null stops the translation (the signals then keep their handler, doing nothing).
void SetShellCloseRequestWindow(ShellWindow* window);
ShellWindow* GetShellCloseRequestWindow();
// Installs the close-request signal handlers once; the previous handlers come back on removal. A
// signal that is ignored when they are installed stays ignored.
// A close request while an earlier one is still pending (not yet taken from the queue, or the
// quit it started is under way) ends the process at once: the log line is written and the process
// exits with 128 + the signal number (130 for SIGINT, 143 for SIGTERM). A game stuck in a script
// can still be stopped. A first request that no quit answers within a few seconds (the main thread
// never takes it, or the quit it started does not end) ends the process the same way; a quit that
// scripts call off (SetShellQuitUnderway(false)) lets the process go on.
bool InstallShellCloseRequestSignals();
void RemoveShellCloseRequestSignals();
// The player's quit has begun (or was cancelled: false); a close request now counts as pending.
void SetShellQuitUnderway(bool underway);
// From any thread: a close request for the window with the exit code the process should end with
// (a thread other than the main one called exit()). The first code asked for is kept.
void RequestShellQuitFromThread(int exitCode);
// The exit code a thread asked for, when one did.
bool GetShellRequestedExitCode(int& exitCode);

// Where messages come from besides this queue (the window system's events, requests of another
// copy of the game). The pump runs before every look at the queue and posts what it finds; the
// descriptors are watched while the queue waits (readable means: pump again). Empty cells are
// skipped; a negative descriptor count means the source cannot say, and the wait then looks
// again every 100 ms.
struct ShellEventSource
{
    void (*pump)() = nullptr;
    int (*waitDescriptors)(int* descriptors, int capacity) = nullptr;
};
void SetShellEventSource(const ShellEventSource& source);
const ShellEventSource& GetShellEventSource();

// Drops every queued message and forgets every window and class (tests, a new start-up).
void ResetShellMessages();
