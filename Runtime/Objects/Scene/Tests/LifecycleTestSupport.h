#pragma once

#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/Behaviour.h"
#include "Runtime/Objects/Scene/NamedObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

// A script component (class 114) for tests: a reference and a value that it serializes, an
// already-destroyed flag set by PrepareForDestruction (which logs "OnDestroy <game object>" to the
// scene event log and then runs onDestroy), and a script asset reference.
class TestScript : public Behaviour
{
public:
    TestScript(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode) {}
    int GetClassIDVirtual() const override { return ClassID::MonoBehaviour; }
    void EnterActiveState() override {}
    void LeaveActiveState() override
    {
        if (onLeaveActiveState)
            onLeaveActiveState(*this);
    }
    void PrepareForDestruction() override;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    PPtr<Object> target;
    PPtr<Object> script;
    int value = 0;
    bool alreadyDestroyed = false;
    std::function<void(TestScript&)> onDestroy;
    std::function<void(TestScript&)> onLeaveActiveState;
};

// A component of any class with one serialized reference; its awakening logs
// "<game object> awake <x>" with the x of its Transform's world position.
class TestReferencingComponent : public Component
{
public:
    TestReferencingComponent(MemoryLabel label, ObjectCreationMode mode, int classID)
        : Component(label, mode), m_ClassID(classID)
    {
    }
    int GetClassIDVirtual() const override { return m_ClassID; }
    void AwakeAfterLoad(int awakeMode) override;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    PPtr<Object> reference;

private:
    int m_ClassID;
};

// An asset of any named class with one serialized reference.
class TestAsset : public NamedObject
{
public:
    TestAsset(MemoryLabel label, ObjectCreationMode mode, int classID) : NamedObject(label, mode), m_ClassID(classID) {}
    int GetClassIDVirtual() const override { return m_ClassID; }
    MORVO_DECLARE_OBJECT_SERIALIZE();

    PPtr<Object> reference;

private:
    int m_ClassID;
};

// The scene runtime with the test classes: TestScript as 114; TestReferencingComponent as
// MeshRenderer, Rigidbody and HingeJoint; TestAsset as Material, Texture2D, MonoScript and
// AssetBundle; RecordingComponent as Light. Script lifecycle hooks read TestScript. Each test starts and stops it.
class LifecycleTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

public:
    // A run-time game object with a Transform and the given extra components.
    GameObject* MakeObject(const char* name, std::initializer_list<int> components = {});
    Transform* TransformOf(GameObject* gameObject);
    void SetParent(GameObject* child, GameObject* parent);
    template <typename T>
    T* Find(GameObject* gameObject, int classID)
    {
        return static_cast<T*>(gameObject->FindComponentByClassID(classID));
    }
    TestAsset* MakeAsset(int classID, const char* name);
    bool Exists(std::int32_t instanceID) { return FindObjectByInstanceID(instanceID) != nullptr; }
    int LiveCount();
};

// Scripts that received the unload notification, by instance ID.
std::vector<std::int32_t>& UnloadNotifiedScripts();
