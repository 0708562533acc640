/*
 * Checks wind zones from three sides: how their six members are stored and read back, when a zone
 * is in the global list of active zones, and what force it gives for a box and a time. Each test
 * runs in its own scene runtime, and tear-down deletes the objects and expects the zone list to be
 * empty again. Zones on an active game object enter the list and count towards ComputeTotalWind,
 * while detached ones stay out of it and serve the storage tests. The force tests first pin down
 * ComputeWindForce for one zone, then compare the total with the sum over the listed zones.
 */
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Lighting/LightingClasses.h"
#include "Runtime/Lighting/WindZone.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/ObjectsRuntime.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/ObjectRuntimeStart.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Objects/SharedName.h"
#include "Runtime/Player/PlayerClasses.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
// googletest runs this once before the first test, whereas the scene runtime is started and
// stopped for each test. googletest also takes ownership of the registered object, so nothing here
// deletes it.
class LightingEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        InitializeRuntime();
        RegisterDefaultTypeConversions();
    }
};
::testing::Environment* const gLightingEnvironment = ::testing::AddGlobalTestEnvironment(new LightingEnvironment);

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();
// Strength of a default zone sampled where the pulse phase is 0: 1 + 0.999 × 0.5.
const float kRestStrength = 1.0f + 0.999f * 0.5f;
// A box without size at the origin. At time 0 it makes each term of the pulse phase 0, so the
// three cosines are 1 and the pulse is 3 × 0.333 = 0.999.
const AABB kAtOrigin(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f));

class WindZoneTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The scene runtime numbers the messages before the classes (the light among them)
        // register their handlers.
        StartSceneRuntime([] {
            PlayerClasses::SupplyClassImplementations();
            Lighting::SupplyClassImplementations();
        });
    }

    // The pointers are collected before the first delete, because deleting changes the set being
    // searched. Zones go without being deactivated first, so their own destruction has to unlink
    // them. All this must happen while the scene runtime is still up.
    void TearDown() override
    {
        dynamic_array<Object*> objects(kMemBaseObject);
        Object::FindAllDerivedObjectPointers(ClassID::Object, &objects, true);
        for (Object* object : objects)
            DeleteObject(object);
        EXPECT_TRUE(ListedZones().empty()) << "deleting every zone empties the list";
        StopSceneRuntime();
    }

    // This zone has no game object, so it has no transform and does not enter the list by itself.
    // Use it for member and serialization checks, not for forces.
    static WindZone* NewDetachedZone()
    {
        return static_cast<WindZone*>(ProduceObject(ClassID::WindZone, 0, kMemBaseObject, kCreateObjectDefault));
    }

    // A zone on a new active game object at the position, facing along the rotation.
    static WindZone* NewZone(const Vector3f& position = Vector3f::zero, const Quaternionf& rotation = Quaternionf())
    {
        GameObject* gameObject = Morvo::CreateGameObject("Wind");
        Transform* transform = static_cast<Transform*>(gameObject->GetTransformComponent());
        transform->SetPositionAndRotation(position, rotation);
        EngineString error;
        // Adding the component to an active game object activates the zone at once, so it is
        // already listed when this returns. The error text is dropped.
        return static_cast<WindZone*>(AddComponent(*gameObject, ClassID::WindZone, nullptr, &error));
    }

    // The listed zones in reading order (activated longest ago first).
    static std::vector<WindZone*> ListedZones()
    {
        std::vector<WindZone*> zones;
        WindZoneListNode& head = GetWindZoneList();
        // The list is a ring closed by the head node, which owns no zone. New zones are linked at
        // head.next, so following previous from the head starts with the oldest. In an empty list
        // head.previous is the head itself and the loop does not run.
        for (WindZoneListNode* node = head.previous; node != &head; node = node->previous)
            zones.push_back(static_cast<WindZone*>(node->owner));
        return zones;
    }
};

// x, y and z are the push, w is the turbulence. A NaN component fails too, since a comparison with
// NaN is false.
void ExpectForce(const Vector4f& actual, const Vector4f& expected)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-5f);
    EXPECT_NEAR(actual.y, expected.y, 1e-5f);
    EXPECT_NEAR(actual.z, expected.z, 1e-5f);
    EXPECT_NEAR(actual.w, expected.w, 1e-5f);
}

