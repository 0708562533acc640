/*
 * Checks the physics classes against a recording kit: their registration, the loading of older
 * stored data, settings that live in the kit, layer rules, material instances and copies through a
 * stream. The small structs here write data in a former layout, which ReadOldLayout then loads
 * into a current object. The fixture supplies m_Manager and m_Recording, so a test can set a value
 * on one side and look for it on the other.
 */
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Physics/PhysicMaterial.h"
#include "Runtime/Physics/PhysicsKitHost.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/PhysicsSettings.h"
#include "Runtime/Physics/PrimitiveColliders.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Physics/Tests/PhysicsWorldFixture.h"
#include "Runtime/Serialization/MathTransfer.h"

#include <cmath>

namespace
{
// Gives an object with its reset values but does not awaken it. A test that needs the kit side of
// the object, such as a material index, has to call AwakeAfterLoad itself.
template <typename T>
T* Produce()
{
    auto* object = static_cast<T*>(ProduceObject(T::kClassID, 0, kMemBaseObject, kCreateObjectDefault));
    object->Reset();
    return object;
}

// Older stored layouts, named like their classes.
struct RigidbodyV1
{
    float mass = 3.0f;
    bool freezeRotation = true;
    // Reporting the current class's type name is what lets data written from this struct pass as a
    // stored Rigidbody.
    static const char* GetTypeString() { return "Rigidbody"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The declared version selects the conversion: the bool has no field of its own in the
        // current body and must be turned into constraint bits.
        transfer.DeclareVersion(1);
        transfer.Transfer(mass, "m_Mass");
        transfer.Transfer(freezeRotation, "m_FreezeRotation");
        transfer.Align();
    }
};

struct BoxColliderV1
{
    // The three halves differ, so a mixed-up axis would show: (0.5, 1, 2) has to load as size (1,
    // 2, 4), while the center is taken over as it is.
    Vector3f extents{0.5f, 1.0f, 2.0f};
    Vector3f center{0.0f, 3.0f, 0.0f};
    static const char* GetTypeString() { return "BoxCollider"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.DeclareVersion(1);
        transfer.Transfer(extents, "m_Extents");
        transfer.Transfer(center, "m_Center");
    }
};

struct OldPhysicMaterial
{
    // No version is declared in this layout, so the value can reach bounciness only through the
    // old spelling of the stored name. The name of dynamicFriction is unchanged.
    float bouncyness = 0.75f;
    float dynamicFriction = 0.25f;
    static const char* GetTypeString() { return "PhysicMaterial"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(dynamicFriction, "dynamicFriction");
        transfer.Transfer(bouncyness, "bouncyness");
    }
};

struct OldPhysicsManager
{
    // The values are chosen to need work on loading: the threshold is positive where the kit holds
    // it negated, 0 solver iterations lies below the lowest accepted count, and three layer rows
    // are fewer than the 32 in use. 0x5 sets bits 0 and 2.
    float bounceTreshold = 2.0f;
    int solverIterationCount = 0;
    std::vector<std::uint32_t> layers = std::vector<std::uint32_t>(3, 0x5u);
    static const char* GetTypeString() { return "PhysicsManager"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(bounceTreshold, "m_BounceTreshold");
        transfer.Transfer(solverIterationCount, "m_SolverIterationCount");
        transfer.Transfer(layers, "m_LayerCollisionMatrix");
    }
};
} // namespace

