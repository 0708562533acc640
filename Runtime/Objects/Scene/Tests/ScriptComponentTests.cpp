// The component rules for script components, through a stand-in for the scripting bridge.
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/NamedObject.h"
#include "Runtime/Objects/Scene/Tests/SceneTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

using namespace Morvo;

namespace
{
// A managed class as the stand-in bridge knows it.
struct FakeClass
{
    const char* name;
    const char* nameSpace;
    // Null ends the chain that the derivation check walks; AddScript fills in MonoBehaviour when
    // nothing is set.
    FakeClass* parent = nullptr;
    // Classes that must be on the game object before this one is added, engine classes and scripts
    // alike.
    std::vector<FakeClass*> required;
    // The class that a game object may hold just once, or null when there is no such limit.
    FakeClass* disallowMultiple = nullptr;
};

class FakeScript : public NamedObject
{
public:
    // The defaults, status 0 and no editor flag, describe a script that can be added.
    FakeScript(const char* name, FakeClass* klass, int status = 0, bool editor = false)
        : NamedObject(kMemBaseObject, kCreateObjectDefault), klass(klass), status(status), editor(editor)
    {
        SetName(name);
    }
    int GetClassIDVirtual() const override { return ClassID::MonoScript; }
    FakeClass* klass;
    int status;
    bool editor;
};

FakeClass g_MonoBehaviourClass{"MonoBehaviour", "MorvoEngine"};
FakeClass g_RigidbodyClass{"Rigidbody", "MorvoEngine"};
// Engine classes by class ID. An ID that is not listed makes the bridge answer null.
std::map<int, FakeClass*> g_EngineClasses;
// Owns the script assets, so clearing it deletes them.
std::vector<std::unique_ptr<FakeScript>> g_Scripts;
// Remembers which class each component was given, because a recording component has no place for
// it.
std::map<Component*, FakeClass*> g_Instances;
// When set, the set-script hook removes and deletes the component it was called for.
bool g_DestroyOnSetScript = false;

// Matches by class address, so two classes with the same name stay apart. Null means the class has
// no script asset yet.
FakeScript* ScriptOf(void* klass)
{
    for (auto& script : g_Scripts)
        if (script->klass == klass)
            return script.get();
    return nullptr;
}

// Set by position, so the lambdas must keep the order of the ScriptComponentHooks members. They
// answer from three stores: g_EngineClasses for built-in classes, g_Scripts for script assets and
// g_Instances for the class of a live component.
const ScriptComponentHooks kFakeBridge = {
    [](Object* asset) -> void* { return static_cast<FakeScript*>(asset)->klass; },
    [](Component* component) -> void* {
        // Uses find because operator[] would add an empty entry for each component asked about.
        auto found = g_Instances.find(component);
        return found != g_Instances.end() ? found->second : nullptr;
    },
    [](void* klass, void* parent) {
        // Starts at the class itself, so a class counts as derived from itself, then climbs until
        // the parent is null.
        for (FakeClass* walk = static_cast<FakeClass*>(klass); walk != nullptr; walk = walk->parent)
            if (walk == parent)
                return true;
        return false;
    },
    [](int classID) -> void* { return g_EngineClasses.count(classID) ? g_EngineClasses[classID] : nullptr; },
    [](void* klass) { return static_cast<FakeClass*>(klass)->name; },
    [](void* klass) { return static_cast<FakeClass*>(klass)->nameSpace; },
    [](void* klass, dynamic_array<void*>& result) {
        for (FakeClass* type : static_cast<FakeClass*>(klass)->required)
            result.push_back(type);
    },
    [](void* klass) -> void* { return static_cast<FakeClass*>(klass)->disallowMultiple; },
    [](void* klass) -> Object* { return ScriptOf(klass); },
    [](const char* name) -> Object* {
        // Compares the class name, not the asset's own name, so "Mover" finds the asset called
        // "Mover.cs".
        for (auto& script : g_Scripts)
            if (std::strcmp(script->klass->name, name) == 0)
                return script.get();
        return nullptr;
    },
    [](Object* asset) { return static_cast<FakeScript*>(asset)->status; },
    [](Object* asset) { return static_cast<FakeScript*>(asset)->editor; },
    [](Component* component, Object* asset, void* klass) {
        // The class comes from the script asset when there is one, and otherwise from the class
        // passed in.
        g_Instances[component] = asset != nullptr ? static_cast<FakeScript*>(asset)->klass : static_cast<FakeClass*>(klass);
        if (g_DestroyOnSetScript)
        {
            GameObject* owner = component->GetGameObject();
            // Taken off its owner before it is deleted, so that the game object keeps no pointer
            // to a dead component.
            owner->RemoveComponentAtIndex(owner->GetComponentIndex(component));
            DeleteObject(component);
        }
    },
    [](void* klass) -> Object* {
        // A script made on demand has the default status and can be added at once. The vector
        // holds pointers, so the returned address stays good when the vector grows.
        g_Scripts.push_back(std::make_unique<FakeScript>(static_cast<FakeClass*>(klass)->name, static_cast<FakeClass*>(klass)));
        return g_Scripts.back().get();
    },
};

void SupplyComponents()
{
    UseRecordingComponentFor<ClassID::Transform>();
    UseRecordingComponentFor<ClassID::Rigidbody>();
    UseRecordingComponentFor<ClassID::MonoBehaviour>();
}

class ScriptComponentTest : public testing::Test
{
protected:
    void SetUp() override
    {
        g_Scripts.clear();
        g_Instances.clear();
        g_DestroyOnSetScript = false;
        // Transform is left out, so the bridge knows no managed class for it.
        g_EngineClasses = {{ClassID::MonoBehaviour, &g_MonoBehaviourClass}, {ClassID::Rigidbody, &g_RigidbodyClass}};
        StartSceneRuntime(&SupplyComponents);
        SetScriptComponentHooks(&kFakeBridge);
    }
    void TearDown() override
    {
        // The runtime stops first: it deletes the components and removes the bridge while the
        // script assets still exist.
        StopSceneRuntime();
        g_Scripts.clear();
    }

