#pragma once

// Where the animator update runs its per-animator steps. Each step (evaluation, human pose, IK,
// write) with enough work is one job group of one job per animator, waited for before the main
// thread goes on; the results are those of running the animators one after the other in batch
// order.
#include <cstdint>

class JobScheduler;

// The steps of the update that run as job groups.
enum class AnimatorStep
{
    kEvaluate,
    kHumanPose,
    kIK,
    kWrite,
};
// About how many microseconds one animator's job takes in a step, by whether it is a humanoid (they
// pose their human skeleton and solve IK) and how many transform values it binds (what evaluating
// and writing go through), from the animator batch benchmarks. 0 for the human steps of a generic
// animator.
float AnimatorJobCost(AnimatorStep step, bool humanoid, std::uint32_t boundTransforms);
// A step whose jobs add up to less work than this (in the costs' microseconds) runs on the calling
// thread, in batch order: waking workers and moving the animators' state into their caches costs
// more than a smaller step gains. So evaluating takes some fifty animators of 24 animated bones, or
// about twenty humanoids, to go to workers; posing takes seven humanoids.
constexpr float kAnimatorMinimumJobWork = 100.0f;

// The scheduler the update's groups go to and the least work of a step handed to it. By default
// the process-wide one and kAnimatorMinimumJobWork (0 hands every step of two or more animators
// over); null (or a scheduler without workers, or no free group) runs every step on the calling
// thread, in batch order.
void SetAnimatorJobScheduler(JobScheduler* scheduler, float minimumWork = kAnimatorMinimumJobWork);
// Back to the process-wide scheduler and the default least work.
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
