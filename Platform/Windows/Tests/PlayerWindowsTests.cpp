/*
 * Tests player window classes, window placement, pixel density, version numbers and the handover
 * to a running copy of the game. The window tests follow one order: register a class, create
 * windows of it, destroy them, then unregister, since a class with live windows refuses to go.
 * PlayerWindowPtr destroys windows at the end of a scope or on reset. The last test plays both
 * copies of the game in one process, with a thread answering for the running one.
 */
#include "Platform/Linux/SystemInformation.h"
#include "Platform/Linux/SystemWindows.h"
#include "Platform/Windows/PlayerWindows.h"
#include "Platform/Windows/SingleInstance.h"
#include "Platform/Windows/SystemInfo.h"
#include "Runtime/Foundation/Log/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/utsname.h>
#include <unistd.h>

namespace
{
// The fixed result 7 lets a test recognise that a call through the window's procedure arrived
// here.
std::intptr_t TestProcedure(SDL_Window*, std::uint32_t, std::uintptr_t, std::intptr_t)
{
    return 7;
}

// Takes a plain function pointer, so only lambdas without captures can be passed. Output written
// during the action is returned instead of reaching the console.
std::string CaptureConsole(void (*action)())
{
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}

// unique_ptr calls this only for a window that is not null, so a failed creation needs no special
// handling.
struct WindowDeleter
{
    void operator()(SDL_Window* window) const { DestroyPlayerWindow(window); }
};
using PlayerWindowPtr = std::unique_ptr<SDL_Window, WindowDeleter>;
} // namespace

TEST(PlayerWindows, ClassesRegisterOnceAndLiveAsLongAsTheirWindows)
{
    int instance = 0;
    // Classes are recorded under the current instance handle. Any distinct address serves here, so
    // the test uses the addresses of two local variables.
    SetInstanceHandle(&instance);
    const std::uint16_t atom = RegisterPlayerWindowClass("MorvoTestClass", &TestProcedure, 0x2B);
    // Atoms for named classes lie from 0xC000 up, which also excludes 0, the result of a failed
    // registration.
    ASSERT_GE(atom, 0xC000);

    PlayerWindowClass record;
    ASSERT_TRUE(FindPlayerWindowClass("MorvoTestClass", record));
    EXPECT_EQ(record.style, 0x2Bu);
    // The icon and cursor were not passed in; registration supplies them.
    EXPECT_EQ(record.iconGroup, 103);
    EXPECT_EQ(record.cursor, kPlayerCursorArrow);
    EXPECT_EQ(record.instance, &instance);
    EXPECT_EQ(record.atom, atom);

    struct Failure
    {
        const char* name;
        void (*action)();
        const char* line;
    };
    // Each refused registration prints one line with the class name and the system's error text.
    // An empty name leaves a space before the colon.
    const Failure failures[] = {
        {"already registered", [] { RegisterPlayerWindowClass("MorvoTestClass", &TestProcedure, 0); },
         "Failed to register window class MorvoTestClass: File exists\n"},
        {"no procedure", [] { RegisterPlayerWindowClass("MorvoOther", nullptr, 0); },
         "Failed to register window class MorvoOther: Invalid argument\n"},
        {"no name", [] { RegisterPlayerWindowClass("", &TestProcedure, 0); },
         "Failed to register window class : Invalid argument\n"},
    };
    for (const Failure& f : failures)
        EXPECT_EQ(CaptureConsole(f.action), f.line) << f.name;
    // The registration without a procedure must leave no record behind.
    EXPECT_FALSE(FindPlayerWindowClass("MorvoOther", record));

    {
        // The inner scope ends the window's life before the later unregister calls, which would
        // otherwise fail because of it.
        PlayerWindowPtr window(CreatePlayerWindow("MorvoTestClass", "Test", SystemRect{0, 0, 64, 32}, nullptr));
        ASSERT_NE(window, nullptr);
        ASSERT_NE(GetPlayerWindowProcedure(window.get()), nullptr);
        EXPECT_EQ(GetPlayerWindowProcedure(window.get())(window.get(), 1, 0, 0), 7);
        EXPECT_FALSE(UnregisterPlayerWindowClass("MorvoTestClass")) << "a window of the class exists";
    }
    int otherInstance = 0;
    SetInstanceHandle(&otherInstance);
    // Fails although no window is left, because the class belongs to the first instance handle.
    EXPECT_FALSE(UnregisterPlayerWindowClass("MorvoTestClass")) << "another instance's class";
    SetInstanceHandle(&instance);
    EXPECT_TRUE(UnregisterPlayerWindowClass("MorvoTestClass"));
    // A second removal finds nothing and reports false.
    EXPECT_FALSE(UnregisterPlayerWindowClass("MorvoTestClass"));
    EXPECT_NE(RegisterPlayerWindowClass("MorvoTestClass", &TestProcedure, 0), 0) << "the name is free again";
    EXPECT_TRUE(UnregisterPlayerWindowClass("MorvoTestClass"));

    LogCapture log;
    EXPECT_EQ(CreatePlayerWindow("MorvoNoSuchClass", "Test", SystemRect{0, 0, 64, 32}, nullptr), nullptr);
    EXPECT_TRUE(log.Contains("unregistered class MorvoNoSuchClass"));
    // The handle points to a local variable, so it is cleared before that variable goes out of
    // scope.
    SetInstanceHandle(nullptr);
}

