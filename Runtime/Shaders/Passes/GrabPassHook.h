#pragma once

// Applying a grab pass needs the current camera and the temporary render textures, which live
// above the pass library; the camera library installs the code here. Without it a grab pass grabs
// nothing, and render textures count as switched on.
struct GrabPassHooks
{
    void (*apply)(int grabTextureName) = nullptr;
    // The process-wide render-texture switch (render textures can be turned off at run time).
    bool (*renderTexturesEnabled)() = nullptr;
};
void SetGrabPassHooks(const GrabPassHooks* hooks);
const GrabPassHooks& GetGrabPassHooks();
