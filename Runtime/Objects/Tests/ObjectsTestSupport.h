#pragma once

#include "Runtime/Foundation/Log/LogCapture.h"

#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"

#include <string>
#include <vector>

// An object of any class ID, for tests: it answers the class ID it was made for and records its
// awakenings in a shared log.
class TestObject : public Object
{
public:
    TestObject(MemoryLabel label, ObjectCreationMode mode, int classID) : Object(label, mode), m_ClassID(classID) {}
    ~TestObject() override;
    int GetClassIDVirtual() const override { return m_ClassID; }
    void AwakeAfterLoad(int awakeMode) override;

    int executionOrder = 0;
    static std::vector<std::pair<std::int32_t, int>>* awakeLog;
    static int destroyedCount;

private:
    int m_ClassID;
};

template <int kClassID>
Object* ProduceTestObject(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(TestObject, label)(label, mode, kClassID);
}

// Supplies the test factory for a class of the table (before the runtime starts).
template <int kClassID>
void UseTestObjectFor()
{
    SetClassImplementation(kClassID, {static_cast<int>(sizeof(TestObject)), &ProduceTestObject<kClassID>, nullptr,
                                      nullptr, nullptr});
}

// Creates the registry, the event pool and the common strings, registers every class (and the
// extra registrations, run after the table's class callbacks), builds the derivation table and
// numbers the messages. Stop undoes all of it, including supplied implementations.
void StartTestObjectRuntime(void (*extraRegistrations)() = nullptr);
void StopTestObjectRuntime();