TEST(PlayerWindows, CenterWindowUsesTheParentOrTheDesktopAndKeepsTheSize)
{
    ASSERT_NE(RegisterPlayerWindowClass("MorvoCenterClass", &TestProcedure, 0), 0);
    PlayerWindowPtr parent(CreatePlayerWindow("MorvoCenterClass", "Parent", SystemRect{100, 50, 400, 300}, nullptr));
    ASSERT_NE(parent, nullptr);
    SystemRect desktop;
    // Read from the running display, because the expected position for a window without a parent
    // depends on its desktop.
    ASSERT_TRUE(SystemGetDesktopRect(parent.get(), desktop));

    struct Case
    {
        const char* name;
        SystemRect start;
        bool overParent;
        int x, y;
    };
    // The position is the parent's origin plus half the difference in size: 100 + (400 - 100) / 2
    // = 250 and 50 + (300 - 100) / 2 = 150. A larger window gets a negative offset, 50 + (300 -
    // 500) / 2 = -50, and is not pushed back onto the screen.
    const Case cases[] = {
        {"over the parent", {0, 0, 100, 100}, true, 250, 150},
        {"larger than the parent", {0, 0, 600, 500}, true, 0, -50},
        {"over the desktop", {5, 5, 200, 100}, false, desktop.x + (desktop.width - 200) / 2,
         desktop.y + (desktop.height - 100) / 2},
    };
    for (const Case& c : cases)
    {
        PlayerWindowPtr window(
            CreatePlayerWindow("MorvoCenterClass", c.name, c.start, c.overParent ? parent.get() : nullptr));
        ASSERT_NE(window, nullptr) << c.name;
        CenterWindow(window.get());
        SystemRect placed;
        ASSERT_TRUE(SystemGetWindowRect(window.get(), placed));
        EXPECT_EQ(placed.x, c.x) << c.name;
        EXPECT_EQ(placed.y, c.y) << c.name;
        EXPECT_EQ(placed.width, c.start.width) << c.name;
        EXPECT_EQ(placed.height, c.start.height) << c.name;
    }
    // The parent still counts as a window of the class, so it must go before the class can be
    // unregistered.
    parent.reset();
    EXPECT_TRUE(UnregisterPlayerWindowClass("MorvoCenterClass"));
}

TEST(PlayerWindows, DpiAwarenessAppliesToWindowsMadeAfterIt)
{
    ASSERT_NE(RegisterPlayerWindowClass("MorvoDpiClass", &TestProcedure, 0), 0);
    // Made before the switch, to show that existing windows keep their density.
    PlayerWindowPtr before(CreatePlayerWindow("MorvoDpiClass", "Before", SystemRect{0, 0, 32, 32}, nullptr));
    SetProcessDpiAwareIfPossible();
    PlayerWindowPtr after(CreatePlayerWindow("MorvoDpiClass", "After", SystemRect{0, 0, 32, 32}, nullptr));
    EXPECT_FALSE(SystemWindowHasHighDensity(before.get()));
    EXPECT_TRUE(SystemWindowHasHighDensity(after.get()));
    // The setting is process-wide, so it is turned off again for the tests that follow.
    SystemSetHighDensityWindows(false);
    before.reset();
    after.reset();
    EXPECT_TRUE(UnregisterPlayerWindowClass("MorvoDpiClass"));
}