TEST_F(RecordingKitWorldTest, PhysicsClassesRegisterWithTheirFactories)
{
    const struct
    {
        int classID;
        bool concrete;
    } cases[] = {{ClassID::Rigidbody, true},       {ClassID::PhysicsManager, true},  {ClassID::Collider, false},
                 {ClassID::BoxCollider, true},     {ClassID::PhysicMaterial, true},  {ClassID::SphereCollider, true},
                 {ClassID::CapsuleCollider, true}, {ClassID::RaycastCollider, true}};
    for (const auto& c : cases)
    {
        const ClassInfo* info = FindClassInfo(c.classID);
        // The checks below dereference info, so a class that is not registered must end the test
        // here.
        ASSERT_NE(info, nullptr) << c.classID;
        EXPECT_EQ(info->isAbstract, !c.concrete) << info->name.c_str();
        Object* made = ProduceObject(c.classID, 0, kMemBaseObject, kCreateObjectDefault);
        // An abstract class is registered too, but its factory call gives null; there is then
        // nothing to delete.
        EXPECT_EQ(made != nullptr, c.concrete) << info->name.c_str();
        if (made != nullptr)
        {
            EXPECT_EQ(made->GetClassID(), c.classID);
            DeleteObject(made);
        }
        EXPECT_GT(info->size, 0) << info->name.c_str();
    }
    for (int kind : {ClassID::BoxCollider, ClassID::SphereCollider, ClassID::CapsuleCollider, ClassID::RaycastCollider})
        EXPECT_TRUE(IsDerivedFrom(kind, ClassID::Collider)) << kind;
    // The loop above made and deleted a second PhysicsManager. The global one must still be the
    // fixture's.
    EXPECT_EQ(PhysicsManager::Get(), m_Manager);
}

TEST_F(RecordingKitWorldTest, StoredDataOfOlderVersionsLoads)
{
    // Rigidbody version 1: a true freeze-rotation bool becomes the three rotation bits.
    for (bool freeze : {true, false})
    {
        // A new body for each pass, so bits set by the first cannot show up in the second.
        Rigidbody* body = Produce<Rigidbody>();
        RigidbodyV1 old;
        old.freezeRotation = freeze;
        ASSERT_TRUE(ReadOldLayout(*body, old));
        // 112 is 16 + 32 + 64, that is bits 4 to 6.
        EXPECT_EQ(body->GetConstraints(), freeze ? 112 : 0);
        EXPECT_FLOAT_EQ(body->GetMass(), 3.0f);
    }
    // BoxCollider version 1: the half size doubles into the size.
    BoxCollider* box = Produce<BoxCollider>();
    BoxColliderV1 oldBox;
    ASSERT_TRUE(ReadOldLayout(*box, oldBox));
    EXPECT_EQ(box->GetSize(), Vector3f(1.0f, 2.0f, 4.0f));
    EXPECT_EQ(box->GetCenter(), Vector3f(0.0f, 3.0f, 0.0f));
    // PhysicMaterial: the misspelt former field name.
    PhysicMaterial* material = Produce<PhysicMaterial>();
    OldPhysicMaterial oldMaterial;
    ASSERT_TRUE(ReadOldLayout(*material, oldMaterial));
    EXPECT_FLOAT_EQ(material->GetFields().bounciness, 0.75f);
    EXPECT_FLOAT_EQ(material->GetFields().dynamicFriction, 0.25f);
}

