#pragma once

// Grab passes copy what the current camera drew so far into a temporary render texture and bind it
// as a global shader texture: the named one (grabbed once per name for each camera) or
// "_GrabTexture" (grabbed every time). Main thread only.

// Grabs for a pass with that grab texture name (-1: unnamed); nothing without a current camera.
void ApplyGrabPass(int grabTextureName);
// Forgets every grab texture without releasing it (graphics start-up).
void ResetGrabTextures();
// Returns every grab texture to the temporary pool and forgets them (after each camera).
void ReleaseGrabTextures();
// Puts ApplyGrabPass and the render-texture switch into the pass library's grab-pass cell.
void InstallGrabPassHooks();
