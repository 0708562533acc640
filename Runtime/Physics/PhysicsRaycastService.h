#pragma once

// The raycast service: batches of rays for other modules (lens flares, particle collision), also
// from worker jobs, and the single raycast of the main thread. Installed in its cell while the
// physics manager's class is initialised.
//
// A batch queries the main scene once for the shapes whose bounds meet the box around all its rays
// (at most kMaxCandidates, in the kit's order) and tests each ray only against the candidates its
// own box meets. Hits never name a trigger. Kit calls go through one lock (an atomic counter in
// front of a semaphore: a thread that finds it free makes no system call), so one thread at a time
// is inside the kit.
//
// The main scene must neither step nor change while batches run: the stepping marks those spans
// (SceneChange), and a batch that meets one, or a span that begins while a batch runs, is reported
// as an assertion; the batch then answers 0.

#include <cstdint>

namespace PhysicsRaycastService
{
constexpr int kMaxCandidates = 256;

void Install();
void Uninstall();

// Marks a span in which the main scene steps or changes (nests).
class SceneChange
{
public:
    SceneChange();
    ~SceneChange();
    SceneChange(const SceneChange&) = delete;
    SceneChange& operator=(const SceneChange&) = delete;
};
} // namespace PhysicsRaycastService
