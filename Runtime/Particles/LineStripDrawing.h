#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/GfxDevice/VBO.h"
#include "Runtime/Particles/LineStripBuilder.h"

#include <cmath>
#include <cstddef>

class Camera;
class Renderer;

// The points of one ribbon draw: on the stack for short lines (under 2000 bytes), on the heap
// for longer ones, freed with the scratch.
class LinePointScratch
{
public:
    static constexpr std::size_t kStackPoints = 166;

    LinePointScratch() : m_Heap(kMemTempAlloc) {}
    LinePointScratch(const LinePointScratch&) = delete;
    LinePointScratch& operator=(const LinePointScratch&) = delete;

    // Room for count points, or null when the heap refuses.
    Vector3f* Acquire(std::size_t count);
    bool IsOnHeap() const { return m_OnHeap; }

private:
    Vector3f m_Stack[kStackPoints];
    dynamic_array<Vector3f> m_Heap;
    bool m_OnHeap = false;
};

// Strips longer than this are not drawn: their chunk sizes would not fit 32-bit byte counts.
constexpr std::size_t kMaxLineStripPoints = 0x7FFFFFFFu / (2 * sizeof(LineStripVertex));

// Points that no box can hold (NaN, infinite) are left out of line and trail bounds.
inline bool IsFiniteLinePoint(const Vector3f& p)
{
    return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z);
}

// The camera drawing now, or null.
Camera* GetLineDrawingCamera();

// Each channel of the mask wired to itself, for draws that bring no wiring of their own.
ChannelBinding ChannelsForMask(UInt32 channelMask);

// The ribbon of count points (at least 2) through the dynamic vertex buffer: a triangle-strip
// chunk filled by BuildLineStrip with the camera's world-to-camera matrix, then drawn with the
// world matrix set to the camera's camera-to-world matrix (the camera's view stays, so the
// camera-space vertices come out as they are) and the renderer's property block. False when
// the chunk was refused (nothing built, nothing drawn).
bool DrawLineStrip(Renderer& renderer, Camera& camera, LineParameters& parameters, const Vector3f* points,
                   std::size_t count, const ChannelBinding& channels);
