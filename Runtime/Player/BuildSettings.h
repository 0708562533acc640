#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Foundation/Utilities/PackedVersion.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Serialization/SerializeTraits.h"

#include <cstdint>
#include <vector>

// The serialization hash of each engine class in the build, stored as a map of (class ID, hash)
// pairs and held as an array in ascending class-ID order for binary search.
struct RuntimeClassHashes
{
    typedef SerializePair<std::int32_t, std::int32_t> Entry;
    dynamic_array<Entry> entries;

    static const char* GetTypeString() { return "map"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.TransferSTLStyleArray(entries, TransferMetaFlags::NoMetaFlags);
        if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
            SortByClassID();
    }
    // Stored data is not trusted to be in order; the lookup needs it.
    void SortByClassID();
    // The hash of a class, 0 when it is not listed.
    std::int32_t Find(std::int32_t classID) const;
};

// How the game was built: its scenes in build order, the data file of each level, a few build
// switches, the engine version that wrote the data and the class hashes (manager slot 10).
class BuildSettings : public GlobalGameManager
{
public:
    BuildSettings(MemoryLabel label, ObjectCreationMode mode);
    ~BuildSettings() override;

    int GetClassIDVirtual() const override { return ClassID::BuildSettings; }
    void AwakeAfterLoad(int awakeMode) override;

    // The manager in slot 10; null before the global managers exist.
    static BuildSettings* Get();

    int GetLevelCount() const { return static_cast<int>(levels.size()); }
    // The leaf name of the level's scene path without its extension; empty out of range.
    EngineString GetLevelName(int index) const;
    // "mainData" for level 0, "level<index - 1>" after it; empty out of range.
    EngineString GetLevelFileName(int index) const;
    // The first level whose name equals the given one without regard to case; -1 when none does.
    // Only leaf names are compared, so a name with a folder never matches.
    int GetLevelIndexByName(std::string_view name) const;
    std::int32_t GetRuntimeClassHash(int classID) const { return runtimeClassHashes.Find(classID); }
    PackedVersion GetPackedVersion() const { return m_PackedVersion; }

    // Every level of this player is present in full.
    bool CanStreamedLevelBeLoaded(int index) const { return index >= 0 && index < GetLevelCount(); }
    float GetStreamProgressForLevel(int index) const { return CanStreamedLevelBeLoaded(index) ? 1.0f : 0.0f; }

    MORVO_DECLARE_OBJECT_SERIALIZE();

    std::vector<EngineString> levels;
    std::uint8_t reservedBytes[11] = {}; // read and kept, used by nothing
    bool enableDynamicBatching = true;
    bool isDebugBuild = true;
    bool usesOnMouseEvents = true;
    EngineString m_Version = EngineString("1.6.0");
    EngineString reservedText; // read and kept, used by nothing
    RuntimeClassHashes runtimeClassHashes;

private:
    std::vector<EngineString> m_LevelFileNames;
    PackedVersion m_PackedVersion;
};

// The stored names of the eleven reserved bytes.
extern const char* const kBuildSettingsReservedByteNames[11];

template <typename TransferFunction>
void BuildSettings::Transfer(TransferFunction& transfer)
{
    GlobalGameManager::Transfer(transfer);
    // Nothing here refers to objects.
    if constexpr (TransferFunction::kIsRemap)
        return;
    transfer.DeclareVersion(2);
    transfer.Transfer(levels, "levels");
    for (int i = 0; i < 11; ++i)
        transfer.Transfer(reservedBytes[i], kBuildSettingsReservedByteNames[i]);
    transfer.Transfer(enableDynamicBatching, "enableDynamicBatching");
    transfer.Transfer(isDebugBuild, "isDebugBuild");
    transfer.Transfer(usesOnMouseEvents, "usesOnMouseEvents");
    transfer.Align();
    transfer.Transfer(m_Version, "m_Version");
    transfer.Transfer(reservedText, "reservedText");
    transfer.Transfer(runtimeClassHashes, "runtimeClassHashes");
}
