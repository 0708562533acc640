/*
 * Keeps the process's single shell state record and moves it through quit and shut-down.
 * RequestPlayerQuit puts the flags back when the quit is cancelled, while PlayerShutdown carries
 * on regardless. Both check quitDone first, so PlayerQuit is not run again after it has succeeded.
 */
#include "Platform/Windows/Main/PlayerShellState.h"

#include "Platform/Windows/Main/ShellMessages.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Player/PlayerLoop.h"

namespace
{
PlayerShellState g_ShellState;
}

PlayerShellState& GetPlayerShellState()
{
    return g_ShellState;
}

void ResetPlayerShellState()
{
    g_ShellState = PlayerShellState();
}

bool RequestPlayerQuit(bool postQuitMessage)
{
    PlayerShellState& state = g_ShellState;
    if (state.shutDown || state.quitDone)
        return true;
    state.running = false;
    SetShellQuitUnderway(true);
    if (!PlayerQuit(true, false))
    {
        SetShellQuitUnderway(false);
        state.running = true;
        return false;
    }
    state.quitDone = true;
    if (postQuitMessage)
        PostShellQuitMessage(0);
    return true;
}

void PlayerShutdown()
{
    PlayerShellState& state = g_ShellState;
    if (state.shutDown)
        return;
    // From here the process ends whatever scripts answer; a close request meanwhile is a second one.
    SetShellQuitUnderway(true);
    if (!state.quitDone)
    {
        state.running = false;
        if (PlayerQuit(true, false))
            state.quitDone = true;
        else
            state.running = true;
    }
    // Comes after the quit attempt, so PlayerQuit still runs with the device in place.
    DestroyGfxDevice();
    state.shutDown = true;
    state.running = false;
}