    // Makes a script asset named after the class plus ".cs" and gives the class MonoBehaviour as
    // its parent unless it has one. The asset keeps the address of the class, not a copy.
    FakeClass* AddScript(FakeClass& klass, int status = 0, bool editor = false)
    {
        klass.parent = klass.parent != nullptr ? klass.parent : &g_MonoBehaviourClass;
        g_Scripts.push_back(std::make_unique<FakeScript>((std::string(klass.name) + ".cs").c_str(), &klass, status, editor));
        return &klass;
    }

    // Collects display names, which tell scripts from engine components: "Mover (Script)" against
    // plain "Rigidbody".
    std::vector<std::string> Classes(GameObject& gameObject)
    {
        std::vector<std::string> names;
        for (int i = 0; i < gameObject.GetComponentCount(); ++i)
            names.push_back(GetComponentDisplayName(*gameObject.GetComponentAtIndex(i)).c_str());
        return names;
    }
};
} // namespace

TEST_F(ScriptComponentTest, UnusableScriptsAreRefusedWithTheirReason)
{
    struct Case
    {
        int status;
        bool editor;
        const char* error;
    };
    // The editor row has status 0, so the flag alone causes that refusal. The messages use the
    // asset's name, Broken.cs, not the class name.
    const Case cases[] = {
        {-3, false, "Can't add script behaviour Broken.cs. The scripts file name does not match the name of the class defined in the script!"},
        {0, true, "Can't add script behaviour Broken.cs because it is an editor script. To attach a script it needs to be outside the 'Editor' folder."},
        {-1, false, "Script Broken.cs has not finished compilation yet. Please wait until compilation of the script has finished and try again."},
        {-4, false, "Can't add script behaviour Broken.cs. The script class can't be abstract!"},
        {-5, false, "Can't add script behaviour Broken.cs. The script can't be an interface!"},
        {-6, false, "Can't add script behaviour Broken.cs. Generic MonoBehaviours are not supported!"},
        {1, false, "Can't add script behaviour Broken.cs. The script needs to derive from MonoBehaviour!"},
    };
    GameObject* box = MakeGameObject("Box", {ClassID::Transform});
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.error);
        FakeClass broken{"Broken", ""};
        // The script of the previous row points at a class that has gone out of scope, so it is
        // dropped before this row adds its own.
        g_Scripts.clear();
        AddScript(broken, c.status, c.editor);
        EngineString error;
        EXPECT_EQ(AddComponent(*box, ClassID::MonoBehaviour, &broken, &error), nullptr);
        EXPECT_STREQ(error.c_str(), c.error);
    }
    // None of the seven refusals may leave a component behind; the one counted is the Transform.
    EXPECT_EQ(box->GetComponentCount(), 1);
}

