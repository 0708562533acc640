#pragma once

// The process's shell flags that the player main, the window procedures and the message loop
// share, and the two quit entries built on them. Main thread only.
class CrashHandler;
class SingleInstance;
struct ShellWindow;

struct PlayerShellState
{
    ShellWindow* mainWindow = nullptr; // stays empty in batch mode
    bool batchMode = false;
    bool running = false;   // from just before the message loop; cleared while a quit is tried
    bool quitDone = false;  // a quit went through: no more quits, no more frames
    bool shutDown = false;  // PlayerShutdown has run
    bool hasFocus = true;
    SingleInstance* singleInstance = nullptr;
    CrashHandler* crashHandler = nullptr; // owned
};
PlayerShellState& GetPlayerShellState();
// Back to the start values (tests); owned objects are not freed.
void ResetPlayerShellState();

// Quits unless a quit already went through (then answers true at once). Scripts may cancel: the
// answer is false and the player keeps running. When the quit goes through and postQuitMessage
// is set, the quit message (exit code 0) is posted.
bool RequestPlayerQuit(bool postQuitMessage);

// Once: quits when no quit went through yet (a cancelled quit does not stop the shut-down), then
// destroys the graphics device.
void PlayerShutdown();