TEST(PlayerWindows, VersionNumberIsMajorTimesTenPlusMinorModTen)
{
    struct Case
    {
        const char* name;
        unsigned major, minor;
        int number;
    };
    // Only the last digit of the minor number counts: 5.15 gives 5 * 10 + 15 % 10 = 55, the same
    // as 5.5 would. A major number of 10 gives 100.
    const Case cases[] = {
        {"6.1", 6, 1, 61}, {"5.15", 5, 15, 55}, {"4.19", 4, 19, 49}, {"10.0", 10, 0, 100}, {"0.0", 0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VersionNumberFromRelease(c.major, c.minor), c.number) << c.name;

    // Builds the expected number from uname's release text, so the check holds on whatever kernel
    // runs the test.
    utsname names;
    ASSERT_EQ(::uname(&names), 0);
    unsigned major = 0, minor = 0, build = 0;
    ParseKernelRelease(names.release, major, minor, build);
    EXPECT_EQ(GetWindowsVersionNumber(), VersionNumberFromRelease(major, minor));
    EXPECT_GT(GetWindowsVersionNumber(), 0);
}

namespace
{
// Both callbacks append here, so the list shows the order in which they ran. The test reads it
// only after the server thread has been joined.
std::vector<std::string> g_Events;
SDL_Window* g_ActivatedWindow = nullptr;

void RecordActivation(SDL_Window* window)
{
    g_ActivatedWindow = window;
    g_Events.push_back("front");
}

void RecordText(const char* text, void*)
{
    g_Events.push_back(std::string("text ") + text);
}
} // namespace

TEST(PlayerWindows, ActivatingTheRunningCopyBringsItsWindowToTheFrontFirst)
{
    ASSERT_NE(RegisterPlayerWindowClass("MorvoFrontClass", &TestProcedure, 0), 0);
    PlayerWindowPtr window(CreatePlayerWindow("MorvoFrontClass", "Running", SystemRect{0, 0, 64, 64}, nullptr));
    ASSERT_NE(window, nullptr);
    SystemBringWindowToFront(window.get());
    EXPECT_FALSE(SystemIsWindowMinimized(window.get()));

    // The process id keeps test runs at the same time from finding each other's instance.
    const std::string name = "MorvoFrontTest" + std::to_string(::getpid());
    SingleInstance running(name.c_str());
    // False means that no other copy held the name, so this object is the running instance; the
    // later one gets true.
    ASSERT_FALSE(running.CreateInstanceMutex());
    running.SetInstanceWindow(window.get(), &RecordActivation);
    g_Events.clear();
    std::atomic<bool> stop{false};
    // Stands in for the running game's main loop. Requests are handled only inside
    // ProcessIncomingRequests, so without this thread nothing would answer the later copy.
    std::thread server([&] {
        while (!stop.load())
        {
            running.ProcessIncomingRequests(&RecordText, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });

    SingleInstance later(name.c_str());
    EXPECT_TRUE(later.CreateInstanceMutex());
    ASSERT_TRUE(later.FindRunningInstanceWindow());
    EXPECT_EQ(later.ActivateRunningInstance("level two"), 1);
    // Set only after the activation has returned, so the server keeps answering until the request
    // is done.
    stop = true;
    server.join();

    EXPECT_EQ(g_ActivatedWindow, window.get());
    // The window must come forward before the text is delivered; the reverse order fails here.
    EXPECT_EQ(g_Events, (std::vector<std::string>{"front", "text level two"}));
    window.reset();
    EXPECT_TRUE(UnregisterPlayerWindowClass("MorvoFrontClass"));
}
