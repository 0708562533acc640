/*
 * Calls ProcessInternalCrash directly, without a real fault, and checks its answer and the report
 * it writes. CaptureCrash sends the report to a file and restores the descriptor and printer
 * afterwards. The reentry state and the handler outlive a call, so the tests reset them.
 */
#include "Platform/Windows/InternalCrash.h"
#include "Platform/Windows/Tests/PlatformTestFolder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace
{
int g_NestedCrashes = 0;

void PrintStackAndCrashTwiceMore(void*)
{
    // Two crashes while the trace is printed: the first is reported, the second is ignored.
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(ProcessInternalCrash(nullptr, true), 0);
    ++g_NestedCrashes;
}

int HandlerAnswer(void*)
{
    return 7;
}

std::string CaptureCrash(bool handOn, CrashStackPrinter printer, int& answer)
{
    PlatformTestFolder folder;
    const std::string path = folder / "crash.txt";
    const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    SetCrashOutputDescriptor(descriptor);
    SetCrashStackPrinter(printer);
    // The state persists after a crash has been processed; without the reset, a second capture
    // could be taken for a crash inside the first.
    ResetCrashReentryState();
    answer = ProcessInternalCrash(nullptr, handOn);
    SetCrashOutputDescriptor(-1);
    SetCrashStackPrinter(nullptr);
    ::close(descriptor);
    return folder.ReadFile("crash.txt");
}
} // namespace

TEST(InternalCrash, ACrashWhileHandlingACrashIsReportedOnceAndNeverRecurses)
{
    int answer = -1;
    const std::string text = CaptureCrash(true, &PrintStackAndCrashTwiceMore, answer);
    EXPECT_EQ(answer, 0) << "no crash handler installed";
    // One completed run of the printer shows that the nested crashes did not start it again.
    EXPECT_EQ(g_NestedCrashes, 1);
    EXPECT_EQ(text, "Crash!!!\n\n========== OUTPUTING STACK TRACE ==================\n\n"
                    "Crash in winutils::ProcessInternalCrash(PEXCEPTION_POINTERS pExInfo)"
                    "\n========== END OF STACKTRACE ===========\n\n");
    EXPECT_EQ(GetCrashReentryState(), kCrashInsideCrash);
    EXPECT_EQ(ProcessInternalCrash(nullptr, true), 0);
    ResetCrashReentryState();
}

TEST(InternalCrash, TheCrashHandlerAnswersOnlyWhenHandedOn)
{
    SetCrashHandlerProcessor(&HandlerAnswer);
    int answer = -1;
    CaptureCrash(true, nullptr, answer);
    EXPECT_EQ(answer, 7);
    // The handler is still installed, yet its 7 must not come back when the crash is not handed
    // on.
    CaptureCrash(false, nullptr, answer);
    EXPECT_EQ(answer, 0);
    SetCrashHandlerProcessor(nullptr);
    ResetCrashReentryState();
}