TEST_F(ScriptComponentTest, ScriptRequirementsAreAddedFirst)
{
    FakeClass helper{"Helper", ""};
    FakeClass mover{"Mover", "Game"};
    // An engine class and a script class, to show that both kinds are added, in this order, ahead
    // of Mover.
    mover.required = {&g_RigidbodyClass, &helper};
    AddScript(helper);
    AddScript(mover);
    // Made without any component, so the Transform in the expected list comes from the add itself.
    GameObject* bare = MakeGameObject("Bare");
    EngineString error;
    Component* component = AddComponent(*bare, ClassID::MonoBehaviour, &mover, &error);
    ASSERT_NE(component, nullptr) << error.c_str();
    EXPECT_EQ(Classes(*bare), (std::vector<std::string>{"Transform", "Rigidbody", "Helper (Script)", "Mover (Script)"}));
    // The search takes the script asset, not the class, and a null asset must match nothing, not
    // the first script it meets.
    EXPECT_EQ(bare->FindComponentOfScriptClass(ClassID::MonoBehaviour, ScriptOf(&mover)), component);
    EXPECT_EQ(bare->FindComponentOfScriptClass(ClassID::MonoBehaviour, nullptr), nullptr);

    // Everything required exists now: a second Mover adds only itself.
    ASSERT_NE(AddComponent(*bare, ClassID::MonoBehaviour, &mover, &error), nullptr);
    // The first add left four components and the second Mover makes five; another Rigidbody or
    // Helper would give more.
    EXPECT_EQ(bare->GetComponentCount(), 5);
}

TEST_F(ScriptComponentTest, DisallowedSecondInclusionIsRefused)
{
    FakeClass single{"Single", ""};
    // A class that names itself here may be on a game object once, so the first add below succeeds
    // and the second is refused.
    single.disallowMultiple = &single;
    AddScript(single);
    GameObject* box = MakeGameObject("Box", {ClassID::Transform});
    EngineString error;
    ASSERT_NE(AddComponent(*box, ClassID::MonoBehaviour, &single, &error), nullptr);
    EXPECT_EQ(AddComponent(*box, ClassID::MonoBehaviour, &single, &error), nullptr);
    EXPECT_STREQ(error.c_str(), "Can't add 'Single' to Box because a 'Single' is already added to the game object!");
}

