/*
 * Runs a window-style message loop on POSIX: registered classes supply procedures, windows carry
 * them, and posted messages wait in one queue until a peek removes them and dispatch calls the
 * target's procedure. Termination signals and quit requests from other threads never touch that
 * queue. They set atomics and write a byte into a pipe, and the next peek turns them into close
 * messages for the chosen window. Classes, windows and the queue have no lock, so they belong to
 * the thread that pumps. A detached thread ends the process if a signalled close request is
 * neither finished nor called off in time.
 */
#include "Platform/Windows/Main/ShellMessages.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <unistd.h>

struct ShellWindow
{
    ShellWindowProcedure procedure = nullptr;
    std::string title;
    std::intptr_t extra = 0;
};

namespace
{
std::map<std::string, ShellWindowProcedure> g_Classes;
// Owns the windows. Being listed here is what makes a handle valid, so every removal is paired
// with a delete.
std::vector<ShellWindow*> g_Windows;
std::deque<ShellMessage> g_Queue;
ShellWindow* g_CloseRequestWindow = nullptr;

// Written by the signal handler: a counter and one byte into the pipe to wake a waiting queue.
std::atomic<int> g_PendingCloseRequests{0};
int g_WakeRead = -1;
int g_WakeWrite = -1;

constexpr int kCloseSignals[] = {SIGTERM, SIGINT, SIGHUP};
// Filled by index in step with kCloseSignals, so both arrays must keep the same length and order.
struct sigaction g_PreviousActions[3];
bool g_SignalsInstalled = false;

static_assert(std::atomic<int>::is_always_lock_free, "the signal handler needs a lock-free counter");

bool EnsureWakePipe()
{
    if (g_WakeRead != -1)
        return true;
    int descriptors[2];
    // Non-blocking matters at both ends: the signal handler must not stall on a full pipe, and
    // draining relies on read failing once the pipe is empty.
    if (::pipe2(descriptors, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    g_WakeRead = descriptors[0];
    g_WakeWrite = descriptors[1];
    return true;
}

ShellEventSource g_EventSource;

std::atomic<bool> g_QuitUnderway{false};
// A close request came since the last quit was called off: with the quit under way, the next one
// is a repeated request.
std::atomic<bool> g_CloseRequestSeen{false};
// Set by a thread that called exit(): the close message to post, and the code it asked for.
std::atomic<bool> g_ThreadQuitPending{false};
std::atomic<bool> g_HasRequestedExitCode{false};
std::atomic<int> g_RequestedExitCode{0};

void WriteSignalSafe(const char* text)
{
    std::size_t length = 0;
    while (text[length] != '\0')
        ++length;
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, text, length);
}

// Only async-signal-safe calls: the log is the standard error when it is redirected, and every
// print before this one was flushed when made.
[[noreturn]] void EndAfterRepeatedCloseRequest(int signalNumber)
{
    // Formats by hand because snprintf is not async-signal-safe. Signal 15 gives "15"; signal 1
    // gives "01" and is printed from the second digit. The exit status is 128 plus the signal, so
    // 143 for 15.
    char number[4] = {static_cast<char>('0' + signalNumber / 10 % 10), static_cast<char>('0' + signalNumber % 10), '\0', '\0'};
    WriteSignalSafe("Close request (signal ");
    WriteSignalSafe(signalNumber >= 10 ? number : number + 1);
    WriteSignalSafe(") while an earlier one is pending: ending the process now.\n");
    ::fsync(STDERR_FILENO);
    ::_exit(128 + signalNumber);
}

// A close request must end the process even when the main thread never takes it (a script that
// loops for ever, a quit stuck in a clean-up): the first one arms a deadline that a thread of its
// own keeps; a quit that scripts call off disarms it.
constexpr int kCloseRequestDeadlineSeconds = 10;
std::atomic<int> g_CloseDeadlineSignal{0};
sem_t g_CloseDeadlineWake;
bool g_CloseDeadlineThreadStarted = false;

// Runs on the deadline thread rather than in a handler, so snprintf is allowed. _exit skips atexit
// handlers and static destructors, which could hang just like the quit that got stuck.
[[noreturn]] void EndAfterUnansweredCloseRequest(int signalNumber)
{
    char text[160];
    std::snprintf(text, sizeof(text),
                  "Close request (signal %d) not answered within %d seconds: ending the process now.\n", signalNumber,
                  kCloseRequestDeadlineSeconds);
    WriteSignalSafe(text);
    ::fsync(STDERR_FILENO);
    ::_exit(128 + signalNumber);
}

void KeepCloseRequestDeadlines()
{
    for (;;)
    {
        // sem_wait can return early with an error such as EINTR; only a real post may start a
        // deadline.
        while (::sem_wait(&g_CloseDeadlineWake) != 0)
        {
        }
        const int signalNumber = g_CloseDeadlineSignal.load(std::memory_order_acquire);
        // The request was called off before this thread woke, so it goes back to waiting.
        if (signalNumber == 0)
            continue;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kCloseRequestDeadlineSeconds);
        // Disarming only stores zero and posts nothing, so the value is polled every 20 ms. The
        // steady clock keeps changes of the system time from moving the deadline.
        while (g_CloseDeadlineSignal.load(std::memory_order_acquire) != 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (g_CloseDeadlineSignal.load(std::memory_order_acquire) != 0)
            EndAfterUnansweredCloseRequest(signalNumber);
    }
}

// The thread takes no signal: the close requests and every other one go to the process's own
// threads.
bool StartCloseRequestDeadlineThread()
{
    if (g_CloseDeadlineThreadStarted)
        return true;
    if (::sem_init(&g_CloseDeadlineWake, 0, 0) != 0)
        return false;
    sigset_t all;
    sigset_t previous;
    // A new thread inherits its creator's signal mask, so everything is blocked just for the
    // creation and the caller's mask is put back afterwards.
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    std::thread(&KeepCloseRequestDeadlines).detach();
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    g_CloseDeadlineThreadStarted = true;
    return true;
}

void ArmCloseRequestDeadline(int signalNumber)
{
    if (!g_CloseDeadlineThreadStarted)
        return;
    int none = 0;
    // Only the change from zero posts, so a later signal neither extends a running deadline nor
    // replaces the signal number reported. sem_post may be called from a signal handler.
    if (g_CloseDeadlineSignal.compare_exchange_strong(none, signalNumber, std::memory_order_acq_rel))
        ::sem_post(&g_CloseDeadlineWake);
}

// A first SIGTERM raises the counter from 0 to 1, arms the deadline and wakes the loop. A second
// one before the next peek finds 1 and ends the process. After the peek has reset the counter, a
// second one ends it only if a quit is under way; otherwise it becomes another close message.
void OnCloseRequestSignal(int signalNumber)
{
    // The handler can interrupt code that is about to read errno, and the write below may change
    // it.
    const int savedErrno = errno;
    // A first request while a quit is already under way asks for what is happening anyway: it joins
    // it, so the orderly end still saves and flushes. Only a repeated one ends the process at once.
    const bool pending = g_PendingCloseRequests.fetch_add(1, std::memory_order_acq_rel) > 0;
    const bool seenBefore = g_CloseRequestSeen.exchange(true, std::memory_order_acq_rel);
    if (pending || (seenBefore && g_QuitUnderway.load(std::memory_order_acquire)))
        EndAfterRepeatedCloseRequest(signalNumber);
    ArmCloseRequestDeadline(signalNumber);
    if (g_WakeWrite != -1)
    {
        const char byte = 'c';
        // A full pipe already holds a wake-up.
        [[maybe_unused]] const ssize_t written = ::write(g_WakeWrite, &byte, 1);
    }
    errno = savedErrno;
}

void DrainWakePipe()
{
    if (g_WakeRead == -1)
        return;
    char buffer[64];
    while (::read(g_WakeRead, buffer, sizeof(buffer)) > 0)
    {
    }
}

// Close requests become messages in arrival order with what was posted.
void TakeCloseRequests()
{
    // Drain before reading the counters. A request landing in between then leaves its byte behind,
    // costing one spare wake-up; in the other order its byte could be swallowed and the loop would
    // sleep on a pending request.
    DrainWakePipe();
    int requests = g_PendingCloseRequests.exchange(0, std::memory_order_acq_rel);
    // Several thread requests collapse into one close message, while a signal adds its own: one of
    // each gives two.
    if (g_ThreadQuitPending.exchange(false, std::memory_order_acq_rel))
        ++requests;
    for (; requests > 0; --requests)
    {
        // Without a close window the requests are dropped, as the counters are already cleared.
        if (g_CloseRequestWindow != nullptr)
            g_Queue.push_back(ShellMessage{g_CloseRequestWindow, kShellClose, 0, 0});
    }
}
} // namespace

bool RegisterShellWindowClass(const char* className, ShellWindowProcedure procedure)
{
    if (className == nullptr || procedure == nullptr)
        return false;
    // A duplicate name returns false and keeps the first procedure.
    return g_Classes.emplace(className, procedure).second;
}

bool UnregisterShellWindowClass(const char* className)
{
    // Existing windows keep working, since each copied its procedure when it was created.
    return className != nullptr && g_Classes.erase(className) == 1;
}

bool IsShellWindowClassRegistered(const char* className)
{
    return className != nullptr && g_Classes.count(className) == 1;
}

ShellWindow* CreateShellWindow(const char* className, const char* title, void* createParameter)
{
    auto found = className != nullptr ? g_Classes.find(className) : g_Classes.end();
    if (found == g_Classes.end())
        return nullptr;
    ShellWindow* window = new ShellWindow();
    window->procedure = found->second;
    window->title = title != nullptr ? title : "";
    // Listed before the create message so that the procedure can already use the handle with the
    // functions here. A result of -1 refuses the window, which is then deleted without a destroy
    // message.
    g_Windows.push_back(window);
    if (window->procedure(window, kShellCreate, 0, reinterpret_cast<std::intptr_t>(createParameter)) == -1)
    {
        g_Windows.erase(std::find(g_Windows.begin(), g_Windows.end(), window));
        delete window;
        return nullptr;
    }
    return window;
}

bool IsShellWindow(const ShellWindow* window)
{
    // Compares addresses without dereferencing, so a handle to a deleted window may be passed.
    return window != nullptr && std::find(g_Windows.begin(), g_Windows.end(), window) != g_Windows.end();
}

bool DestroyShellWindow(ShellWindow* window)
{
    if (!IsShellWindow(window))
        return false;
    // The window is still listed during the destroy message, so its title and extra value stay
    // readable. Messages still queued for it are dropped at dispatch.
    window->procedure(window, kShellDestroy, 0, 0);
    g_Windows.erase(std::find(g_Windows.begin(), g_Windows.end(), window));
    if (g_CloseRequestWindow == window)
        g_CloseRequestWindow = nullptr;
    delete window;
    return true;
}

const char* GetShellWindowTitle(const ShellWindow* window)
{
    // The pointer refers to the window's own string and ends with the window.
    return IsShellWindow(window) ? window->title.c_str() : "";
}

void SetShellWindowLong(ShellWindow* window, std::intptr_t value)
{
    if (IsShellWindow(window))
        window->extra = value;
}

std::intptr_t GetShellWindowLong(const ShellWindow* window)
{
    return IsShellWindow(window) ? window->extra : 0;
}

std::intptr_t SendShellMessage(ShellWindow* window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)
{
    // Calls the procedure directly, ahead of anything queued; an unknown window yields 0.
    return IsShellWindow(window) ? window->procedure(window, message, wParam, lParam) : 0;
}

void PostShellMessage(ShellWindow* window, std::uint32_t message, std::uintptr_t wParam, std::intptr_t lParam)
{
    // The window is checked at dispatch, not here. No wake byte is written, so a loop already
    // asleep in poll does not notice the post.
    g_Queue.push_back(ShellMessage{window, message, wParam, lParam});
}

void PostShellQuitMessage(int exitCode)
{
    // Queued like any other message, so those posted earlier are delivered first. The exit code
    // travels in wParam.
    g_Queue.push_back(ShellMessage{nullptr, kShellQuit, static_cast<std::uintptr_t>(exitCode), 0});
}

bool PeekShellMessage(ShellMessage& message)
{
    // The pump runs first so that whatever it posts can be returned by this same call.
    if (g_EventSource.pump != nullptr)
        g_EventSource.pump();
    TakeCloseRequests();
    if (g_Queue.empty())
        return false;
    message = g_Queue.front();
    g_Queue.pop_front();
    return true;
}

// Returns false only for the quit message, which is still filled in so the caller can read the
// exit code from wParam.
bool GetShellMessage(ShellMessage& message)
{
    EnsureWakePipe();
    constexpr int kMaxWatched = 8;
    while (!PeekShellMessage(message))
    {
        pollfd watched[kMaxWatched];
        watched[0] = pollfd{g_WakeRead, POLLIN, 0};
        int count = 1;
        // Sleeps until a descriptor is ready. A request arriving after the peek but before poll
        // has left its byte in the pipe, so poll returns at once.
        int timeout = -1;
        if (g_EventSource.waitDescriptors != nullptr)
        {
            int descriptors[kMaxWatched - 1];
            // Slot 0 holds the wake pipe, leaving 7 for the source. A negative count switches to
            // waking every 100 ms to pump again; a count above 7 is cut off by the loop bound.
            const int extra = g_EventSource.waitDescriptors(descriptors, kMaxWatched - 1);
            if (extra < 0)
                timeout = 100;
            for (int index = 0; index < extra && index < kMaxWatched - 1; ++index)
            {
                if (descriptors[index] >= 0)
                    watched[count++] = pollfd{descriptors[index], POLLIN, 0};
            }
        }
        ::poll(watched, static_cast<nfds_t>(count), timeout);
    }
    return message.message != kShellQuit;
}

std::intptr_t DispatchShellMessage(const ShellMessage& message)
{
    if (message.message == kShellQuit)
        return 0;
    return SendShellMessage(message.window, message.message, message.wParam, message.lParam);
}

void SetShellCloseRequestWindow(ShellWindow* window)
{
    g_CloseRequestWindow = window;
}

ShellWindow* GetShellCloseRequestWindow()
{
    return g_CloseRequestWindow;
}

bool InstallShellCloseRequestSignals()
{
    if (g_SignalsInstalled)
        return true;
    // The handler uses the pipe and the deadline thread but cannot create them safely itself, so
    // both must exist before it is installed.
    if (!EnsureWakePipe() || !StartCloseRequestDeadlineThread())
        return false;
    struct sigaction action = {};
    action.sa_handler = &OnCloseRequestSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int index = 0; index < 3; ++index)
    {
        // A launcher that ignores a signal for the player (nohup for the hang-up, a shell's
        // background job for the interrupt) wants the game to run on through it.
        ::sigaction(kCloseSignals[index], nullptr, &g_PreviousActions[index]);
        // sa_handler is meaningful only without SA_SIGINFO, as it may share storage with
        // sa_sigaction.
        const bool ignored =
            (g_PreviousActions[index].sa_flags & SA_SIGINFO) == 0 && g_PreviousActions[index].sa_handler == SIG_IGN;
        if (!ignored)
            ::sigaction(kCloseSignals[index], &action, nullptr);
    }
    g_SignalsInstalled = true;
    return true;
}

