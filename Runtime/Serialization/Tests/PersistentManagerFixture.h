#pragma once

// The persistent-manager tests' fixture: a small class with object references, files written with
// the test writer into a temporary data folder, and a fresh registry and manager per test.
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ObjectHooks.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Serialization/TestWriter/SerializedFileWriter.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

constexpr int kLinkedClass = 32;

// Awake calls seen by linked objects, in order (main thread only).
struct AwakeRecord
{
    std::int32_t instanceID;
    int awakeMode;
};
extern std::vector<AwakeRecord> gLinkedAwakeLog;
// While set, ThreadAwake waits (after setting gInsideThreadAwake) until it is cleared.
extern std::atomic<bool> gHoldThreadAwake;
extern std::atomic<bool> gInsideThreadAwake;

class LinkedObject : public Object
{
public:
    LinkedObject(MemoryLabel label, ObjectCreationMode mode) : Object(label, mode) {}
    int GetClassIDVirtual() const override { return kLinkedClass; }
    void AwakeAfterLoad(int awakeMode) override;
    void ThreadAwake() override;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    std::int32_t value = 0;
    PPtr<Object> link;
    PPtr<Object> broken;
    int lastAwakeMode = -1;
    std::string threadAwakeThread; // name of the thread that ran ThreadAwake
    bool registeredAtThreadAwake = true;
};

class PersistentManagerTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    // Registers a suite's own classes (before the registry is built).
    virtual void RegisterExtraClassCallbacks() {}
    void WriteDataFile(const std::string& relativePath, const ByteArray& bytes);

    // One object per entry: (localID, value, link as fileID * 1000 + pathID).
    void WriteFile(const std::string& relativePath, std::vector<std::array<std::int32_t, 3>> objects,
                   std::vector<std::string> externals);
    ByteArray WriteFileBytes(std::vector<std::array<std::int32_t, 3>> objects, std::vector<std::string> externals);
    // Loads through the object core's seam; the caller knows the class.
    // Loads through the manager's read hook; Load answers only objects of the linked test class.
    Object* LoadObject(std::int32_t instanceID);
    LinkedObject* Load(std::int32_t instanceID);
    // Objects integrated or read by the test, destroyed at tear-down when still alive.
    void Track(std::int32_t instanceID) { m_Loaded.push_back(instanceID); }

    std::filesystem::path m_Root;
    std::vector<std::int32_t> m_Loaded;
};
