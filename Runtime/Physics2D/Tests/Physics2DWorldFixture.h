#pragma once

// The object runtime with the scene classes and the 2D physics classes, for tests of the 2D
// components. A native recording component (class WorldParticleCollider, unused by 2D physics)
// notes every 2D contact message its game object hears.

#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

class Physics2DSettings;
class TimeManager;
struct Collision2DRecord;

// "<receiver> <message> <other side's collider's game object>".
std::vector<std::string>& Heard2D();
// Called after a recorder noted a message (receiver, message name).
std::function<void(Morvo::GameObject& receiver, const std::string& message)>& OnHeard2D();
// Called when a recorder's game object hears OnTransformChanged.
std::function<void(Morvo::GameObject& gameObject)>& OnTransformChanged2D();
// The last Collision2D record a recorder heard, with the side it was delivered to.
const Collision2DRecord& LastCollision2D();
bool LastCollision2DSideA();

class Physics2DWorldTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;
    // Classes a test suite adds before the object runtime starts.
    virtual void SupplyMoreClasses() {}

    // A named active game object with a Transform and the listed components, at a position.
    Morvo::GameObject* Make(const char* name, const Vector3f& position, std::initializer_list<const char*> components);
    static Transform* TransformOf(Morvo::GameObject* gameObject);
    template <typename T>
    static T* Get(Morvo::GameObject* gameObject)
    {
        return static_cast<T*>(gameObject->FindComponentDerivedFrom(T::kClassID));
    }
    void Listen(Morvo::GameObject* gameObject);
    // Fixed steps of 0.02 s through the 2D fixed-step cell.
    void Step(int count);

    Physics2DSettings* m_Settings = nullptr;
    TimeManager* m_Time = nullptr;
};

// Stored data of another layout (a struct named like the class), read with the type-tree reader.
bool ReadObjectSafe2D(Object& object, const ByteArray& bytes, const TypeTree& storedTree);
template <typename OldLayout>
bool ReadOldLayout2D(Object& target, OldLayout& old)
{
    ByteArray bytes = WriteValue(old);
    const TypeTree tree = BuildTypeTree(old);
    return ReadObjectSafe2D(target, bytes, tree);
}
