#pragma once

struct CullingOutput;

// Something that draws at one render queue of every camera (halos, projectors). The camera
// registry keeps a pointer to this base under the queue; the render loops call DrawAtQueue with
// the camera's culling output when they reach it. Owners remove themselves from the registry
// before they go away. Main thread only.
class QueueRenderCallback
{
public:
    virtual void DrawAtQueue(const CullingOutput& output) = 0;

protected:
    ~QueueRenderCallback() = default;
};

// Registers the callback with the camera registry at the queue.
void AddQueueRenderCallback(QueueRenderCallback& callback, int queue);
void RemoveQueueRenderCallback(QueueRenderCallback& callback);

// The render loops' draw of one registry entry. Entries are taken from the registry before a
// camera's drawing starts and scripts may run in between (image filters), so an entry that has
// left the registry since is skipped rather than reached through a stale pointer.
void DrawQueueRenderCallback(void* hook, const CullingOutput& output);
