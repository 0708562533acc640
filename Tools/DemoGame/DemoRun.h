#pragma once

// Runs the player's start-up, frames and quit in this process over a data folder, as the player
// executable does in batch mode. A managed runtime starts once per process, so one run per process.
#include <functional>
#include <string>

struct DemoRunTimes
{
    double startToFirstFrame = 0.0; // seconds from the start-up's first step to the end of frame 1
    int frames = 0;
};

// Starts the engine and loads the first level; false (with a line on stderr) on failure.
bool StartDemoEngine(const std::string& dataFolder);
// One player frame.
void RunDemoFrame();
// Whether a script asked to quit.
bool DemoQuitRequested();
// The quit protocol and the engine clean-up.
void QuitDemoEngine();

// Start, frames until a script quits (at most maxFrames), quit. The exit status the player would
// give: 0 after a scripted quit, 1 on a start-up failure or when the frames ran out.
int RunDemoUntilQuit(const std::string& dataFolder, int maxFrames, DemoRunTimes* times);
