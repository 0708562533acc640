/*
 * Prints a stack trace when a crash signal arrives and can then pass the crash to a registered
 * processor. Installing makes InternalCrashFilter the system's crash filter and keeps the previous
 * one for uninstalling to put back. Printer, processor, output descriptor and reentry state are
 * atomics that the crash path loads as it runs. The state advances with each crash and returns to
 * none only through ResetCrashReentryState.
 */
#include "Platform/Windows/InternalCrash.h"

#include "Platform/Linux/SystemCrashSignals.h"
#include "Platform/Windows/StackTracer.h"

#include <atomic>
#include <cstring>

#include <unistd.h>

namespace
{
std::atomic<int> g_CrashState{kCrashNone};
std::atomic<CrashStackPrinter> g_StackPrinter{nullptr};
std::atomic<CrashHandlerProcessor> g_CrashProcessor{nullptr};
std::atomic<int> g_CrashOutput{STDOUT_FILENO};
SystemCrashFilter g_FilterBeforeInternalCrash = nullptr;
bool g_InternalCrashFilterInstalled = false;

int InternalCrashFilter(const SystemCrashContext& context)
{
    return ProcessInternalCrash(const_cast<SystemCrashContext*>(&context), true);
}
} // namespace

void WriteCrashText(const char* text)
{
    const int descriptor = g_CrashOutput.load(std::memory_order_relaxed);
    std::size_t remaining = std::strlen(text);
    // A write may take only part of the text, so the loop carries on from where it stopped; on an
    // error or zero bytes the rest is dropped.
    while (remaining > 0)
    {
        const ssize_t written = ::write(descriptor, text, remaining);
        if (written <= 0)
            return;
        text += written;
        remaining -= static_cast<std::size_t>(written);
    }
}

void InstallUnhandledExceptionFilter()
{
    // A second install would save this filter as its own predecessor, and uninstalling would then
    // put it back.
    if (g_InternalCrashFilterInstalled)
        return;
    SetCrashStackPrinter(&PrintCrashStackTrace);
    g_FilterBeforeInternalCrash = SystemSetCrashFilter(&InternalCrashFilter);
    g_InternalCrashFilterInstalled = true;
}

void UninstallUnhandledExceptionFilter()
{
    if (!g_InternalCrashFilterInstalled)
        return;
    SystemSetCrashFilter(g_FilterBeforeInternalCrash);
    g_FilterBeforeInternalCrash = nullptr;
    g_InternalCrashFilterInstalled = false;
}

void SetCrashStackPrinter(CrashStackPrinter printer)
{
    g_StackPrinter.store(printer);
}

void SetCrashHandlerProcessor(CrashHandlerProcessor processor)
{
    g_CrashProcessor.store(processor);
}

void SetCrashOutputDescriptor(int descriptor)
{
    g_CrashOutput.store(descriptor < 0 ? STDOUT_FILENO : descriptor);
}

int ProcessInternalCrash(void* crashContext, bool handOn)
{
    int state = g_CrashState.load();
    if (state == kCrashInsideCrash)
        return 0;
    if (state == kCrashHandling)
    {
        g_CrashState.store(kCrashInsideCrash);
        WriteCrashText("Crash in winutils::ProcessInternalCrash(PEXCEPTION_POINTERS pExInfo)");
        return 0;
    }
    // Set before anything is printed, so a crash inside the printer or the processor takes the
    // branch above instead of starting another trace.
    g_CrashState.store(kCrashHandling);

    WriteCrashText("Crash!!!\n");
    WriteCrashText("\n========== OUTPUTING STACK TRACE ==================\n\n");
    if (CrashStackPrinter printer = g_StackPrinter.load())
        printer(crashContext);
    WriteCrashText("\n========== END OF STACKTRACE ===========\n\n");

    CrashHandlerProcessor processor = g_CrashProcessor.load();
    if (handOn && processor != nullptr)
        return processor(crashContext);
    return 0;
}

CrashReentryState GetCrashReentryState()
{
    return static_cast<CrashReentryState>(g_CrashState.load());
}

void ResetCrashReentryState()
{
    g_CrashState.store(kCrashNone);
}
