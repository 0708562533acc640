/*
 * Connects the immediate-mode GUI and the player through two sets of function pointers: the GUI
 * reads player state through its hooks, and the player loop runs the GUI's event pass and repaint
 * through its services. The functions look their manager up at each call, so one that is missing
 * at that moment gives a neutral answer or skips the step.
 */
#include "Runtime/Player/IMGUIPlayerWiring.h"

#include "Runtime/IMGUI/IMGUIManager.h"
#include "Runtime/Player/InputEventQueue.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/ScreenManager.h"
#include "Runtime/Player/TimeManager.h"

namespace
{
std::size_t IMGUIInputEventCount()
{
    return InputEventQueue::Get().Count();
}

const Event& IMGUIInputEventAt(std::size_t index)
{
    // The reference points into the queue and ends when that event is popped or the queue is
    // cleared.
    return InputEventQueue::Get().At(index);
}

double IMGUIRealtimeSinceStartup()
{
    TimeManager* time = TimeManager::Get();
    return time != nullptr ? time->RealtimeSinceStartup() : 0.0;
}

void ClearIMGUITextFieldInput()
{
    if (InputManager* input = InputManager::Get())
        input->SetTextFieldInput(false);
}

bool IsIMGUICursorLocked()
{
    const ScreenManager* screen = ScreenManager::Get();
    return screen != nullptr && screen->GetLockCursor();
}

const IMGUIPlayerHooks kIMGUIPlayerHooks = {&IMGUIInputEventCount, &IMGUIInputEventAt, &IMGUIRealtimeSinceStartup,
                                            &ClearIMGUITextFieldInput, &IsIMGUICursorLocked};

void ProcessIMGUIEvents()
{
    if (IMGUIManager* manager = TryGetIMGUIManager())
        manager->ProcessInputEvents();
}

void RepaintIMGUI()
{
    if (IMGUIManager* manager = TryGetIMGUIManager())
        manager->Repaint();
}
} // namespace

void InstallIMGUIPlayerWiring()
{
    // The GUI has to exist before it can be given the hooks.
    CreateIMGUI();
    GetIMGUIManager().SetPlayerHooks(&kIMGUIPlayerHooks);
    PlayerLoopServices& services = GetPlayerLoopServices();
    services.processGUIEvents = &ProcessIMGUIEvents;
    services.guiRepaint = &RepaintIMGUI;
}
