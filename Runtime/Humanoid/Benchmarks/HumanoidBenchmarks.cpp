// The global pose of a humanoid driven by muscles (every bone's rotation from its muscles, then the
// local-to-global pass), as a ratio to a plain chain of 4 x 4 matrix products over the same bones
// in the same run.
#include "Runtime/Animation/Benchmarks/SecondsPerRun.h"
#include "Runtime/Animation/BlobBlockAllocator.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Humanoid/Muscle.h"
#include "Runtime/Humanoid/Skeleton.h"
#include "Runtime/Humanoid/TestSupport/BipedFactory.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <vector>

namespace
{
void BM_HumanoidGlobalPoseFromMuscles(benchmark::State& state)
{
    // The benchmark library may call this function several times while it settles the iteration
    // count; the static makes the runtime start once.
    static bool started = (InitializeRuntime(), true);
    (void)started;
    BlobBlockAllocator arena;
    BipedDescription description;
    description.fingers = true;
    description.toes = true;
    description.eyesAndJaw = true;
    Biped biped = MakeBiped(description, arena);
    Human& human = *biped.human;
    // Axes are derived from the biped's global pose and must exist before muscles are applied.
    // Each hand has its own bone index table, hence the separate calls.
    SetupHumanAxes(human, *biped.globalPose);
    SetupHandAxes(human.m_LeftHand->m_HandBoneIndex, *human.m_Skeleton, *biped.globalPose, true);
    SetupHandAxes(human.m_RightHand->m_HandBoneIndex, *human.m_Skeleton, *biped.globalPose, false);
    const Skeleton& skeleton = *human.m_Skeleton;
    SkeletonPose& local = *human.m_SkeletonPose;
    SkeletonPose* global = CreateSkeletonPose(skeleton, arena);
    const std::uint32_t count = skeleton.m_Count;

    // Muscle values vary from bone to bone but stay fixed across iterations, so each run does the
    // same work. Bone 0 would get (0, 0.2, -0.15), though the loop below leaves it out.
    std::vector<float4> muscles(count);
    for (std::uint32_t i = 0; i < count; ++i)
        muscles[i] = float4(0.1f * std::sin(float(i)), 0.2f * std::cos(float(i)), -0.15f, 0.0f);
    std::vector<Matrix4x4f> localMatrices(count), globalMatrices(count);
    // The matrices are taken from the local pose before muscles change it, with unit scale. The
    // baseline measures the products, not a matching pose.
    for (std::uint32_t i = 0; i < count; ++i)
    {
        const xform& x = local.m_X[i];
        localMatrices[i].SetTRS(Vector3f(x.t.x, x.t.y, x.t.z), Quaternionf(x.q.x, x.q.y, x.q.z, x.q.w),
                                Vector3f(1.0f, 1.0f, 1.0f));
    }

    double muscle = 0.0;
    double matrices = 0.0;
    for (auto _ : state)
    {
        muscle += SecondsPerRun(
            [&] {
                // Node 0 is the root and gets no muscles, which is why the bone counter reports
                // count - 1.
                for (std::uint32_t i = 1; i < count; ++i)
                    SetBoneMuscles(skeleton, local, muscles[i], static_cast<std::int32_t>(i));
                SkeletonPoseComputeGlobal(skeleton, local, *global);
                benchmark::DoNotOptimize(global->m_X.Get());
            },
            1);
        matrices += SecondsPerRun(
            [&] {
                // The root has no parent, so its matrix is copied. Parents precede their children
                // in the node array, so each parent's global matrix is ready when it is read.
                globalMatrices[0] = localMatrices[0];
                for (std::uint32_t i = 1; i < count; ++i)
                    MultiplyMatrices4x4Simd(globalMatrices[skeleton.m_Node[i].m_ParentId], localMatrices[i],
                                            globalMatrices[i]);
                benchmark::DoNotOptimize(globalMatrices.data());
                benchmark::ClobberMemory();
            },
            8);
    }
    state.SetItemsProcessed(state.iterations() * count);
    state.counters["bones"] = double(count - 1);
    // A value of 3 means the muscle pose costs three times the matrix chain.
    state.counters["ratio_to_matrix_chain"] = muscle / matrices;
}
BENCHMARK(BM_HumanoidGlobalPoseFromMuscles)->UseRealTime();
} // namespace

BENCHMARK_MAIN();
