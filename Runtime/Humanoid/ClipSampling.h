#pragma once

// Sampling a muscle clip at a time (streamed cubic keys through a forward-seeking cache, the dense
// sample grid, constants) and turning a leaf's normalized time into a clip time. Sampling allocates
// nothing: the cache and the output are made when the animator binds.
#include "Runtime/Animation/MuscleClip.h"

#include <cstdint>

// The sampling cache of one clip for one animator.
struct ClipMemory
{
    // Five floats per streamed curve: the frame time of the key in force and its k1..k4.
    float* m_Keys = nullptr;
    std::uint32_t m_StreamedCount = 0;
    // Time of the last seek; -infinity after a reset.
    float m_CachedTime = 0.0f;
    // Byte offset in the streamed data of the first frame not yet applied.
    std::uint32_t m_ReadOffset = 0;
    std::uint32_t m_ConstantCount = 0;
};

// One value per curve, in the clip's curve numbering (streamed, dense, constant).
struct ClipOutput
{
    float* m_Values = nullptr;
    std::uint32_t m_Count = 0;
};

// Streamed + dense + constant curve count.
std::uint32_t GetClipCurveCount(const Clip& clip);

// Null when the allocator fails; destroying null does nothing.
ClipMemory* CreateClipMemory(const Clip& clip, std::uint32_t curveCount, BlobAllocator& allocator);
void DestroyClipMemory(ClipMemory* memory, BlobAllocator& allocator);
ClipOutput* CreateClipOutput(std::uint32_t curveCount, BlobAllocator& allocator);
void DestroyClipOutput(ClipOutput* output, BlobAllocator& allocator);

// Forgets the seek: the next sample replays the streamed data from its first frame.
void ResetClipMemory(ClipMemory& memory);

// Every curve's value at time into output, as far as the output and the memory reach.
void SampleClip(const Clip& clip, float time, ClipMemory& memory, ClipOutput& output);
// One curve's value at time; 0 for a curve the clip does not have.
float SampleClipCurve(const Clip& clip, ClipMemory& memory, std::uint32_t curve, float time);

// The clip time of a leaf at normalized time; cycles receives the whole cycles of normalized time
// plus cycle offset, normalizedOut the position inside the clip after looping and reversing.
float ComputeClipTime(float normalizedTime, float startTime, float stopTime, float cycleOffset, bool loop,
                      bool reverse, float& normalizedOut, float& cycles);
