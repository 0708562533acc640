#include "Platform/Windows/Main/BatchModeWindow.h"

#include "Platform/Windows/Main/PlayerShellState.h"
#include "Platform/Windows/Main/ShellMessages.h"
#include "Platform/Windows/PlayerErrors.h"
#include "Runtime/Foundation/Log/LogConsole.h"
#include "Runtime/Player/PlayerLoop.h"

#include <new>

const char kBatchModeWindowClassName[] = "Morvo.BatchModeWindow";

namespace
{
int g_ClassCount = 0;

// The record of a window, or a forced quit and the fatal end when the window has none.
BatchModeWindow* RecordOf(ShellWindow* window)
{
    BatchModeWindow* record = reinterpret_cast<BatchModeWindow*>(GetShellWindowLong(window));
    if (record == nullptr)
    {
        PlayerQuit(true, true);
        ShowFatalErrorAndExit("Invalid batch mode window handle.");
    }
    return record;
}

std::intptr_t BatchModeWindowProcedure(ShellWindow* window, std::uint32_t message, std::uintptr_t, std::intptr_t lParam)
{
    switch (message)
    {
    case kShellCreate:
    {
        BatchModeWindow* record = reinterpret_cast<BatchModeWindow*>(lParam);
        if (record == nullptr)
        {
            AppendPlayerError("Failed to initialize batch mode window: %s", "no window record");
            return -1;
        }
        record->window = window;
        SetShellWindowLong(window, reinterpret_cast<std::intptr_t>(record));
        return 0;
    }
    case kShellClose:
        // The shell's quit entry, so the shut-down knows the quit went through and does not quit
        // a second time.
        if (RequestPlayerQuit(false))
        {
            RecordOf(window);
            DestroyShellWindow(window);
        }
        return 0;
    case kShellDestroy:
    {
        PostShellQuitMessage(0);
        if (BatchModeWindow* record = reinterpret_cast<BatchModeWindow*>(GetShellWindowLong(window)))
            record->window = nullptr;
        SetShellWindowLong(window, 0);
        return 0;
    }
    default:
        return 0;
    }
}
} // namespace

bool RegisterBatchModeWindowClass()
{
    if (g_ClassCount == 0 && !RegisterShellWindowClass(kBatchModeWindowClassName, &BatchModeWindowProcedure))
    {
        AppendPlayerError("Failed to register batch mode window class: %s", "the class exists already");
        return false;
    }
    ++g_ClassCount;
    return true;
}

void UnregisterBatchModeWindowClass()
{
    if (g_ClassCount == 0)
        return;
    if (--g_ClassCount == 0 && !UnregisterShellWindowClass(kBatchModeWindowClassName))
        PrintConsole("Failed to unregister batch mode window class: %s\n", "the class is not registered");
}

int GetBatchModeWindowClassCount()
{
    return g_ClassCount;
}

BatchModeWindow* CreateBatchModeWindow(const char* title)
{
    if (!RegisterBatchModeWindowClass())
    {
        AppendPlayerError("Failed to create batch mode window.");
        return nullptr;
    }
    BatchModeWindow* record = new (std::nothrow) BatchModeWindow();
    if (record == nullptr)
    {
        AppendPlayerError("Failed to create batch mode window: Out of memory.");
        UnregisterBatchModeWindowClass();
        return nullptr;
    }
    if (CreateShellWindow(kBatchModeWindowClassName, title, record) == nullptr)
    {
        AppendPlayerError("Failed to create batch mode window: %s", "the window procedure refused it");
        delete record;
        UnregisterBatchModeWindowClass();
        return nullptr;
    }
    // Outside close requests go to this window.
    SetShellCloseRequestWindow(record->window);
    InstallShellCloseRequestSignals();
    return record;
}

void DestroyBatchModeWindow(BatchModeWindow* batchWindow)
{
    if (batchWindow == nullptr)
        return;
    // The close-request signals stay with the shell to the end of the process: the shut-down still
    // runs after this, and a request meanwhile joins the quit instead of killing it halfway.
    if (batchWindow->window != nullptr && !DestroyShellWindow(batchWindow->window))
        PrintConsole("Failed to destroy batch mode window: %s\n", "not a window");
    delete batchWindow;
    UnregisterBatchModeWindowClass();
}