TEST_F(ScriptComponentTest, RemovalRespectsScriptRequirements)
{
    FakeClass mover{"Mover", ""};
    mover.required = {&g_RigidbodyClass};
    AddScript(mover);
    GameObject* box = MakeGameObject("Box", {ClassID::Transform});
    ASSERT_NE(AddComponent(*box, ClassID::MonoBehaviour, &mover, nullptr), nullptr);
    // The Rigidbody was never added by hand: it came in as Mover's requirement.
    Component* body = box->FindComponentByClassID(ClassID::Rigidbody);
    EngineString error;
    // The second argument is the class that would take the component's place; -1 names none, so
    // the requirement would be broken.
    EXPECT_FALSE(CanRemoveComponent(*body, -1, &error));
    EXPECT_STREQ(error.c_str(), "Can't remove Rigidbody because Mover (Script) depends on it");
    // A replacement of the required type keeps the requirement satisfied.
    EXPECT_TRUE(CanRemoveComponent(*body, ClassID::Rigidbody, &error));
}

TEST_F(ScriptComponentTest, AddingByScriptName)
{
    FakeClass mover{"Mover", ""};
    AddScript(mover);
    GameObject* box = MakeGameObject("Box", {ClassID::Transform});
    EngineString error;
    Component* component = AddComponentByName(*box, "Mover", &error);
    ASSERT_NE(component, nullptr);
    EXPECT_STREQ(GetComponentDisplayName(*component).c_str(), "Mover (Script)");
}

TEST_F(ScriptComponentTest, ScriptThatDestroysItsComponentWhileBeingSetAnswersNull)
{
    FakeClass mover{"Mover", ""};
    AddScript(mover);
    GameObject* box = MakeGameObject("Box", {ClassID::Transform});
    // The new component now dies inside the set-script hook while AddComponent is still at work.
    // AddComponent must notice this and return null, not the pointer it held, and the Transform
    // must be all that is left.
    g_DestroyOnSetScript = true;
    EXPECT_EQ(AddComponent(*box, ClassID::MonoBehaviour, &mover, nullptr), nullptr);
    EXPECT_EQ(box->GetComponentCount(), 1);
}

namespace
{
std::vector<std::string> g_Logged;
bool CollectLog(LogSeverity severity, const char* format, va_list args)
{
    char buffer[512];
    std::vsnprintf(buffer, sizeof(buffer), format, args);
    std::string text(buffer);
    // Trailing line breaks are cut so that the expected texts can be written without them.
    while (!text.empty() && text.back() == '\n')
        text.pop_back();
    // Keeps entries of plain log severity alone; warnings and errors are not collected.
    if (severity == kLogSeverityLog)
        g_Logged.push_back(text);
    return true;
}
} // namespace

TEST_F(ScriptComponentTest, ScriptApiAddsByTypeAndLogsFailures)
{
    // Fresh derives from MonoBehaviour but has no script asset, while Unknown has no parent and so
    // does not lead to any component class.
    FakeClass fresh{"Fresh", "", &g_MonoBehaviourClass};
    FakeClass unknown{"Unknown", "Game"};
    GameObject* box = MakeGameObject("Box", {ClassID::Transform});
    g_Logged.clear();
    AddLogListener(&CollectLog);
    // A script class without a script asset gets one made first.
    Component* script = ScriptAddComponentWithType(*box, &fresh);
    ASSERT_NE(script, nullptr);
    EXPECT_NE(ScriptOf(&fresh), nullptr);
    // This add by type succeeds, and it is the reason the later add by name is refused as a
    // duplicate.
    EXPECT_NE(ScriptAddComponentWithType(*box, &g_RigidbodyClass), nullptr);
    EXPECT_EQ(ScriptAddComponentWithType(*box, nullptr), nullptr);
    EXPECT_EQ(ScriptAddComponentWithType(*box, &unknown), nullptr);
    EXPECT_EQ(ScriptAddComponentByName(*box, "Rigidbody"), nullptr);
    RemoveLogListener(&CollectLog);
    // Three of the calls return null but two entries are expected, so one of those failures leaves
    // no entry of this severity.
    EXPECT_EQ(g_Logged, (std::vector<std::string>{
                            "Can't add component because '' is not derived from Component.",
                            "Can't add component 'Rigidbody' to Box because such a component is already added to the game object!"}));
}