TEST_F(RecordingKitWorldTest, ManagerKeepsKitHeldSettingsInTheKit)
{
    OldPhysicsManager old;
    ASSERT_TRUE(ReadOldLayout(*m_Manager, old));
    // The former name loads; the kit holds minus the threshold and writing reads it back.
    EXPECT_FLOAT_EQ(m_Recording->GetParameter(kPhysicsBounceThreshold), -2.0f);
    // The stored 0 was raised to the minimum while loading, before AwakeAfterLoad runs.
    EXPECT_EQ(m_Manager->GetSolverIterationCount(), 1);
    // Three stored rows are padded to 32 when applied; the padding collides with everything.
    m_Manager->AwakeAfterLoad(0);
    ASSERT_EQ(m_Manager->GetLayerCollisionMatrix().size(), 32u);
    EXPECT_EQ(m_Manager->GetLayerCollisionMatrix()[2], 0x5u);
    EXPECT_EQ(m_Manager->GetLayerCollisionMatrix()[31], 0xFFFFFFFFu);

    // Writing reads the kit; reading gives the kit the stored values in its own terms.
    PhysicsSettings::SetSleepVelocity(m_Recording, 0.5f);
    ByteArray bytes;
    // The sleep velocity was set on the kit behind the manager's back, so it gets into the bytes
    // only if writing asks the kit. The type tree generated next describes the layout of these
    // bytes for the reader.
    WriteObjectToMemory(bytes, *m_Manager, 0);
    TypeTree tree;
    GenerateTypeTree(*m_Manager, tree, 0);
    // Both kit values are wiped first; what is found after the read must have come from the bytes.
    m_Recording->SetParameter(kPhysicsBounceThreshold, 0.0f);
    PhysicsSettings::SetSleepVelocity(m_Recording, 0.0f);
    ASSERT_TRUE(ReadObjectSafe(*m_Manager, bytes, tree));
    EXPECT_FLOAT_EQ(PhysicsSettings::GetBounceThreshold(m_Recording), 2.0f);
    EXPECT_FLOAT_EQ(m_Recording->GetParameter(kPhysicsBounceThreshold), -2.0f);
    EXPECT_FLOAT_EQ(PhysicsSettings::GetSleepVelocity(m_Recording), 0.5f);
    // The kit keeps the square of the velocity: 0.5 is held as 0.25.
    EXPECT_FLOAT_EQ(m_Recording->GetParameter(kPhysicsSleepLinearVelocitySquared), 0.25f);

    // The count is held within 1 to 100, and loading and the setter must apply the same limits:
    // 500 gives 100 and -3 gives 1 by either way.
    const struct
    {
        int stored;
        int loaded;
    } solverCases[] = {{0, 1}, {500, 100}, {-3, 1}, {6, 6}};
    for (const auto& c : solverCases)
    {
        old.solverIterationCount = c.stored;
        ASSERT_TRUE(ReadOldLayout(*m_Manager, old));
        EXPECT_EQ(m_Manager->GetSolverIterationCount(), c.loaded) << c.stored;
        m_Manager->SetSolverIterationCount(c.stored);
        EXPECT_EQ(m_Manager->GetSolverIterationCount(), c.loaded) << c.stored;
    }
}

TEST_F(RecordingKitWorldTest, LayerCollisionRulesStaySymmetricAndRangeChecked)
{
    LogCapture log;
    // Layers run from 0 to 31, so 32 is the first one refused. It costs one message, and asking
    // about it answers false.
    m_Manager->IgnoreLayerCollision(32, 0, true);
    EXPECT_EQ(log.Count(), 1u);
    EXPECT_FALSE(m_Manager->GetIgnoreLayerCollision(0, 32));
    m_Manager->IgnoreLayerCollision(3, 7, true);
    EXPECT_TRUE(m_Manager->GetIgnoreLayerCollision(7, 3));
    // A set bit means that the two layers collide. Ignoring the pair 3 and 7 must clear bit 7 in
    // row 3 and bit 3 in row 7, or the answer would depend on the order of the arguments.
    EXPECT_EQ(m_Manager->GetLayerCollisionMatrix()[3] & (1u << 7), 0u);
    EXPECT_EQ(m_Manager->GetLayerCollisionMatrix()[7] & (1u << 3), 0u);
    m_Manager->IgnoreLayerCollision(3, 7, false);
    EXPECT_FALSE(m_Manager->GetIgnoreLayerCollision(3, 7));
    EXPECT_NE(m_Manager->GetLayerCollisionMatrix()[7] & (1u << 3), 0u);
}