void RequestShellQuitFromThread(int exitCode)
{
    bool expected = false;
    // The first caller's code wins: after requests with 3 and then 5, the answer stays 3.
    if (g_HasRequestedExitCode.compare_exchange_strong(expected, true, std::memory_order_acq_rel))
        g_RequestedExitCode.store(exitCode, std::memory_order_release);
    // Set before the byte is written, so the woken loop finds it. This path arms no deadline.
    g_ThreadQuitPending.store(true, std::memory_order_release);
    if (g_WakeWrite != -1)
    {
        const char byte = 'q';
        [[maybe_unused]] const ssize_t written = ::write(g_WakeWrite, &byte, 1);
    }
}

bool GetShellRequestedExitCode(int& exitCode)
{
    // Leaves exitCode untouched when no thread has asked.
    if (!g_HasRequestedExitCode.load(std::memory_order_acquire))
        return false;
    exitCode = g_RequestedExitCode.load(std::memory_order_acquire);
    return true;
}

void SetShellQuitUnderway(bool underway)
{
    g_QuitUnderway.store(underway, std::memory_order_release);
    // Starting a quit leaves the deadline running, so its 10 seconds cover the clean-up too.
    // Calling it off disarms the deadline and makes the next signal count as a first request.
    if (!underway)
    {
        g_CloseRequestSeen.store(false, std::memory_order_release);
        g_CloseDeadlineSignal.store(0, std::memory_order_release);
    }
}

void RemoveShellCloseRequestSignals()
{
    if (!g_SignalsInstalled)
        return;
    // The pipe and the deadline thread stay, ready for a later install.
    for (int index = 0; index < 3; ++index)
        ::sigaction(kCloseSignals[index], &g_PreviousActions[index], nullptr);
    g_SignalsInstalled = false;
}

void SetShellEventSource(const ShellEventSource& source)
{
    g_EventSource = source;
}

const ShellEventSource& GetShellEventSource()
{
    return g_EventSource;
}

void ResetShellMessages()
{
    g_EventSource = ShellEventSource();
    g_Queue.clear();
    // Windows are deleted without a destroy message, so every handle held elsewhere becomes
    // invalid. Installed signal handlers remain in place.
    for (ShellWindow* window : g_Windows)
        delete window;
    g_Windows.clear();
    g_Classes.clear();
    g_CloseRequestWindow = nullptr;
    g_PendingCloseRequests.store(0);
    g_QuitUnderway.store(false);
    g_CloseRequestSeen.store(false);
    g_ThreadQuitPending.store(false);
    g_HasRequestedExitCode.store(false);
    g_CloseDeadlineSignal.store(0);
    DrainWakePipe();
}
