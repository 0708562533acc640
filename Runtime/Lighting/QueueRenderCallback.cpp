/*
 * Connects queue callbacks to the camera registry, which stores them as plain pointers; the draw
 * searches the current hooks for the pointer before it calls through it.
 */
#include "Runtime/Lighting/QueueRenderCallback.h"

#include "Runtime/Camera/Cameras/CameraRegistry.h"

void AddQueueRenderCallback(QueueRenderCallback& callback, int queue)
{
    CameraRegistry::Get().AddRenderHook(&callback, queue);
}

void RemoveQueueRenderCallback(QueueRenderCallback& callback)
{
    CameraRegistry::Get().RemoveRenderHooks(&callback);
}

void DrawQueueRenderCallback(void* hook, const CullingOutput& output)
{
    if (hook == nullptr)
        return;
    for (const auto& entry : CameraRegistry::Get().GetRenderHooks())
    {
        if (entry.second == hook)
        {
            // Return at once: the draw may change the hooks and invalidate this loop.
            static_cast<QueueRenderCallback*>(hook)->DrawAtQueue(output);
            return;
        }
    }
}
