/*
 * Checks how game objects, primitives and the descriptions given to scripts are made, with the
 * mesh, physics and material layers replaced by hooks that write each request into gWorld. The
 * fixture starts the scene runtime with recording components, then installs the hooks and empties
 * both gWorld and the event log. Tests compare component lists, hook calls and recorded
 * awakenings. Both records are global, so the test that walks through several primitives clears
 * them before each one.
 */
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/ScriptObjectHelpers.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace Morvo;

namespace
{
// Every class a primitive can hold except MeshCollider, which stays without a factory so that a
// refused add can be seen.
void SupplyPrimitiveClasses()
{
    UseRecordingComponentFor<ClassID::Transform>();
    UseRecordingComponentFor<ClassID::MeshFilter>();
    UseRecordingComponentFor<ClassID::SphereCollider>();
    UseRecordingComponentFor<ClassID::CapsuleCollider>();
    UseRecordingComponentFor<ClassID::BoxCollider>();
    UseRecordingComponentFor<ClassID::MeshRenderer>();
    UseRecordingComponentFor<ClassID::Light>();
    UseRecordingComponentFor<ClassID::MonoBehaviour>();
}

// What the mesh, physics and material layers were asked to do.
struct PrimitiveWorld
{
    std::vector<std::string> meshLookups;
    std::vector<std::string> calls;
};
PrimitiveWorld gWorld;
// Marker addresses that stand for a mesh and a material. The hooks compare them and hand them on;
// neither may be dereferenced.
Object* const kMesh = reinterpret_cast<Object*>(0x100);
Object* const kMaterial = reinterpret_cast<Object*>(0x200);

// The members are set by position, so the lambdas must keep the order of PrimitiveHooks: find a
// mesh, set the mesh, set the capsule height, get the default material, set a material.
const PrimitiveHooks kPrimitiveHooks = {
    [](const char* name) -> Object* {
        gWorld.meshLookups.push_back(name);
        return kMesh;
    },
    [](Component* meshFilter, Object* mesh) {
        gWorld.calls.push_back(std::string("mesh ") + meshFilter->GetClassName() + (mesh == kMesh ? " builtin" : " none"));
    },
    [](Component* capsule, float height) {
        // std::to_string writes six decimals, so a height of 2 is recorded as "2.000000".
        gWorld.calls.push_back(std::string("height ") + capsule->GetClassName() + " " + std::to_string(height));
    },
    []() { return kMaterial; },
    [](Component* renderer, int index, Object* material) {
        gWorld.calls.push_back(std::string("material ") + renderer->GetClassName() + " " + std::to_string(index) +
                               (material == kMaterial ? " default" : " none"));
    },
};

class ObjectCreationTest : public testing::Test
{
protected:
    void SetUp() override
    {
        StartSceneRuntime(&SupplyPrimitiveClasses);
        gWorld = PrimitiveWorld();
        SetPrimitiveHooks(&kPrimitiveHooks);
        SceneEventLog().clear();
    }
    void TearDown() override
    {
        // Takes the hooks out so that the table one test installed does not stay in place for the
        // next.
        SetPrimitiveHooks(nullptr);
        StopSceneRuntime();
    }

