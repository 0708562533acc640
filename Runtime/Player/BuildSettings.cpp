/*
 * Turns the loaded build data into answers about levels and class hashes. AwakeAfterLoad runs once
 * the serialized fields are filled and derives the level file names and the packed version from
 * them, so those two are right only after it. Lookups report a miss with an empty string, -1 or 0.
 */
#include "Runtime/Player/BuildSettings.h"

#include "Runtime/Foundation/Utilities/PathUtilities.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <algorithm>

const char* const kBuildSettingsReservedByteNames[11] = {
    "reservedByte0", "reservedByte1", "reservedByte2", "reservedByte3", "reservedByte4", "reservedByte5",
    "reservedByte6", "reservedByte7", "reservedByte8", "reservedByte9", "reservedByte10",
};

void RuntimeClassHashes::SortByClassID()
{
    // The stable sort keeps entries with the same class ID in their stored order, so Find returns
    // the one stored first.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const Entry& a, const Entry& b) { return a.first < b.first; });
}

std::int32_t RuntimeClassHashes::Find(std::int32_t classID) const
{
    // The search yields the first ID that is not smaller, which may be a different one. With IDs
    // 1, 4 and 9, asking for 5 lands on 9 and gives 0.
    const Entry* found = std::lower_bound(entries.begin(), entries.end(), classID,
                                          [](const Entry& entry, std::int32_t id) { return entry.first < id; });
    return found != entries.end() && found->first == classID ? found->second : 0;
}

BuildSettings::BuildSettings(MemoryLabel label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode), m_PackedVersion(PackVersionString("1.6.0"))
{
}

BuildSettings::~BuildSettings() = default;

BuildSettings* BuildSettings::Get()
{
    return static_cast<BuildSettings*>(GetManagerFromContext(kBuildSettingsSlot));
}

void BuildSettings::AwakeAfterLoad(int awakeMode)
{
    GlobalGameManager::AwakeAfterLoad(awakeMode);
    m_LevelFileNames = levels;
    if (levels.empty())
    {
        // The build always has a level 0: the start-up data itself.
        m_LevelFileNames.assign(1, EngineString("mainData"));
        // Keeps both lists at one entry, so GetLevelCount agrees with the file names.
        levels.assign(1, EngineString());
    }
    else
    {
        m_LevelFileNames[0] = "mainData";
        // Level 0 lives in mainData, so the numbers shift by one: three levels give mainData,
        // level0, level1.
        for (std::size_t i = 1; i < m_LevelFileNames.size(); ++i)
            m_LevelFileNames[i] = FormatString("level%d", static_cast<int>(i - 1));
    }
    m_PackedVersion = PackVersionString(m_Version);
}

EngineString BuildSettings::GetLevelName(int index) const
{
    if (index < 0 || index >= GetLevelCount())
        return EngineString();
    return StripPathExtension(GetPathLeafName(levels[index]));
}

EngineString BuildSettings::GetLevelFileName(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_LevelFileNames.size()))
        return EngineString();
    return m_LevelFileNames[index];
}

int BuildSettings::GetLevelIndexByName(std::string_view name) const
{
    const EngineString wanted(name);
    for (int i = 0; i < GetLevelCount(); ++i)
    {
        if (CompareCaseInsensitive(GetLevelName(i).CStr(), wanted.CStr()) == 0)
            return i;
    }
    return -1;
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(BuildSettings)