bool IsFinite(const Vector4f& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z) && std::isfinite(v.w);
}

// The members stand in the order in which WindZone serializes them. The brace initializers below
// go by position, and swapped floats would still compile, so keep the order in step with Read and
// the constants.
struct Members
{
    int mode;
    float radius, main, turbulence, magnitude, frequency;
};

Members Read(const WindZone& zone)
{
    return {zone.GetMode(),          zone.GetRadius(),         zone.GetWindMain(),
            zone.GetWindTurbulence(), zone.GetWindPulseMagnitude(), zone.GetWindPulseFrequency()};
}

void Write(WindZone& zone, const Members& m)
{
    zone.SetMode(m.mode);
    zone.SetRadius(m.radius);
    zone.SetWindMain(m.main);
    zone.SetWindTurbulence(m.turbulence);
    zone.SetWindPulseMagnitude(m.magnitude);
    zone.SetWindPulseFrequency(m.frequency);
}

// Compares exactly, without a tolerance, because the values are stored and copied but never
// computed. A NaN member would therefore fail even if it had been kept; infinity compares equal to
// itself.
void ExpectMembers(const WindZone& zone, const Members& m)
{
    const Members actual = Read(zone);
    EXPECT_EQ(actual.mode, m.mode);
    EXPECT_EQ(actual.radius, m.radius);
    EXPECT_EQ(actual.main, m.main);
    EXPECT_EQ(actual.turbulence, m.turbulence);
    EXPECT_EQ(actual.magnitude, m.magnitude);
    EXPECT_EQ(actual.frequency, m.frequency);
}

// Mode 0 is the directional one: the tests that never call SetMode get a wind independent of
// position.
const Members kDefaults{0, 20.0f, 1.0f, 1.0f, 0.5f, 0.01f};
} // namespace

TEST_F(WindZoneTest, IsARegisteredBehaviourWithItsDefaultsWhichResetKeeps)
{
    const ClassInfo* info = FindClassInfo(ClassID::WindZone);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->name.c_str(), "WindZone");
    EXPECT_EQ(info->classID, 182);
    EXPECT_EQ(info->size, static_cast<int>(sizeof(WindZone)));
    EXPECT_NE(info->factory, nullptr);
    EXPECT_TRUE(IsDerivedFrom(ClassID::WindZone, ClassID::Behaviour));

    WindZone* zone = NewDetachedZone();
    // The defaults are checked before any Reset call, so they must already be in place once the
    // object is produced.
    ExpectMembers(*zone, kDefaults);
    // An unknown mode, a negative radius and an infinite frequency: each would be altered if the
    // setters clamped or rejected values.
    const Members changed{3, -1.0f, 2.0f, 0.0f, 7.0f, kInf};
    Write(*zone, changed); // stored as given: no validation
    zone->Reset();
    // Reset must leave the changed members alone, and below it must leave a new zone at its
    // defaults.
    ExpectMembers(*zone, changed);
    WindZone* fresh = NewDetachedZone();
    fresh->Reset();
    ExpectMembers(*fresh, kDefaults);
}

