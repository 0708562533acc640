/*
 * Each pass handles one shell message or, when none is waiting, goes on towards one player frame,
 * so queued messages are drained before a frame runs. The shared shell state decides whether a
 * pass polls or blocks. A script's quit that goes through only posts the quit message; the loop
 * ends once that message is retrieved, and its wParam becomes the exit code.
 */
#include "Platform/Windows/Main/PlayerMessageLoop.h"

#include "Platform/Windows/Main/PlayerShellState.h"
#include "Platform/Windows/Main/ShellMessages.h"
#include "Runtime/Foundation/Threads/Thread.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/PlayerLoop.h"

PlayerMessageLoopHooks& GetPlayerMessageLoopHooks()
{
    static PlayerMessageLoopHooks hooks;
    return hooks;
}

namespace
{
// False makes the pass block until a message comes, so no frame runs. Pausing polls even without
// focus, because one more frame is still due.
bool ShouldPoll(const PlayerShellState& state)
{
    return state.hasFocus || (!state.quitDone && RunInBackgroundEnabled()) || GetPlayerPauseState() == kPlayerPausing;
}

// A script asked to quit (Application.Quit). Answers whether the pass goes on to a frame.
bool HandleScriptQuitRequest(PlayerShellState& state)
{
    InputManager* input = InputManager::Get();
    if (input == nullptr || !input->GetQuitRequested())
        return true;
    if (state.shutDown || state.quitDone)
        return false;
    // Both flags change before PlayerQuit runs and are put back if it is cancelled, after which
    // this pass still draws its frame.
    state.running = false;
    SetShellQuitUnderway(true);
    if (PlayerQuit(true, false))
    {
        state.quitDone = true;
        PostShellQuitMessage(0);
        return false;
    }
    SetShellQuitUnderway(false);
    state.running = true;
    return true;
}
} // namespace

int PlayerMessageLoop()
{
    PlayerShellState& state = GetPlayerShellState();
    const PlayerMessageLoopHooks& hooks = GetPlayerMessageLoopHooks();
    ShellMessage message;
    for (;;)
    {
        // The comma expression makes a blocking wait count as retrieved.
        const bool retrieved = ShouldPoll(state) ? PeekShellMessage(message) : (GetShellMessage(message), true);
        if (retrieved)
        {
            if (message.message == kShellQuit)
                break;
            DispatchShellMessage(message);
            continue;
        }
        if (state.quitDone)
        {
            // Nothing but the quit message is left to come; wait for it without spinning.
            GetShellMessage(message);
            if (message.message == kShellQuit)
                break;
            DispatchShellMessage(message);
            continue;
        }
        if (hooks.isDeviceLost != nullptr && hooks.isDeviceLost())
            Thread::SleepSeconds(0.1);
        if (!HandleScriptQuitRequest(state))
            continue;
        const int pause = GetPlayerPauseState();
        if (pause == kPlayerPaused)
            continue;
        // Input and the last frame already see the paused state; the next pass stops at the check
        // above.
        if (pause == kPlayerPausing)
            SetPlayerPauseState(kPlayerPaused);
        if (hooks.updateInput != nullptr)
            hooks.updateInput(GetPlayerPauseState() == kPlayerPaused);
        PlayerLoop(state.batchMode, true, nullptr);
    }
    return static_cast<int>(message.wParam);
}
