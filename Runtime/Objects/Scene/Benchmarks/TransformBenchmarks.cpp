#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
// Unregistered transforms without game objects: the hierarchy and matrix work alone.
class TransformTree
{
public:
    // Children per node; 1 makes a single chain.
    TransformTree(int count, int fanOut)
    {
        nodes.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i)
        {
            Transform* t = MORVO_NEW(Transform, kMemBaseObject)(kMemBaseObject, kCreateObjectDefault);
            t->Reset();
            const float f = static_cast<float>(i % 7);
            Quaternionf rotation;
            QuaternionFromEulerRad(rotation, Vector3f(0.01f * f, 0.02f, 0.0f));
            t->SetLocalTRS(Vector3f(f, 1.0f, -f), rotation, i % 3 == 0 ? Vector3f(1.0f, 2.0f, 1.0f) : Vector3f::one);
            if (i > 0)
                t->SetParent(nodes[static_cast<std::size_t>((i - 1) / fanOut)], 0);
            nodes.push_back(t);
        }
    }
    ~TransformTree()
    {
        for (Transform* t : nodes)
            MORVO_DELETE(t, kMemBaseObject);
    }

    std::vector<Transform*> nodes;
};

// Moving the root invalidates every cache; then every object asks for its world matrix, as the
// renderers do once per frame. Argument: children per node (1 is a chain 1000 deep).
void BM_WorldMatricesAfterMovingTheRoot(benchmark::State& state)
{
    TransformTree tree(1000, static_cast<int>(state.range(0)));
    float x = 0.0f;
    for (auto _ : state)
    {
        x += 1.0f;
        tree.nodes.front()->SetLocalPosition(Vector3f(x, 0.0f, 0.0f));
        for (Transform* t : tree.nodes)
        {
            int type = 0;
            benchmark::DoNotOptimize(t->GetCachedLocalToWorldMatrix(type));
        }
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_WorldMatricesAfterMovingTheRoot)->Arg(1)->Arg(4)->Arg(32);

// The change notification walks the whole subtree (10^4 transforms).
void BM_SendTransformChangedOverTenThousand(benchmark::State& state)
{
    TransformTree tree(10000, static_cast<int>(state.range(0)));
    for (auto _ : state)
        tree.nodes.front()->SendTransformChanged(kPositionChanged);
    state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_SendTransformChangedOverTenThousand)->Arg(1)->Arg(8);
} // namespace
