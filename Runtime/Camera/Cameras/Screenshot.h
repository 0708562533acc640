#pragma once

#include "Runtime/Foundation/Strings/EngineString.h"

#include <memory>

class Image;

// The screenshot a script asked for, taken by the player loop at the end of the frame.
struct PendingScreenshot
{
    EngineString path; // empty: none pending
    int superSize = 0; // 0 .. 16
};
PendingScreenshot& GetPendingScreenshot();

// Records a request: the path is resolved against the working directory now, the factor is held
// within 0..16, and a later request of the same frame replaces an earlier one.
void RequestScreenshot(const char* path, int superSize);
// Once per frame, after every camera has rendered and before the frame is presented: captures a
// pending request and hands it to the storing thread, which writes it as a PNG file.
void UpdateScreenshot();
// The back buffer over the registry's window rectangle as RGBA32; with a factor N of 2 or more the
// frame is drawn N x N times with sub-pixel camera offsets and interleaved into an image N times
// wider and higher. Null when the device cannot capture.
std::unique_ptr<Image> CaptureScreenImage(int superSize);
// Waits for the storing thread; returns at once when no file is being written.
void JoinScreenshotWriter();