TEST_F(RecordingKitWorldTest, MaterialsMapCombineCodesAndMakeNamedInstances)
{
    PhysicMaterial* ice = Produce<PhysicMaterial>();
    ice->SetName("Ice");
    ice->AwakeAfterLoad(0);
    // Index 0 belongs to the default material, as the end of this test shows, so a material of its
    // own must get a higher one.
    ASSERT_GT(ice->GetMaterialIndex(), 0);
    ice->SetFrictionCombine(1);
    // Script code 1, multiply, is stored as the kit's 2 and translated back by the getter.
    EXPECT_EQ(ice->GetFields().frictionCombine, 2);
    EXPECT_EQ(ice->GetFrictionCombine(), 1);
    {
        // The inner scope limits the count to the one message of this correction.
        LogCapture log;
        ice->SetBounciness(1.5f);
        EXPECT_EQ(log.Count(), 1u);
        EXPECT_FLOAT_EQ(ice->GetFields().bounciness, 1.0f);
    }

    // The collider's own copies: of its shared material, or of the reset values without one.
    Morvo::GameObject* holder = Make("Holder", Vector3f(0, 0, 0), {"BoxCollider"});
    auto* collider = Get<Collider>(holder);
    collider->SetMaterial(PPtr<PhysicMaterial>(ice->GetInstanceID()));
    // The first request copies the shared material and puts the copy in its place on the collider.
    // Later requests must return that same copy, or changes made through it would be lost.
    PhysicMaterial* instance = collider->GetMaterialInstance();
    ASSERT_NE(instance, nullptr);
    EXPECT_STREQ(instance->GetName(), "Ice (Instance)");
    EXPECT_FLOAT_EQ(instance->GetFields().bounciness, 1.0f);
    EXPECT_EQ(collider->GetMaterialInstance(), instance);
    EXPECT_EQ(collider->GetMaterialReference().GetInstanceID(), instance->GetInstanceID());

    Morvo::GameObject* plain = Make("Plain", Vector3f(0, 0, 0), {"SphereCollider"});
    PhysicMaterial* fresh = Get<Collider>(plain)->GetMaterialInstance();
    ASSERT_NE(fresh, nullptr);
    EXPECT_STREQ(fresh->GetName(), "Default (Instance)");
    EXPECT_FLOAT_EQ(fresh->GetFields().dynamicFriction, 0.4f);

    // The default material goes to the kit's material 0; a bounciness change refreshes it at once.
    m_Manager->SetDefaultMaterial(PPtr<PhysicMaterial>(ice->GetInstanceID()));
    ice->SetBounciness(0.25f);
    EXPECT_FLOAT_EQ(m_Recording->GetMaterial(PhysicsKitHost::GetMainScene(), 0).restitution, 0.25f);
}

TEST_F(RecordingKitWorldTest, PrimitiveCollidersKeepTheirFieldsThroughTransfer)
{
    CapsuleCollider* capsule = Produce<CapsuleCollider>();
    capsule->SetRadius(0.25f);
    capsule->SetHeight(3.0f);
    capsule->SetDirection(2);
    capsule->SetCenter(Vector3f(1, 2, 3));
    capsule->SetIsTrigger(true);
    CapsuleCollider* copy = Produce<CapsuleCollider>();
    // The copy starts from reset values, so what it holds afterwards went through the stream,
    // including the trigger flag that the capsule shares with other colliders.
    ASSERT_TRUE(CopyByStream(*capsule, *copy));
    EXPECT_FLOAT_EQ(copy->GetRadius(), 0.25f);
    EXPECT_FLOAT_EQ(copy->GetHeight(), 3.0f);
    EXPECT_EQ(copy->GetDirection(), 2);
    EXPECT_EQ(copy->GetCenter(), Vector3f(1, 2, 3));
    EXPECT_TRUE(copy->GetIsTrigger());

    RaycastCollider* ray = Produce<RaycastCollider>();
    ray->SetLength(4.0f);
    RaycastCollider* rayCopy = Produce<RaycastCollider>();
    ASSERT_TRUE(CopyByStream(*ray, *rayCopy));
    EXPECT_FLOAT_EQ(rayCopy->GetLength(), 4.0f);

    Rigidbody* body = Produce<Rigidbody>();
    body->SetMass(5.0f);
    // Bits 0 and 7 do not survive: of 0xFF, bits 1 to 6 remain, which is 0x7E.
    body->SetConstraints(0xFF);
    body->SetInterpolation(2);
    Rigidbody* bodyCopy = Produce<Rigidbody>();
    ASSERT_TRUE(CopyByStream(*body, *bodyCopy));
    EXPECT_FLOAT_EQ(bodyCopy->GetMass(), 5.0f);
    EXPECT_EQ(bodyCopy->GetConstraints(), 0x7E);
    EXPECT_EQ(bodyCopy->GetInterpolation(), 2);
}
