/*
 * Counts a muscle clip's curves, limits the memory reserved for it, and checks that its arrays
 * agree before use. The whole-constant check runs the streamed check as one step, and curve sums
 * use 64 bits so that large stored counts cannot wrap into a match.
 */
#include "Runtime/Animation/MuscleClip.h"

#include <algorithm>

ClipMuscleConstant::ClipMuscleConstant()
{
    // Zero is a real curve number, so an unused slot needs -1.
    for (std::int32_t& slot : m_IndexArray)
        slot = -1;
}

std::uint32_t Clip::CurveCount() const
{
    const std::uint64_t total = std::uint64_t(m_StreamedClip.curveCount) + m_DenseClip.m_CurveCount +
                                m_ConstantClip.data.size();
    // Saturates, because a wrapped sum would look like a small count.
    return total > 0xFFFFFFFFu ? 0xFFFFFFFFu : std::uint32_t(total);
}

std::size_t CapBlobSizeHint(std::uint64_t storedSize, std::size_t storedBytes)
{
    // For 100 stored bytes the cap is 400 plus one constant and 16 bytes, so even empty data
    // leaves room for the constant.
    const std::uint64_t cap = std::uint64_t(storedBytes) * kBlobBytesPerStoredByte + sizeof(ClipMuscleConstant) + 16;
    return std::size_t(std::min(storedSize, cap));
}

bool IsStreamedClipConsistent(const StreamedClip& clip)
{
    const std::uint32_t* words = clip.data.begin();
    const std::uint64_t wordCount = clip.data.size();
    std::uint64_t at = 0;
    while (at < wordCount)
    {
        if (wordCount - at < 2)
            return false;
        const std::uint64_t keys = words[at + 1];
        at += 2;
        // Whole keys that still fit: 17 words left allow 3.
        if (keys > (wordCount - at) / 5)
            return false;
        for (std::uint64_t k = 0; k < keys; ++k, at += 5)
            if (words[at] >= clip.curveCount)
                return false;
    }
    return true;
}

bool IsMuscleClipConsistent(const ClipMuscleConstant& constant)
{
    const Clip* clip = constant.m_Clip.Get();
    if (clip == nullptr)
        return true;
    const DenseClip& dense = clip->m_DenseClip;
    // The sign is tested first, since a negative count would turn huge in the cast.
    if (dense.m_FrameCount < 0 ||
        std::uint64_t(dense.m_FrameCount) * dense.m_CurveCount != dense.m_SampleArray.size())
        return false;
    if (!IsStreamedClipConsistent(clip->m_StreamedClip))
        return false;
    const std::uint64_t curves = std::uint64_t(clip->m_StreamedClip.curveCount) + dense.m_CurveCount +
                                 clip->m_ConstantClip.data.size();
    const ValueArrayConstant* binding = clip->m_Binding.Get();
    if (binding != nullptr && binding->m_ValueArray.size() != 0 && binding->m_ValueArray.size() != curves)
        return false;
    const std::uint32_t deltas = constant.m_ValueArrayDelta.size();
    if (deltas != 0 && deltas != curves)
        return false;
    // With no curves, only -1 passes.
    for (std::int32_t slot : constant.m_IndexArray)
        if (slot < -1 || (slot >= 0 && std::uint64_t(slot) >= curves))
            return false;
    return true;
}
