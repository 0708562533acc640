#pragma once

// An animator's recording of its runtime memory: each recorded frame is a standalone copy of the
// memory tree with its time (seconds from the first frame), kept in a ring of a fixed size or in an
// unbounded list. Playing back copies the frame nearest below a time over the live memory, and the
// evaluation then advances by the time left between the frame and the requested time.
// Main thread only.
#include "Runtime/Serialization/BlobTypes.h"

#include <cstddef>
#include <cstdint>
#include <vector>

struct AvatarMemory;

class AnimatorRecorder
{
public:
    static constexpr int kMaxFrameCount = 10000;

    AnimatorRecorder() = default;
    ~AnimatorRecorder();
    AnimatorRecorder(const AnimatorRecorder&) = delete;
    AnimatorRecorder& operator=(const AnimatorRecorder&) = delete;

    // Drops every frame; frameCount < 1 records without limit, more than kMaxFrameCount is cut
    // down with a warning.
    void Start(int frameCount);
    // Drops every frame and keeps the capacity: the frames are copies of one binding's memory, and
    // the animator's next binding (another controller or avatar) may lay its memory out otherwise.
    void Forget();
    // Appends a copy of memory step seconds after the current frame (the first frame is at 0); in
    // a full ring the oldest frame goes.
    void RecordFrame(float step, const AvatarMemory& memory);
    // Copies the frame for time over memory (size: its standalone byte size, 0 while it is made of
    // separate parts). On return remainder is time minus the frame's time and playbackTime is time;
    // without a frame, or when no block could hold the copy (memory is then null), both are 0.
    void PlaybackFrame(float time, AvatarMemory*& memory, std::size_t& size, BlobAllocator& allocator,
                       float& remainder, float& playbackTime);

    // Times of the oldest and newest frames, and of the current one (the last recorded or found);
    // -1 when nothing is recorded.
    float GetStartTime() const { return TimeAt(m_Start); }
    float GetStopTime() const { return TimeAt(m_Stop); }
    float GetCurrentTime() const { return TimeAt(m_Current); }
    // -1 before the first start, 0 unbounded, else the ring size.
    int GetCapacity() const { return m_Capacity; }

private:
    struct Frame
    {
        AvatarMemory* memory = nullptr;
        float time = 0.0f;
    };

    // The frame whose time is the last one not above time (the oldest before it, the newest after
    // all); it becomes the current frame. -1 when nothing is recorded.
    int Find(float time);
    int Next(int index) const;
    float TimeAt(int index) const;
    void Release();

    std::vector<Frame> m_Frames;
    int m_Capacity = -1;
    int m_Start = -1;
    int m_Stop = -1;
    int m_Current = -1;
};