TEST_F(WindZoneTest, SixMembersAfterTheBehaviourInBothByteOrdersAndThroughTheSafeReader)
{
    WindZone* source = NewDetachedZone();
    const Members stored{1, 35.5f, 2.5f, 0.75f, 0.125f, 0.5f};
    Write(*source, stored);

    // The tree serves three purposes: its field list is checked, the safe reader matches the data
    // against it, and the byte swap uses it to find the values.
    TypeTree tree;
    GenerateTypeTree(*source, tree, 0);
    EXPECT_STREQ(tree.m_Type.c_str(), "WindZone");
    std::vector<std::string> fields;
    for (const TypeTree& child : tree.m_Children)
        fields.push_back(std::string(child.m_Name.c_str()) + ":" + child.m_Type.c_str());
    EXPECT_EQ(fields, (std::vector<std::string>{"m_GameObject:PPtr<GameObject>", "m_Enabled:UInt8", "m_Mode:int",
                                                 "m_Radius:float", "m_WindMain:float", "m_WindTurbulence:float",
                                                 "m_WindPulseMagnitude:float", "m_WindPulseFrequency:float"}));
    // Starts at 2 to skip the game object reference and the enabled flag, which come from the base
    // classes.
    for (std::size_t i = 2; i < fields.size(); ++i)
        EXPECT_EQ(std::next(tree.m_Children.begin(), static_cast<long>(i))->m_MetaFlag, 0u) << fields[i];

    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);
    // Game object reference (8), enabled byte aligned to 4, then six 4-byte members.
    ASSERT_EQ(bytes.size(), 8u + 4u + 24u);

    // A new zone is used for each read. It starts with the defaults, all of which differ from the
    // stored values, so a member that was not read shows up.
    WindZone* native = NewDetachedZone();
    ReadObjectFromMemory(*native, bytes, 0);
    ExpectMembers(*native, stored);
    WindZone* safe = NewDetachedZone();
    EXPECT_FALSE(SafeReadObject(*safe, bytes, tree, 0).failed);
    ExpectMembers(*safe, stored);

    // The swap works in place, so it gets a copy; the original bytes are still needed for the
    // comparison below.
    ByteArray swappedBytes = bytes;
    ASSERT_TRUE(SwapByteOrderByTypeTree(swappedBytes, tree));
    // Makes sure the swap changed something. Otherwise the swapped reads could pass on data in the
    // native order.
    EXPECT_NE(std::vector<std::uint8_t>(swappedBytes.begin(), swappedBytes.end()),
              std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    WindZone* swapped = NewDetachedZone();
    // The end position must equal the size, so the reader consumed all 36 bytes and no more.
    EXPECT_EQ(ReadObjectByteSwapped(*swapped, swappedBytes).position, swappedBytes.size());
    ExpectMembers(*swapped, stored);
    WindZone* safeSwapped = NewDetachedZone();
    EXPECT_FALSE(SafeReadObject(*safeSwapped, swappedBytes, tree, TransferOptions::ByteSwapped).failed);
    ExpectMembers(*safeSwapped, stored);
}

TEST_F(WindZoneTest, ActiveStateLinksAtTheFrontAndLeavingOrDestroyingUnlinks)
{
    EXPECT_TRUE(ListedZones().empty());
    WindZone* first = NewZone();
    WindZone* second = NewZone();
    EXPECT_TRUE(first->IsInActiveState());
    // Listed means active: both zones entered the list on creation, with no call made by the test.
    EXPECT_EQ(ListedZones(), (std::vector<WindZone*>{first, second}));
    EXPECT_EQ(static_cast<WindZone*>(GetWindZoneList().next->owner), second) << "the latest is at the front";

    first->SetEnabled(false);
    EXPECT_FALSE(first->IsInWindZoneList());
    EXPECT_EQ(ListedZones(), (std::vector<WindZone*>{second}));
    first->SetEnabled(true);
    // Enabling links the zone again as the newest. It does not get its old place back, so the
    // order is now reversed.
    EXPECT_EQ(ListedZones(), (std::vector<WindZone*>{second, first}));

    // Deactivating the game object unlinks the zone although the component itself stays enabled.
    second->GetGameObject()->SetActive(false);
    EXPECT_EQ(ListedZones(), (std::vector<WindZone*>{first}));
    second->GetGameObject()->SetActive(true);
    EXPECT_EQ(ListedZones(), (std::vector<WindZone*>{first, second}));

    // Destroying the component, then a whole game object holding a zone.
    DestroyObjectImmediate(first);
    EXPECT_EQ(ListedZones(), (std::vector<WindZone*>{second}));
    DestroyObjectImmediate(second->GetGameObject());
    EXPECT_TRUE(ListedZones().empty());

    // A zone deleted while still listed (no deactivation first) leaves no dangling link behind.
    WindZone* detached = NewDetachedZone();
    // Activated by hand, since a zone without a game object does not get there by itself.
    // DeleteObject then meets a zone that is still linked.
    detached->EnterActiveState();
    ASSERT_TRUE(detached->IsInWindZoneList());
    DeleteObject(detached);
    EXPECT_TRUE(ListedZones().empty());
}

