#pragma once

// A small compiled controller for tests, built in memory the way the asset compiler lays it out:
// two state machines (one with two motion sets: a single-clip state and a locomotion state with a
// one-dimensional and a two-dimensional blend tree, transitions with conditions, an any-state
// transition), four layers (one without a state machine, one additive with a transform mask), six
// parameters with default values.
#include "Runtime/Humanoid/ControllerRecords.h"

#include <cstdint>
#include <initializer_list>

class AnimationClip;
class AnimatorController;

// A counted array holding values, allocated from allocator.
template <typename T>
void FillBlobArray(BlobArray<T>& array, std::initializer_list<T> values, BlobAllocator& allocator)
{
    T* elements = AllocateBlobArray<T>(&allocator, static_cast<std::uint32_t>(values.size()), false);
    std::uint32_t i = 0;
    for (const T& value : values)
        elements[i++] = value;
    array.count = static_cast<std::uint32_t>(values.size());
    array.data.Set(elements);
}

// A counted array of offset pointers to the given records.
template <typename T>
void FillBlobPointers(BlobArray<OffsetPtr<T>>& array, std::initializer_list<T*> records, BlobAllocator& allocator)
{
    OffsetPtr<T>* slots = AllocateBlobArray<OffsetPtr<T>>(&allocator, static_cast<std::uint32_t>(records.size()), false);
    std::uint32_t i = 0;
    for (T* record : records)
        slots[i++].Set(record);
    array.count = static_cast<std::uint32_t>(records.size());
    array.data.Set(slots);
}

// Parameter IDs of the test controller (values 0 to 5 in this order).
enum TestControllerParameter : std::uint32_t
{
    kTestSpeedID = 0x5eed0001,  // float, index 0, default 0.5
    kTestJumpID = 0x5eed0002,   // trigger, bool index 0
    kTestGroundID = 0x5eed0003, // bool, bool index 1, default true
    kTestModeID = 0x5eed0004,   // int, index 0, default 2
    kTestDirXID = 0x5eed0005,   // float, index 1
    kTestDirYID = 0x5eed0006,   // float, index 2
};

ControllerConstant* MakeTestController(BlobAllocator& allocator);

// A registered controller object of one layer playing the clip in a single looping state; its
// constant lives in the arena.
AnimatorController* MakeSingleClipController(AnimationClip* clip, BlobAllocator& arena);

// A one-dimensional node over leaves playing clips at thresholds (node 0 the blend, then one leaf
// per clip), blending on parameter eventID.
BlendTreeConstant* MakeBlend1dTree(std::uint32_t eventID, std::initializer_list<std::uint32_t> clips,
                                   std::initializer_list<float> thresholds, BlobAllocator& allocator);
// A two-dimensional node of the given kind over one leaf per position, with magnitudes, pair data
// and neighbour lists (every other child) filled in.
BlendTreeConstant* MakeBlend2dTree(std::uint32_t blendType, std::uint32_t eventX, std::uint32_t eventY,
                                   std::initializer_list<std::uint32_t> clips,
                                   std::initializer_list<Vector2f> positions, BlobAllocator& allocator);
