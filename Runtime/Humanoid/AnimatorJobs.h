#pragma once

// Where the animator update runs its per-animator steps. Each step (evaluation, human pose, IK,
// write) is one job group of one job per animator, waited for before the main thread goes on; the
// results are those of running the animators one after the other in batch order.
class JobScheduler;

// A step of fewer animators than this runs on the calling thread, in batch order: each job is a
// microsecond or a few, so waking workers and moving the animators' state to their caches costs
// more than the smaller batches gain (see the animator batch benchmarks).
constexpr int kAnimatorMinimumJobBatch = 32;

// The scheduler the update's groups go to and the smallest step handed to it. By default the
// process-wide one and kAnimatorMinimumJobBatch; null (or a scheduler without workers, or no free
// group) runs every step on the calling thread, in batch order. A step of one animator never goes
// to the scheduler.
void SetAnimatorJobScheduler(JobScheduler* scheduler, int minimumBatch = kAnimatorMinimumJobBatch);
// Back to the process-wide scheduler and the default smallest step.
void UseProcessAnimatorJobScheduler();

// What the update handed to the scheduler since the process started (main thread only).
struct AnimatorJobCounters
{
    int groups = 0;
    int jobs = 0;
    // Writes of animators that share a target Transform with another animator of the batch: they
    // run on the main thread after their group, in batch order, so the last one in the batch wins.
    int orderedWrites = 0;
};
AnimatorJobCounters GetAnimatorJobCounters();