TEST_F(WindZoneTest, DirectionalZoneBlowsAlongItsForwardAxis)
{
    // With an empty list the sum keeps its zero start value, so the comparison can be exact.
    EXPECT_EQ(ComputeTotalWind(kAtOrigin, 0.0f), Vector4f(0.0f, 0.0f, 0.0f, 0.0f)) << "no zones";

    WindZone* zone = NewZone();
    // Without a rotation forward is +z. The push there is the strength 1.4995, and w is the same
    // because the default turbulence is 1.
    ExpectForce(zone->ComputeWindForce(kAtOrigin, 0.0f), Vector4f(0.0f, 0.0f, kRestStrength, kRestStrength));
    EXPECT_FLOAT_EQ(kRestStrength, 1.4995f);

    struct Case
    {
        const char* name;
        Quaternionf rotation;
        Vector3f forward;
    };
    // The quaternions are written x, y, z, w. A turn by an angle uses the sine and cosine of half
    // of it, and for 90° both are √0.5.
    const float half = std::sqrt(0.5f);
    const Case cases[] = {
        {"a quarter turn about y", Quaternionf(0.0f, half, 0.0f, half), Vector3f(1.0f, 0.0f, 0.0f)},
        {"a quarter turn about x", Quaternionf(half, 0.0f, 0.0f, half), Vector3f(0.0f, -1.0f, 0.0f)},
        {"a half turn about y", Quaternionf(0.0f, 1.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, -1.0f)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Transform* transform = zone->QueryComponent<Transform>();
        // The same zone is turned again and again, so the force must follow the transform's
        // current rotation, not the one it had on creation.
        transform->SetRotation(c.rotation);
        const Vector3f wind = c.forward * kRestStrength;
        ExpectForce(zone->ComputeWindForce(kAtOrigin, 0.0f), Vector4f(wind.x, wind.y, wind.z, kRestStrength));
    }

    // Main strength scales the push, turbulence only w; position does not matter for this mode.
    zone->QueryComponent<Transform>()->SetRotation(Quaternionf());
    zone->QueryComponent<Transform>()->SetPosition(Vector3f(500.0f, -3.0f, 7.0f));
    zone->SetWindMain(2.0f);
    zone->SetWindTurbulence(0.0f);
    // The push doubles to 2 × 1.4995 = 2.999, while w falls to 0 with the turbulence.
    ExpectForce(zone->ComputeWindForce(kAtOrigin, 0.0f), Vector4f(0.0f, 0.0f, 2.0f * kRestStrength, 0.0f));
}

// The pulse moves with time and with the sample point (a quarter of the box height above its
// centre), written out here from the three cosines.
TEST_F(WindZoneTest, PulseFollowsTimeAndSamplePoint)
{
    WindZone* zone = NewZone();
    zone->SetWindPulseFrequency(0.5f);
    zone->SetWindPulseMagnitude(0.25f);
    struct Case
    {
        const char* name;
        AABB bounds;
        float time;
    };
    // Worked through for "later": the phase is 0.5 × 3 × π = 4.712, the cosines are about 0,
    // -0.195 and 0.972, the pulse is 0.777 × 0.333 = 0.259 and the strength 1 + 0.259 × 0.25 =
    // 1.065. For "moved in x and z" the phase is 0.4 - 0.9 = -0.5.
    const Case cases[] = {
        {"later", kAtOrigin, 3.0f},
        {"moved in x and z", AABB(Vector3f(4.0f, 0.0f, -9.0f), Vector3f(1.0f, 1.0f, 1.0f)), 0.0f},
        {"height does not count", AABB(Vector3f(0.0f, 100.0f, 0.0f), Vector3f(1.0f, 50.0f, 1.0f)), 1.5f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The y coordinate has no term here, so a box centred at height 100 gets the phase of its
        // time alone.
        const double phase = 0.5 * c.time * 3.14159265 + 0.1 * c.bounds.m_Center.x + 0.1 * c.bounds.m_Center.z;
        const double pulse = (std::cos(phase) + std::cos(0.375 * phase) + std::cos(0.05 * phase)) * 0.333;
        // The leading 1.0 is the default main strength. Turbulence is 1 as well, so the push and w
        // share this one value.
        const float strength = static_cast<float>(1.0 + pulse * 0.25);
        ExpectForce(zone->ComputeWindForce(c.bounds, c.time), Vector4f(0.0f, 0.0f, strength, strength));
    }
}

TEST_F(WindZoneTest, SphericalZoneFallsOffWithDistanceToTheBox)
{
    WindZone* zone = NewZone(Vector3f(10.0f, 0.0f, 0.0f));
    zone->SetMode(WindZone::kSpherical);
    zone->SetRadius(5.0f);
    zone->SetWindPulseMagnitude(0.0f); // strength 1: the falloff shows as it is

    struct Case
    {
        const char* name;
        AABB bounds;
        Vector4f force;
    };
    // Flat boxes, so the sample point lies at their centre.
    const Vector3f flatExtent(1.0f, 0.0f, 1.0f);
    // The falloff is 1 - d² / radius², with d the distance from the zone to the nearest point of
    // the box. A box from 13 to 15 gives 1 - 9 / 25 = 0.64; one starting at 15 gives 1 - 25 / 25 =
    // 0. In the case containing the centre the sample is at (10, 0.5, -3), a quarter of the height
    // 2 above the box centre, so the offset (0, 0.5, -3) has length √9.25.
    const Case cases[] = {
        // Box from 13 to 15 in x: squared distance 9 of radius² 25, falloff 0.64, pushed along +x.
        {"partly reached", AABB(Vector3f(14.0f, 0.0f, 0.0f), flatExtent), Vector4f(0.64f, 0.0f, 0.0f, 0.64f)},
        {"out of reach", AABB(Vector3f(17.0f, 0.0f, 0.0f), flatExtent), Vector4f()},
        {"radius exactly at the face", AABB(Vector3f(16.0f, 0.0f, 0.0f), flatExtent), Vector4f()},
        // The box contains the centre: falloff 1, pushed away from the centre towards the sample.
        {"containing the centre", AABB(Vector3f(10.0f, 0.0f, -3.0f), Vector3f(1.0f, 1.0f, 4.0f)),
         Vector4f(0.0f, 0.5f / std::sqrt(9.25f), -3.0f / std::sqrt(9.25f), 1.0f)},
        // Sampled exactly at the zone's position: no direction to push in, turbulence stays.
        {"sampled at the centre", AABB(Vector3f(10.0f, 0.0f, 0.0f), Vector3f(1.0f, 0.0f, 1.0f)),
         Vector4f(0.0f, 0.0f, 0.0f, 1.0f)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Vector4f force = zone->ComputeWindForce(c.bounds, 0.0f);
        // Matters most for the last case, where the offset to the sample is zero and normalizing
        // it would divide 0 by 0.
        EXPECT_TRUE(IsFinite(force));
        ExpectForce(force, c.force);
    }
}

TEST_F(WindZoneTest, TotalSumsListedZonesAtTheTimeSinceTheLevelLoaded)
{
    WindZone* directional = NewZone();
    WindZone* spherical = NewZone(Vector3f(0.0f, 0.0f, -2.0f));
    spherical->SetMode(WindZone::kSpherical);
    spherical->SetWindPulseFrequency(0.2f);
    // A disabled zone leaves the list, so the expected sums below are made of the other two alone.
    WindZone* disabled = NewZone();
    disabled->SetEnabled(false);
    const AABB bounds(Vector3f(1.0f, 0.0f, 1.0f), Vector3f(0.5f, 0.5f, 0.5f));

    // Without a time manager the overload that takes no time must fall back to time 0.
    EXPECT_EQ(TimeManager::Get(), nullptr);
    const Vector4f atZero = directional->ComputeWindForce(bounds, 0.0f) + spherical->ComputeWindForce(bounds, 0.0f);
    ExpectForce(ComputeTotalWind(bounds), atZero);

    TimeManager* time = static_cast<TimeManager*>(ProduceObject(ClassID::TimeManager, 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerInContext(kTimeManagerSlot, time);
    // The level is marked as loaded at 40, so the later clock value of 52.5 stands for 12.5
    // seconds since loading. Setting the clock before DidLoadLevel is what fixes that starting
    // point.
    time->SetDynamicTime(40.0);
    time->DidLoadLevel();
    time->SetDynamicTime(52.5);
    ASSERT_FLOAT_EQ(time->GetTimeSinceLevelLoad(), 12.5f);
    const Vector4f later = directional->ComputeWindForce(bounds, 12.5f) + spherical->ComputeWindForce(bounds, 12.5f);
    ExpectForce(ComputeTotalWind(bounds), later);
    // Guards the test itself: if the force were nearly equal at both times, a total stuck at time
    // 0 would pass unnoticed.
    EXPECT_GT(std::fabs(later.z - atZero.z), 1e-3f) << "the fixture must tell the times apart";
}

// Values from scene files and scripts: nothing non-finite leaves a zone or the total, and a radius
// of 0 divides by nothing.
TEST_F(WindZoneTest, BadMembersAndBoundsContributeNothing)
{
    WindZone* healthy = NewZone();
    // Taken while this is the sole zone. Every total in the loop must come back to it, which shows
    // that a damaged zone adds nothing and does not spoil the others either.
    const Vector4f healthyForce = healthy->ComputeWindForce(kAtOrigin, 0.0f);

    struct Case
    {
        const char* name;
        // The lambdas below capture nothing, so they convert to a plain function pointer.
        void (*damage)(WindZone&);
        // False where only the total is pinned down and the test makes no claim about the zone's
        // own force.
        bool ownForceIsZero;
    };
    // The infinite frequency does harm even at time 0, since infinity × 0 is NaN. In the overflow
    // case each member is below the float limit of about 3.4e38, but their product is far above
    // it.
    const Case cases[] = {
        {"NaN main", [](WindZone& z) { z.SetWindMain(kNaN); }, true},
        {"infinite turbulence", [](WindZone& z) { z.SetWindTurbulence(kInf); }, true},
        {"NaN pulse magnitude", [](WindZone& z) { z.SetWindPulseMagnitude(kNaN); }, true},
        {"infinite frequency", [](WindZone& z) { z.SetWindPulseFrequency(-kInf); }, true},
        {"NaN radius", [](WindZone& z) { z.SetMode(WindZone::kSpherical); z.SetRadius(kNaN); }, true},
        {"radius 0", [](WindZone& z) { z.SetMode(WindZone::kSpherical); z.SetRadius(0.0f); }, true},
        // Finite members whose product overflows.
        {"huge strengths", [](WindZone& z) { z.SetWindMain(3e38f); z.SetWindPulseMagnitude(3e38f); }, false},
        {"NaN position",
         [](WindZone& z) {
             z.SetMode(WindZone::kSpherical);
             z.QueryComponent<Transform>()->SetPosition(Vector3f(kNaN, 0.0f, 0.0f));
         },
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The damaged zone is activated after the healthy one and sits at the same place, so both
        // are in the list when the total is taken.
        WindZone* damaged = NewZone();
        c.damage(*damaged);
        if (c.ownForceIsZero)
            EXPECT_EQ(damaged->ComputeWindForce(kAtOrigin, 0.0f), Vector4f());
        const Vector4f total = ComputeTotalWind(kAtOrigin, 0.0f);
        EXPECT_TRUE(IsFinite(total));
        ExpectForce(total, healthyForce);
        // Removes the zone before the next case, so that each case is tested beside the healthy
        // zone alone.
        DestroyObjectImmediate(damaged->GetGameObject());
    }
    // The spherical radius-0 zone with the sample at its centre would compute 0 / 0.
    WindZone* pinpoint = NewZone();
    pinpoint->SetMode(WindZone::kSpherical);
    pinpoint->SetRadius(0.0f);
    EXPECT_EQ(pinpoint->ComputeWindForce(kAtOrigin, 0.0f), Vector4f());

    // Bounds that are not finite reach every zone: still a finite total.
    const AABB badBounds(Vector3f(kNaN, kInf, 0.0f), Vector3f(kInf, 0.0f, kNaN));
    // Only finiteness is required here; the test does not fix which value comes out.
    EXPECT_TRUE(IsFinite(ComputeTotalWind(badBounds, 0.0f)));
    EXPECT_TRUE(IsFinite(ComputeTotalWind(kAtOrigin, kNaN)));
    // A huge but finite time: the default frequency turns it into a phase of about 3e28, which a
    // float can still hold.
    EXPECT_TRUE(IsFinite(ComputeTotalWind(kAtOrigin, 1e30f)));
}
