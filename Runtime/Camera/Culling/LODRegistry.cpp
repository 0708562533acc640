/*
 * Turns the distance of each registered group into a bit mask of levels to draw and a cross-fade
 * value. Sizes and screen heights become thresholds when a record is written, so the per-view pass
 * only compares them with one scaled distance. A slot number is the handle to a record and can
 * change when another record is removed, which is why groups are called back with the new one. The
 * same slots index the arrays that ComputeLODMasks fills.
 */
#include "Runtime/Camera/Culling/LODRegistry.h"

#include "Runtime/Camera/Culling/SceneCulling.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"

#include <cmath>

namespace
{
LODRegistry* gLODRegistry = nullptr;

struct Selection
{
    std::uint8_t mask = 0;
    float fade = 0.0f;
};

// The level of the bit: drawn alone, or with the next level while inside the fade band.
Selection Choose(const LODRecord& record, std::uint32_t bit, float beyondBy)
{
    Selection chosen;
    if (record.fadeBand != 0.0f && beyondBy < record.fadeBand)
    {
        // Level 1 inside the band gives 2 | 4 = 6. For level 7 the shifted bit 256 does not fit
        // the byte and drops out, leaving 128 alone.
        chosen.mask = static_cast<std::uint8_t>(bit | (bit << 1));
        // Falls from 1 towards 0 as the view nears the threshold: 0.25 left of a band of 1 gives
        // 0.25.
        chosen.fade = beyondBy / record.fadeBand;
    }
    else
    {
        chosen.mask = static_cast<std::uint8_t>(bit);
        chosen.fade = 1.0f;
    }
    return chosen;
}
} // namespace

LODRegistry* LODRegistry::Get()
{
    return gLODRegistry;
}

void LODRegistry::Create()
{
    if (gLODRegistry == nullptr)
        gLODRegistry = MORVO_NEW(LODRegistry, kMemRenderer)();
}

void LODRegistry::Destroy()
{
    MORVO_DELETE(gLODRegistry, kMemRenderer);
    gLODRegistry = nullptr;
}

LODRegistry::LODRegistry() : m_Records(kMemDynamicArray)
{
    // Takes slot 0, so the first Add returns 1 and the slot checks can treat 0 as no record.
    m_Records.push_back(LODRecord());
}

int LODRegistry::Add(LODRegistryGroup& group, const Vector3f& worldCenter, float worldSize, const LODLevels& levels)
{
    const int slot = GetRecordCount();
    m_Records.push_back(LODRecord());
    group.SetLODGroupIndex(slot);
    UpdateRecord(slot, group, worldCenter, worldSize, levels);
    m_Records[static_cast<std::size_t>(slot)].forcedLODMask = 0;
    return slot;
}

void LODRegistry::UpdateRecord(int slot, LODRegistryGroup& group, const Vector3f& worldCenter, float worldSize,
                               const LODLevels& levels)
{
    if (slot <= 0 || slot >= GetRecordCount())
        return;
    LODRecord& record = m_Records[static_cast<std::size_t>(slot)];
    record.center = worldCenter;
    record.group = &group;
    const int count = levels.count < kMaximumLODLevels ? (levels.count < 0 ? 0 : levels.count) : kMaximumLODLevels;
    record.lodCount = count;
    float largest = 0.0f;
    for (int i = 0; i < count; ++i)
    {
        // A world size of 2 with heights 0.5 and 0.1 gives thresholds 4 and 20, and a squared cull
        // distance of 400.
        record.thresholds[i] = worldSize / levels.screenRelativeHeights[i];
        if (record.thresholds[i] > largest)
            largest = record.thresholds[i];
    }
    record.cullDistanceSquared = largest * largest;
    record.fadeBand = 0.0f;
    if (levels.transitionHeight > 1e-5f && count > 0)
    {
        const float h0 = levels.screenRelativeHeights[0];
        // In threshold units: size 2, first height 0.5 and transition height 0.1 give 2 / 0.4 - 2
        // / 0.5 = 1. The same width is used at every level.
        record.fadeBand = worldSize / (h0 - levels.transitionHeight) - worldSize / h0;
    }
}

void LODRegistry::SetCenter(int slot, const Vector3f& worldCenter)
{
    if (slot > 0 && slot < GetRecordCount())
        m_Records[static_cast<std::size_t>(slot)].center = worldCenter;
}

void LODRegistry::Remove(int slot)
{
    if (slot <= 0 || slot >= GetRecordCount())
        return;
    const std::size_t last = m_Records.size() - 1;
    if (static_cast<std::size_t>(slot) != last)
    {
        // The copy has to come before pop_back, which drops the source. The removed group itself
        // is not called back.
        m_Records[static_cast<std::size_t>(slot)] = m_Records[last];
        if (m_Records[static_cast<std::size_t>(slot)].group != nullptr)
            m_Records[static_cast<std::size_t>(slot)].group->SetLODGroupIndex(slot);
    }
    m_Records.pop_back();
}

void LODRegistry::SetForcedLODMask(int slot, std::int32_t mask)
{
    if (slot > 0 && slot < GetRecordCount())
        m_Records[static_cast<std::size_t>(slot)].forcedLODMask = mask;
}

void LODRegistry::ComputeLODMasks(const CullingInput& input, std::uint8_t* masks, float* fades) const
{
    if (m_Records.empty())
        return;
    masks[0] = 0;
    fades[0] = 0.0f;
    const float pi = 3.1415927410125732f;
    // With a field of view of 90 degrees and a bias of 1 the scale is 2, so a distance of 5
    // compares as 10 and, with thresholds 4 and 20, picks level 1. A larger bias shrinks the scale
    // and keeps detailed levels longer.
    const float scale = input.orthographic ? 2.0f * input.orthographicSize / m_LODBias
                                           : 2.0f * std::tan(input.fieldOfView * pi / 360.0f) / m_LODBias;
    // Levels below the maximum LOD level are never selected; a level past the last selects none.
    const int first = m_MaximumLODLevel < 0 ? 0 : m_MaximumLODLevel;
    for (std::size_t k = 1; k < m_Records.size(); ++k)
    {
        const LODRecord& record = m_Records[k];
        Selection chosen;
        if (record.forcedLODMask != 0)
        {
            chosen.mask = static_cast<std::uint8_t>(record.forcedLODMask & 0xFF);
            chosen.fade = 1.0f;
        }
        else if (input.orthographic)
        {
            for (int i = first; i < record.lodCount; ++i)
            {
                if (record.thresholds[i] > scale)
                {
                    chosen = Choose(record, 1u << i, record.thresholds[i] - scale);
                    break;
                }
            }
        }
        else
        {
            const float v = scale * scale * Vector3f::SqrMagnitude(input.position - record.center);
            if (v <= record.cullDistanceSquared)
            {
                for (int i = first; i < record.lodCount; ++i)
                {
                    if (record.thresholds[i] * record.thresholds[i] > v)
                    {
                        // The square root is taken only where a fade band can use it.
                        const float beyondBy = record.fadeBand != 0.0f ? record.thresholds[i] - std::sqrt(v) : 0.0f;
                        chosen = Choose(record, 1u << i, beyondBy);
                        break;
                    }
                }
            }
        }
        masks[k] = chosen.mask;
        fades[k] = chosen.fade;
    }
}
