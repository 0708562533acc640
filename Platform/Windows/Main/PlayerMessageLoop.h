#pragma once

// The main thread's message loop: interleaves the shell's messages with frames of the player loop
// until the quit message arrives, and answers its exit code.
int PlayerMessageLoop();

// Steps of the loop that belong to layers built elsewhere; empty cells are skipped.
struct PlayerMessageLoopHooks
{
    // Reads the input devices once per frame; told whether the player is paused.
    void (*updateInput)(bool paused) = nullptr;
    // Whether the device is lost (the loop then sleeps 100 ms per pass).
    bool (*isDeviceLost)() = nullptr;
};
PlayerMessageLoopHooks& GetPlayerMessageLoopHooks();