    // Lists class names in component order, so a comparison checks the order as well as the set.
    static std::vector<std::string> ClassesOf(GameObject& gameObject)
    {
        std::vector<std::string> names;
        for (int i = 0; i < gameObject.GetComponentCount(); ++i)
            names.push_back(gameObject.GetComponentAtIndex(i)->GetClassName());
        return names;
    }
    // The search's return value is the count; the array is just the place it needs for the IDs.
    static int GameObjectCount()
    {
        dynamic_array<std::int32_t> ids(kMemBaseObject);
        return Object::FindAllDerivedObjects(ClassID::GameObject, &ids, false);
    }
};

TEST_F(ObjectCreationTest, NewGameObjectHasOnlyATransform)
{
    // A null name stands for the default name, unlike an empty one, which is kept as it is.
    GameObject* unnamed = CreateGameObject(nullptr);
    ASSERT_NE(unnamed, nullptr);
    EXPECT_STREQ(unnamed->GetName(), "New Game Object");
    EXPECT_TRUE(unnamed->IsActive());
    EXPECT_EQ(ClassesOf(*unnamed), (std::vector<std::string>{"Transform"}));
    EXPECT_LT(unnamed->GetInstanceID(), 0) << "a run-time instance ID";

    GameObject* named = CreateGameObject("Hero");
    EXPECT_STREQ(named->GetName(), "Hero");
}

TEST_F(ObjectCreationTest, HiddenGameObjectTakesItsFlagsFirstAndMayStayInactive)
{
    // Component classes are given by name and the list must end with nullptr. The object stays
    // inactive because of the false, and the flag value 1 goes to the object and to its components
    // alike.
    GameObject* hidden = GameObject::CreateHiddenWithComponents("", false, 1, "Transform", "Light", nullptr);
    ASSERT_NE(hidden, nullptr);
    EXPECT_FALSE(hidden->IsSelfActive());
    EXPECT_EQ(hidden->GetHideFlags(), 1);
    EXPECT_EQ(ClassesOf(*hidden), (std::vector<std::string>{"Transform", "Light"}));
    EXPECT_EQ(hidden->GetComponentAtIndex(1)->GetHideFlags(), 1);
    // The log holds the events of all components in one list, so each entry is searched for an
    // awakening with mode 8.
    for (const std::string& event : SceneEventLog())
        EXPECT_EQ(event.find("awake 8"), std::string::npos) << event << ": nothing was activated";
}

TEST_F(ObjectCreationTest, PrimitivesHoldTheirComponentsInOrder)
{
    // One primitive with what it must leave behind: its components in order, the mesh it looked
    // up, the hook calls in order, and whether its collider has an awakening with mode 0 in the
    // event log.
    struct Case
    {
        int type;
        const char* name;
        std::vector<std::string> classes;
        const char* mesh;
        std::vector<std::string> calls;
        bool colliderReinitialized;
    };
    // Capsule and cylinder share a collider class and a height of 2. Sphere and cube make no
    // height call, and the cube alone has its collider awoken with mode 0.
    const Case cases[] = {
        {0, "Sphere", {"Transform", "MeshFilter", "SphereCollider", "MeshRenderer"}, "New-Sphere.fbx",
         {"mesh MeshFilter builtin", "material MeshRenderer 0 default"}, false},
        {1, "Capsule", {"Transform", "MeshFilter", "CapsuleCollider", "MeshRenderer"}, "New-Capsule.fbx",
         {"mesh MeshFilter builtin", "height CapsuleCollider 2.000000", "material MeshRenderer 0 default"}, false},
        {2, "Cylinder", {"Transform", "MeshFilter", "CapsuleCollider", "MeshRenderer"}, "New-Cylinder.fbx",
         {"mesh MeshFilter builtin", "height CapsuleCollider 2.000000", "material MeshRenderer 0 default"}, false},
        {3, "Cube", {"Transform", "MeshFilter", "BoxCollider", "MeshRenderer"}, "Cube.fbx",
         {"mesh MeshFilter builtin", "material MeshRenderer 0 default"}, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Drops the records of the previous primitive, so that each row is compared with its own
        // calls alone.
        gWorld = PrimitiveWorld();
        SceneEventLog().clear();
        GameObject* primitive = CreatePrimitive(c.type);
        ASSERT_NE(primitive, nullptr);
        EXPECT_STREQ(primitive->GetName(), c.name);
        EXPECT_TRUE(primitive->IsActive());
        EXPECT_EQ(ClassesOf(*primitive), c.classes);
        EXPECT_EQ(gWorld.meshLookups, std::vector<std::string>{c.mesh});
        EXPECT_EQ(gWorld.calls, c.calls);
        // In each row classes[2] is the collider, so the cube looks for "Cube BoxCollider awake
        // 0". The entry takes the owner's name at the time of the event, so the primitive must
        // already have its name by then.
        const std::string reinit = std::string(c.name) + " " + c.classes[2] + " awake 0";
        const bool reinitialized =
            std::find(SceneEventLog().begin(), SceneEventLog().end(), reinit) != SceneEventLog().end();
        EXPECT_EQ(reinitialized, c.colliderReinitialized);
    }
}

TEST_F(ObjectCreationTest, RefusedComponentIsLoggedAndTheRestAdded)
{
    SceneLogCapture log;
    // A plane asks for a MeshCollider, which has no factory in this fixture. The refusal must cost
    // one log entry and that component alone: creation goes on to the renderer and still returns
    // the object.
    GameObject* plane = CreatePrimitive(kPrimitivePlane);
    ASSERT_NE(plane, nullptr);
    EXPECT_EQ(ClassesOf(*plane), (std::vector<std::string>{"Transform", "MeshFilter", "MeshRenderer"}));
    EXPECT_EQ(log.Texts().size(), 1u);
    EXPECT_EQ(gWorld.meshLookups, std::vector<std::string>{"New-Plane.fbx"});
}

TEST_F(ObjectCreationTest, WithoutMeshOrMaterialTheFilterAndRendererGetNone)
{
    // Changes two entries of a copy and leaves the shared table alone. The setter hooks stay,
    // because the test needs to see that they are still called and receive null, not that the
    // calls are skipped.
    PrimitiveHooks hooks = kPrimitiveHooks;
    hooks.findBuiltinMesh = [](const char*) -> Object* { return nullptr; };
    hooks.defaultMaterial = []() -> Object* { return nullptr; };
    SetPrimitiveHooks(&hooks);
    ASSERT_NE(CreatePrimitive(kPrimitiveCube), nullptr);
    EXPECT_EQ(gWorld.calls, (std::vector<std::string>{"mesh MeshFilter none", "material MeshRenderer 0 none"}));
}

TEST_F(ObjectCreationTest, UnknownPrimitiveCreatesNothing)
{
    // Counted before the calls, so that a game object made and then abandoned for a bad type would
    // show up as a difference.
    const int before = GameObjectCount();
    SceneLogCapture log;
    EXPECT_EQ(CreatePrimitive(6), nullptr);
    EXPECT_EQ(CreatePrimitive(-1), nullptr);
    EXPECT_EQ(GameObjectCount(), before);
    EXPECT_TRUE(log.Texts().empty());
}

// Script classes as opaque handles: the address of one of these records.
struct FakeScriptClass
{
    const char* nameSpace;
    const char* name;
};
FakeScriptClass gPlayerController{"Game", "PlayerController"};
FakeScriptClass gGlobalScript{"", "Spinner"};
// The class that the instanceClass hook reports, whichever component it is asked about. Null
// stands for a script component that has no script.
FakeScriptClass* gScriptOf = nullptr;

TEST_F(ObjectCreationTest, DescriptionsForScripts)
{
    // All hooks start as null; the test fills the three it uses to find a script's class, name and
    // namespace.
    ScriptComponentHooks scripts = {};
    scripts.instanceClass = [](Component*) -> void* { return gScriptOf; };
    scripts.className = [](void* managedClass) { return static_cast<FakeScriptClass*>(managedClass)->name; };
    scripts.classNamespace = [](void* managedClass) { return static_cast<FakeScriptClass*>(managedClass)->nameSpace; };
    SetScriptComponentHooks(&scripts);

    GameObject* lamp = MakeGameObject("Lamp", {ClassID::Transform, ClassID::Light});
    GameObject* hero = MakeGameObject("Hero", {ClassID::Transform, ClassID::MonoBehaviour});
    GameObject* unnamed = MakeGameObject("", {ClassID::Transform});
    struct Case
    {
        const char* name;
        Object* object;
        FakeScriptClass* script;
        const char* expected;
    };
    // The description is the object's name followed by its type in brackets. Engine types get the
    // MorvoEngine prefix, while a script gets its own namespace, or no dot at all when that is
    // empty. A component is described by the name of its game object.
    const Case cases[] = {
        {"null", nullptr, nullptr, "null"},
        {"game object", lamp, nullptr, "Lamp (MorvoEngine.GameObject)"},
        {"component", lamp->GetComponentAtIndex(1), nullptr, "Lamp (MorvoEngine.Light)"},
        {"no name", unnamed, nullptr, " (MorvoEngine.GameObject)"},
        {"script with a namespace", hero->GetComponentAtIndex(1), &gPlayerController, "Hero (Game.PlayerController)"},
        {"script without a namespace", hero->GetComponentAtIndex(1), &gGlobalScript, "Hero (Spinner)"},
        {"script component without a script", hero->GetComponentAtIndex(1), nullptr, "Hero ()"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        gScriptOf = c.script;
        EXPECT_EQ(std::string(DescribeObjectForScripts(c.object).c_str()), c.expected);
    }
    // The table is a local of this test, so it is uninstalled while it still exists.
    SetScriptComponentHooks(nullptr);
}
} // namespace
