/*
 * Measures UnloadUnusedAssets on a live object graph and sets it beside a bare reference walk over
 * a graph of the same shape. SupplyUnloadBenchmarkClasses binds the bench types to three class
 * IDs, which must happen before SceneGraph produces objects; StartSceneBenchmarkRuntime sees to
 * that. SceneGraph builds the objects and tears them down again around each benchmark run. The
 * walk finds references through the Transfer methods, so a reference left out of Transfer would be
 * invisible to it.
 */
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Foundation/Containers/IntDenseHashMap.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/Benchmarks/SceneBenchmarkRuntime.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/NamedObject.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Objects/Scene/UnloadUnusedAssets.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <deque>
#include <unistd.h>
#include <unordered_set>
#include <vector>

namespace
{
// A renderer-like component with one reference, and an asset with one reference.
class BenchRenderer : public Component
{
public:
    BenchRenderer(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode) {}
    int GetClassIDVirtual() const override { return ClassID::MeshRenderer; }
    MORVO_DECLARE_OBJECT_SERIALIZE();
    PPtr<Object> material;
};

// One type serves both asset class IDs: the ID is kept per instance, so a material and its texture
// differ only in m_ClassID and in whether reference is set.
class BenchAsset : public NamedObject
{
public:
    BenchAsset(MemoryLabel label, ObjectCreationMode mode, int classID) : NamedObject(label, mode), m_ClassID(classID) {}
    int GetClassIDVirtual() const override { return m_ClassID; }
    MORVO_DECLARE_OBJECT_SERIALIZE();
    PPtr<Object> reference;

private:
    int m_ClassID;
};

template <typename TransferFunction>
void BenchRenderer::Transfer(TransferFunction& transfer)
{
    Component::Transfer(transfer);
    transfer.Transfer(material, "m_Material");
}

template <typename TransferFunction>
void BenchAsset::Transfer(TransferFunction& transfer)
{
    NamedObject::Transfer(transfer);
    transfer.Transfer(reference, "m_Reference");
}
} // namespace

MORVO_IMPLEMENT_OBJECT_SERIALIZE(BenchRenderer)
MORVO_IMPLEMENT_OBJECT_SERIALIZE(BenchAsset)

namespace
{
Object* ProduceBenchRenderer(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(BenchRenderer, label)(label, mode);
}

// The producer signature carries no class ID, so the ID is a template argument; each instantiation
// gives a separate function pointer for its own class.
template <int kClassID>
Object* ProduceBenchAsset(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(BenchAsset, label)(label, mode, kClassID);
}

template <typename T>
T* Make(int classID)
{
    return static_cast<T*>(ProduceObject(classID, 0, kMemBaseObject, kCreateObjectDefault));
}

// 20,000 game objects, each with a Transform and a renderer whose material references a texture:
// 10^5 live objects, every asset in use. `spare` more unused material-texture pairs are made for
// each collection to find and delete.
class SceneGraph
{
public:
    static constexpr int kGameObjects = 20000;

    SceneGraph()
    {
        for (int i = 0; i < kGameObjects; ++i)
        {
            GameObject* gameObject = Make<GameObject>(ClassID::GameObject);
            gameObject->Reset();
            gameObject->AttachComponent(Make<Component>(ClassID::Transform));
            BenchRenderer* renderer = Make<BenchRenderer>(ClassID::MeshRenderer);
            gameObject->AttachComponent(renderer);
            renderer->material = MakeAssetPair();
            gameObjects.push_back(gameObject);
        }
    }
    ~SceneGraph()
    {
        // Game objects go first: a living renderer keeps its material and texture in use. After
        // that the collection can delete the graph's 40,000 assets (20,000 pairs).
        for (GameObject* gameObject : gameObjects)
            DestroyGameObjectHierarchy(*gameObject);
        UnloadQuietly();
    }

