#pragma once

// Stand-in managers and a start-up data builder for the manager tests. Manager classes that no
// subsystem implements yet get a stub with one serialized int so files can hold them.
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Serialization/TestWriter/SerializedFileWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

// The class IDs of stub managers in the order they were awoken (any mode).
std::vector<int>& StubAwakeOrder();

class StubGlobalManager : public GlobalGameManager
{
public:
    StubGlobalManager(MemoryLabel label, ObjectCreationMode mode, int classID)
        : GlobalGameManager(label, mode), m_StubClassID(classID)
    {
    }
    int GetClassIDVirtual() const override { return m_StubClassID; }
    void Reset() override { resetCount++; }
    void AwakeAfterLoad(int awakeMode) override
    {
        awakeModes.push_back(awakeMode);
        StubAwakeOrder().push_back(m_StubClassID);
    }
    MORVO_DECLARE_OBJECT_SERIALIZE();

    int m_StubClassID;
    std::int32_t value = 0;
    int resetCount = 0;
    std::vector<int> awakeModes;
};

template <typename TransferFunction>
void StubGlobalManager::Transfer(TransferFunction& transfer)
{
    GlobalGameManager::Transfer(transfer);
    transfer.Transfer(value, "m_Value");
}

class StubLevelManager : public LevelGameManager
{
public:
    StubLevelManager(MemoryLabel label, ObjectCreationMode mode, int classID)
        : LevelGameManager(label, mode), m_StubClassID(classID)
    {
    }
    int GetClassIDVirtual() const override { return m_StubClassID; }
    void AwakeAfterLoad(int awakeMode) override { awakeModes.push_back(awakeMode); }

    int m_StubClassID;
    std::vector<int> awakeModes;
};

// Supplies a stub implementation for the class (a global or level manager class of the table).
void SupplyStubManager(int classID);

// Collects the texts of every log entry (all severities) while alive.
class ManagerLogCapture
{
public:
    ManagerLogCapture();
    ~ManagerLogCapture();
    const std::vector<std::string>& Texts() const;
    int CountContaining(const std::string& text) const;
};

// One object of a generated file: a stub manager of the class with the value.
struct StubFileObject
{
    std::int32_t localID;
    int classID;
    std::int32_t value;
};

// The object registry, classes (scene classes, stubs for the given manager classes), message
// handler, manager context and persistent object manager over a fresh data folder.
class ManagerTestBase : public ::testing::Test
{
protected:
    void SetUpWithStubs(const std::vector<int>& stubClassIDs);
    void SetUp() override;
    void TearDown() override;

    // Writes "mainData" (or another name) into the data folder.
    void WriteFile(const std::string& name, const TestSerializedFile& file);
    void WriteStubFile(const std::string& name, const std::vector<StubFileObject>& objects);
    // Deletes every live object (managers included) before the registry goes.
    void DestroyAllObjects();

    std::filesystem::path m_Root;
};

// The classes of the 22 slots in slot order, but the TagManager's (which is implemented).
std::vector<int> AllManagerSlotClassIDs();
