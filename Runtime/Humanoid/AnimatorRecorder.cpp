/*
 * Keeps copies of an animator's memory with their times and copies one back over the live memory
 * on request. Start sets the capacity, RecordFrame adds frames and PlaybackFrame restores the one
 * that Find picks. m_Start and m_Stop bound the recorded stretch, which in a ring may wrap past
 * the end of m_Frames; m_Current is moved both by recording and by finding.
 */
#include "Runtime/Humanoid/AnimatorRecorder.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Humanoid/AnimatorMemory.h"

#include <algorithm>

namespace
{
// Frame blocks, one heap block each, released one by one as the ring turns.
class FrameHeap final : public BlobAllocator
{
public:
    void* Allocate(std::size_t size, std::size_t alignment) override
    {
        return MORVO_MALLOC_ALIGNED(kMemAnimation, size, alignment);
    }
    void Deallocate(void* pointer) override
    {
        if (pointer != nullptr)
            MORVO_FREE(kMemAnimation, pointer);
    }
};
FrameHeap g_FrameHeap;

// Places one copy at the start of an existing block; fails when the copy does not fit.
class PlacementAllocator final : public BlobAllocator
{
public:
    PlacementAllocator(void* block, std::size_t size) : m_Block(block), m_Size(size) {}
    void* Allocate(std::size_t size, std::size_t alignment) override
    {
        const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(m_Block) + m_Used;
        // Rounds up to the alignment, which must be a power of two for the mask to work: 1004 at
        // 16 becomes 1008, with 4 bytes of padding counted against the block.
        const std::uintptr_t aligned = (start + alignment - 1) & ~std::uintptr_t(alignment - 1);
        const std::size_t padding = std::size_t(aligned - start);
        if (m_Block == nullptr || padding + size > m_Size - m_Used)
            return nullptr;
        m_Used += padding + size;
        return reinterpret_cast<void*>(aligned);
    }
    void Deallocate(void*) override {}

private:
    void* m_Block;
    std::size_t m_Size;
    std::size_t m_Used = 0;
};

void ScriptWarning(const char* message)
{
    ReportLogEntry(message, 0, __FILE__, __LINE__, kLogModeScriptWarning);
}
} // namespace

AnimatorRecorder::~AnimatorRecorder()
{
    Release();
}

void AnimatorRecorder::Release()
{
    for (Frame& frame : m_Frames)
    {
        g_FrameHeap.Deallocate(frame.memory);
        frame.memory = nullptr;
    }
    m_Frames.clear();
}

void AnimatorRecorder::Start(int frameCount)
{
    Release();
    if (frameCount < 1)
        m_Capacity = 0;
    else
    {
        if (frameCount > kMaxFrameCount)
            ScriptWarning("Could not allocate requested frameCount for Animator Recording. 10000 frames where allocated.");
        m_Frames.resize(std::size_t(std::min(frameCount, kMaxFrameCount)));
        m_Capacity = int(m_Frames.size());
    }
    m_Start = m_Stop = m_Current = -1;
}

void AnimatorRecorder::Forget()
{
    for (Frame& frame : m_Frames)
    {
        g_FrameHeap.Deallocate(frame.memory);
        // Clears the pointer along with the time, since RecordFrame frees whatever a ring slot
        // still holds before reusing it.
        frame = Frame();
    }
    if (m_Capacity <= 0)
        m_Frames.clear();
    m_Start = m_Stop = m_Current = -1;
}

int AnimatorRecorder::Next(int index) const
{
    // An index of -1, before the first frame, leads to 0 in both modes; in a ring of 3, index 2
    // leads back to 0.
    return m_Capacity > 0 ? (index + 1) % m_Capacity : index + 1;
}

float AnimatorRecorder::TimeAt(int index) const
{
    return index >= 0 && std::size_t(index) < m_Frames.size() ? m_Frames[std::size_t(index)].time : -1.0f;
}

void AnimatorRecorder::RecordFrame(float step, const AvatarMemory& memory)
{
    if (m_Capacity < 0)
    {
        ScriptWarning("Could not record Animator. Frame allocation has failed.");
        return;
    }
    const float time = m_Start == -1 ? 0.0f : m_Frames[std::size_t(m_Current)].time + step;
    std::size_t size = 0;
    AvatarMemory* block = CopyAvatarMemory(memory, g_FrameHeap, size);
    // Out of memory: the recording keeps what it has rather than a frame without memory.
    if (block == nullptr)
        return;
    const int next = Next(m_Current);
    // A full ring gives up its oldest frame: with 3 slots used and m_Start at 0, the fourth frame
    // lands in slot 0 and m_Start moves to 1. The very first frame takes m_Start from -1 to 0.
    if (next == m_Start || m_Start == -1)
        m_Start = Next(m_Start);
    m_Current = m_Stop = next;
    if (m_Capacity == 0)
    {
        m_Frames.push_back(Frame{block, time});
        return;
    }
    Frame& slot = m_Frames[std::size_t(next)];
    g_FrameHeap.Deallocate(slot.memory);
    slot = Frame{block, time};
}

int AnimatorRecorder::Find(float time)
{
    if (m_Start == -1)
        return -1;
    int found = m_Start;
    for (int index = m_Start;; index = Next(index))
    {
        if (m_Frames[std::size_t(index)].time <= time)
            found = index;
        // Tested after the visit, so the newest frame is looked at too, and a lone frame, where
        // m_Start equals m_Stop, is visited once.
        if (index == m_Stop)
            break;
    }
    m_Current = found;
    return found;
}

void AnimatorRecorder::PlaybackFrame(float time, AvatarMemory*& memory, std::size_t& size, BlobAllocator& allocator,
                                     float& remainder, float& playbackTime)
{
    const int index = Find(time);
    if (index == -1)
    {
        remainder = playbackTime = 0.0f;
        return;
    }
    const Frame& frame = m_Frames[std::size_t(index)];
    // Separate parts are first gathered into one block, so that size tells the placement below how
    // much room there is; with size 0 no copy would fit.
    if (memory != nullptr && size == 0)
    {
        AvatarMemory* standalone = CopyAvatarMemory(*memory, allocator, size);
        allocator.Deallocate(memory);
        memory = standalone;
        if (memory == nullptr)
            size = 0;
    }
    playbackTime = time;
    std::size_t copied = 0;
    PlacementAllocator inPlace(memory, size);
    if (AvatarMemory* copy = CopyAvatarMemory(*frame.memory, inPlace, copied))
    {
        // size keeps the room of the whole block even when this frame is smaller, so a later,
        // larger one may still fit.
        memory = copy;
        remainder = time - frame.time;
        return;
    }
    // The live block is too small for this frame: a new block of the frame's size takes it.
    allocator.Deallocate(memory);
    // Relies on the failed copy having left the frame's full size in copied.
    void* block = allocator.Allocate(copied, 16);
    PlacementAllocator fresh(block, block != nullptr ? copied : 0);
    memory = block != nullptr ? CopyAvatarMemory(*frame.memory, fresh, copied) : nullptr;
    size = memory != nullptr ? copied : 0;
    if (memory == nullptr)
    {
        remainder = playbackTime = 0.0f;
        return;
    }
    remainder = time - frame.time;
}
