// The memory system's whole life in one process, for memcheck and the
// sanitizer build: statics allocated before the runtime starts, the runtime
// start, work on the main thread and a worker, the final clean-up, and static
// destructors that free through the memory system after it.
#include "Runtime/Foundation/Memory/DualHeapAllocator.h"
#include "Runtime/Foundation/Memory/DynamicHeapAllocator.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Memory/MemorySystem.h"
#include "Runtime/Foundation/Runtime/RuntimeInitialize.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{
int gFailures = 0;

void Check(bool condition, const char* what)
{
    if (!condition)
    {
        std::printf("FAILED: %s\n", what);
        ++gFailures;
    }
}

int gInitCalls = 0;
int gCleanupCalls = 0;
void* gRegistryBlock = nullptr;

void CreateRegistryBlock()
{
    ++gInitCalls;
    gRegistryBlock = MORVO_MALLOC(kMemManager, 256);
}

void DestroyRegistryBlock()
{
    ++gCleanupCalls;
    MORVO_FREE(kMemManager, gRegistryBlock);
}

// The program's one list of runtime registrations.
const RuntimeCallbackEntry kRuntimeCallbacks[] = {{0, CreateRegistryBlock, DestroyRegistryBlock}};

// Built before main on the fallback heap, freed after the final clean-up.
std::map<int, std::string> gBeforeRuntime = {{1, std::string(100, 'a')}, {2, std::string(3000, 'b')}};
// Filled while routing is active, freed by its static destructor after it.
std::vector<std::unique_ptr<std::string>> gDuringRuntime;
} // namespace

int main()
{
    RegisterRuntimeCallbackList(kRuntimeCallbacks, 1);
    InitializeRuntime();
    InitializeRuntime();
    Check(GetMemorySystem().IsRoutingActive(), "routing active after the runtime start");
    Check(gInitCalls == 1, "a second runtime start runs nothing");
    Check(GetMemorySystem().FindOwningAllocator(gRegistryBlock) == GetMemorySystem().GroupFront(0),
          "initialise callbacks run with routing active");

    for (int i = 0; i < 64; ++i)
        gDuringRuntime.push_back(std::make_unique<std::string>(static_cast<std::size_t>(16 + i * 97), 'x'));
    void* texture = MORVO_MALLOC(kMemTexture, 2 * 1024 * 1024);
    void* temp = MORVO_MALLOC(kMemTempAlloc, 4096);
    std::memset(texture, 1, 2 * 1024 * 1024);
    std::memset(temp, 2, 4096);
    char* typeTree = static_cast<char*>(MORVO_MALLOC(kMemTypeTree, 100));
    typeTree = static_cast<char*>(MORVO_REALLOC(kMemTypeTree, typeTree, 10000));
    std::memset(typeTree, 3, 10000);

    void* fromWorker = nullptr;
    std::thread worker([&] {
        AttachThreadToMemorySystem();
        void* scratch = MORVO_MALLOC(kMemTempAlloc, 1000);
        fromWorker = MORVO_MALLOC(kMemDefault, 500);
        std::memset(scratch, 4, 1000);
        MORVO_FREE(kMemTempAlloc, scratch);
        MORVO_FREE(kMemTexture, texture); // a main-heap block freed on a worker: queued
        DetachThreadFromMemorySystem();
    });
    worker.join();
    MORVO_FREE(kMemDefault, fromWorker);
    MORVO_FREE(kMemTempAlloc, temp);
    MORVO_FREE(kMemTypeTree, typeTree);
    GetMemorySystem().EndOfFrame(false);

    PlayerFinalCleanup();
    Check(!GetMemorySystem().IsRoutingActive(), "routing off after the final clean-up");
    PlayerFinalCleanup();
    Check(gCleanupCalls == 1, "a second final clean-up runs nothing");
    for (int label = 0; label < kMemLabelCount; ++label)
        Check(GetMemorySystem().AllocatorForLabel(label) == GetMemorySystem().FallbackAllocator(),
              "every label falls back after the final clean-up");
    std::string afterCleanup(5000, 'z');
    MemoryAllocator* owner = GetMemorySystem().FindOwningAllocator(afterCleanup.data());
    if (owner != nullptr && owner != GetMemorySystem().FallbackAllocator())
        std::printf("owner: %s\n", owner->Name());
    Check(owner == GetMemorySystem().FallbackAllocator(),
          "after the final clean-up the fallback heap serves");

    std::printf("memory lifecycle: %s\n", gFailures == 0 ? "ok" : "FAILED");
    return gFailures == 0 ? 0 : 1;
}