    // Returns the material, whose reference holds the texture. A caller that drops the result
    // leaves both unused.
    Object* MakeAssetPair()
    {
        BenchAsset* material = Make<BenchAsset>(ClassID::Material);
        material->reference = Make<BenchAsset>(ClassID::Texture2D);
        return material;
    }

    static void UnloadQuietly()
    {
        // The collection prints its summary to the standard output, which the report uses.
        std::fflush(stdout);
        const int saved = dup(STDOUT_FILENO);
        std::FILE* null = std::fopen("/dev/null", "w");
        dup2(fileno(null), STDOUT_FILENO);
        UnloadUnusedAssets(true);
        // The summary may still sit in the stdio buffer; flushed after the restore, it would land
        // in the report.
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        std::fclose(null);
    }

    std::vector<GameObject*> gameObjects;
};

void BM_UnloadUnusedAssets(benchmark::State& state)
{
    StartSceneBenchmarkRuntime();
    SceneGraph graph;
    const int spare = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        state.PauseTiming();
        for (int i = 0; i < spare; ++i)
            graph.MakeAssetPair();
        state.ResumeTiming();
        SceneGraph::UnloadQuietly();
    }
    // Five objects per game object (itself, Transform, renderer, material, texture) times 20,000
    // is 100,000; a spare of 1000 adds 2000, giving 102,000 per iteration.
    state.SetItemsProcessed(state.iterations() * (100000 + 2 * spare));
}
BENCHMARK(BM_UnloadUnusedAssets)->Arg(0)->Arg(1000)->Unit(benchmark::kMillisecond);

// The baseline: a plain breadth-first walk of the same graph from every component, with a hash set
// of visited IDs and the same reference transfer, without classification or deletion.
class VisitFunctor : public GenerateIDFunctor
{
public:
    // Receives the references met by the transfer. insert tells whether the ID is new, so an
    // object is queued once and cycles end; 0, the null reference, is skipped. Returning the ID
    // unchanged leaves the walked object's references as they were.
    std::int32_t GenerateInstanceID(std::int32_t instanceID, std::uint32_t) override
    {
        if (instanceID != 0 && visited.insert(instanceID).second)
            pending.push_back(instanceID);
        return instanceID;
    }
    std::unordered_set<std::int32_t> visited;
    std::deque<std::int32_t> pending;
};

void BM_PlainBreadthFirstWalk(benchmark::State& state)
{
    StartSceneBenchmarkRuntime();
    SceneGraph graph;
    for (auto _ : state)
    {
        VisitFunctor functor;
        // Seeds the queue through the same functor, so a component later reached by reference is
        // not queued again.
        GetInstanceIDMap()->ForEach([&](std::int32_t id, Object* object) {
            if (object->IsDerivedFromClass(ClassID::Component))
                functor.GenerateInstanceID(id, 0);
        });
        while (!functor.pending.empty())
        {
            Object* object = FindObjectByInstanceID(functor.pending.front());
            functor.pending.pop_front();
            // A queued ID may have no live object; it stays in visited but has nothing to
            // transfer.
            if (object == nullptr)
                continue;
            RemapPPtrTransfer walker(0x2002000, false);
            walker.SetGenerateIDFunctor(&functor);
            object->VirtualRedirectTransfer(walker);
        }
        benchmark::DoNotOptimize(functor.visited.size());
    }
    state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_PlainBreadthFirstWalk)->Unit(benchmark::kMillisecond);
} // namespace

// Each entry pairs a size with the producer of that same type; the two must be changed together.
void SupplyUnloadBenchmarkClasses()
{
    SetClassImplementation(ClassID::MeshRenderer,
                           {static_cast<int>(sizeof(BenchRenderer)), &ProduceBenchRenderer, nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::Material, {static_cast<int>(sizeof(BenchAsset)), &ProduceBenchAsset<ClassID::Material>,
                                               nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::Texture2D, {static_cast<int>(sizeof(BenchAsset)),
                                                &ProduceBenchAsset<ClassID::Texture2D>, nullptr, nullptr, nullptr});
}
