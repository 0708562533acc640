#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Vector3.h"

#include <cstdint>

struct CullingInput;

// What the registry needs of a level-of-detail group: to be told its slot when the registry
// moves its record.
class LODRegistryGroup
{
public:
    virtual ~LODRegistryGroup() = default;
    virtual void SetLODGroupIndex(int slot) = 0;
};

// A group's levels as the registry reads them: each level's lowest screen-relative height, most
// detailed first (at most 8), and the cross-fade band below level 0's height (0: none).
struct LODLevels
{
    const float* screenRelativeHeights = nullptr;
    int count = 0;
    float transitionHeight = 0.0f;
};

constexpr int kMaximumLODLevels = 8;

// One registered group in world units: where it is and, per level, the distance term below which
// the level is used, so a camera pass needs no division per level.
struct LODRecord
{
    Vector3f center;
    float cullDistanceSquared = 0.0f;
    float thresholds[kMaximumLODLevels] = {};
    std::int32_t lodCount = 0;
    float fadeBand = 0.0f;
    LODRegistryGroup* group = nullptr;
    // Non-zero: the level mask every camera uses.
    std::int32_t forcedLODMask = 0;
};

// The packed records of every enabled, active LOD group. Slot 0 is a zeroed placeholder that
// stands for "no group" and for disabled groups: its mask is always 0. Removal moves the last
// record into the hole and tells its group the new slot. Main thread only.
class LODRegistry
{
public:
    static LODRegistry* Get();
    static void Create();
    static void Destroy();

    LODRegistry();

    // The group's new slot.
    int Add(LODRegistryGroup& group, const Vector3f& worldCenter, float worldSize, const LODLevels& levels);
    void UpdateRecord(int slot, LODRegistryGroup& group, const Vector3f& worldCenter, float worldSize,
                      const LODLevels& levels);
    void SetCenter(int slot, const Vector3f& worldCenter);
    // Gives the slot back; the caller forgets it. Slot 0 and slots outside the records are ignored.
    void Remove(int slot);
    void SetForcedLODMask(int slot, std::int32_t mask);

    // Per slot the mask of the levels the view draws and its cross-fade value; both arrays hold
    // GetRecordCount entries.
    void ComputeLODMasks(const CullingInput& input, std::uint8_t* masks, float* fades) const;

    int GetRecordCount() const { return static_cast<int>(m_Records.size()); }
    const LODRecord& GetRecord(int slot) const { return m_Records[static_cast<std::size_t>(slot)]; }
    void SetLODBias(float bias) { m_LODBias = bias; }
    float GetLODBias() const { return m_LODBias; }
    void SetMaximumLODLevel(int level) { m_MaximumLODLevel = level; }
    int GetMaximumLODLevel() const { return m_MaximumLODLevel; }

private:
    dynamic_array<LODRecord> m_Records;
    float m_LODBias = 1.0f;
    std::int32_t m_MaximumLODLevel = 0;
};
