// Component searches by type and name, and messages by method name, over a small hierarchy:
//   Root [Marker, Listener "root"]
//     Branch [SpecialMarker]
//       Hidden (inactive) [Marker]
//         Deep [Marker]
//     Leaf [Listener "leaf"]
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/ScriptComponentQueries.h"
#include "Runtime/Mono/ScriptingHelpers.h"
#include "Runtime/Mono/Tests/ScriptFrameFixture.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <vector>

namespace
{
// Bound in SetUp as the internal call behind the managed GetComponentOf. The type goes on
// unchecked, so a null one reaches GameObjectGetComponentByType itself. The game object must still
// have its native object, since the pointer is dereferenced without a test.
MonoObject* NativeGetComponentOf(MonoObject* gameObject, MonoReflectionType* type)
{
    Object* object = ManagedObjectToNativePointer(gameObject);
    return GameObjectGetComponentByType(*static_cast<Morvo::GameObject*>(object), type);
}

class ScriptQueries : public ScriptFrameFixture
{
protected:
    void SetUp() override
    {
        ScriptFrameFixture::SetUp();
        // SetUp runs before each test, but an internal call stays registered for the whole
        // process, so one registration is enough.
        static bool registered = false;
        if (!registered)
        {
            MONO(mono_add_internal_call)("CoroutineTests.Native::GetComponentOf", reinterpret_cast<const void*>(&NativeGetComponentOf));
            registered = true;
        }
        // Branch is parented before Leaf, and the expected search and broadcast orders below
        // depend on that sibling order.
        root = NewGameObject("Root");
        branch = Child("Branch", *root);
        hidden = Child("Hidden", *branch);
        deep = Child("Deep", *hidden);
        leaf = Child("Leaf", *root);
        rootMarker = AddScript(*root, "Marker");
        rootListener = Listener(*root, "root");
        special = AddScript(*branch, "SpecialMarker");
        hiddenMarker = AddScript(*hidden, "Marker");
        deepMarker = AddScript(*deep, "Marker");
        leafListener = Listener(*leaf, "leaf");
        // Only Hidden itself is switched off. Deep counts as inactive through its parent, so
        // searches without inactive objects drop both.
        hidden->SetActive(false);
    }

    Morvo::GameObject* Child(const char* name, Morvo::GameObject& parent)
    {
        Morvo::GameObject* child = NewGameObject(name);
        TransformOf(*child)->SetParent(TransformOf(parent));
        return child;
    }
    static Transform* TransformOf(Morvo::GameObject& gameObject)
    {
        return static_cast<Transform*>(gameObject.GetTransformComponent());
    }
    // Adds a Listener script whose Tag is what it puts before its words in the trace, so the
    // expected strings can tell one listener from another.
    MonoBehaviour* Listener(Morvo::GameObject& gameObject, const char* tag)
    {
        MonoBehaviour* listener = AddScript(gameObject, "Listener");
        MonoObject* instance = listener->GetInstance();
        // For a field of reference type Mono takes the object itself as the value, not a pointer
        // to a variable holding it.
        MONO(mono_field_set_value)(instance, MONO(mono_class_get_field_from_name)(ScriptClass("Listener"), "Tag"),
                                   MONO(mono_string_new_wrapper)(tag));
        return listener;
    }
    static MonoReflectionType* Type(MonoClass* klass) { return ManagedTypeObject(klass); }
    static MonoReflectionType* EngineType(const char* name) { return Type(TestClass("MorvoEngine", name)); }
    // Unwraps a managed array into native pointers in the same order, so comparing the vectors
    // checks length, identity and order at once.
    static std::vector<Object*> Natives(MonoArray* array)
    {
        std::vector<Object*> objects;
        for (std::uint32_t index = 0; index < ManagedArrayLength(array); ++index)
            objects.push_back(ManagedObjectToNativePointer(ManagedArrayGetReference(array, index)));
        return objects;
    }

    // Filled by SetUp for each test, because gtest builds a new fixture object every time. Nothing
    // in this class deletes them.
    Morvo::GameObject* root = nullptr;
    Morvo::GameObject* branch = nullptr;
    Morvo::GameObject* hidden = nullptr;
    Morvo::GameObject* deep = nullptr;
    Morvo::GameObject* leaf = nullptr;
    MonoBehaviour* rootMarker = nullptr;
    MonoBehaviour* rootListener = nullptr;
    // SpecialMarker derives from Marker, so searches for Marker are expected to find this one too.
    MonoBehaviour* special = nullptr;
    MonoBehaviour* hiddenMarker = nullptr;
    MonoBehaviour* deepMarker = nullptr;
    MonoBehaviour* leafListener = nullptr;
};
} // namespace

TEST_F(ScriptQueries, GetComponentTakesDerivedEngineAndScriptClasses)
{
    struct Row
    {
        const char* name;
        Morvo::GameObject* gameObject;
        MonoReflectionType* type;
        // Compared by address. Root holds several components that fit Behaviour or Component, so
        // the row also fixes which comes first: the transform for Component, the Marker for
        // Behaviour.
        Object* expected;
    } rows[] = {
        {"engine base class finds a script", root, EngineType("Behaviour"), rootMarker},
        {"component finds the transform first", root, EngineType("Component"), TransformOf(*root)},
        {"transform", branch, EngineType("Transform"), TransformOf(*branch)},
        {"script base class finds a derived script", branch, Type(ScriptClass("Marker")), special},
        {"derived script class misses its base", root, Type(ScriptClass("SpecialMarker")), nullptr},
        {"inactive objects are searched", hidden, Type(ScriptClass("Marker")), hiddenMarker},
        {"no such component", leaf, Type(ScriptClass("Marker")), nullptr},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ManagedObjectToNativePointer(GameObjectGetComponentByType(*row.gameObject, row.type)), row.expected)
            << row.name;

    // Mono expects reference arguments as the object pointers themselves, which is why this array
    // can be passed as void** without another level of pointers.
    MonoObject* arguments[1] = {WrapperForObject(root)};
    MonoMethod* probe = TestMethod("CoroutineTests", "Native", "TryGetComponentOfNullType");
    MonoObject* exception = nullptr;
    MonoObject* text = MONO(mono_runtime_invoke)(probe, nullptr, reinterpret_cast<void**>(arguments), &exception);
    // The expected text is the exception's type name and its message joined by a bar, handed back
    // as the probe's ordinary return value.
    EXPECT_EQ("System.ArgumentException|Type cannot be null.",
              std::string(EngineStringFromManaged(reinterpret_cast<MonoString*>(text)).c_str()));
}

TEST_F(ScriptQueries, GetComponentsWalksChildrenDepthFirstAndParentsUpwards)
{
    MonoReflectionType* marker = Type(ScriptClass("Marker"));
    struct Row
    {
        const char* name;
        Morvo::GameObject* gameObject;
        // When false, only the object itself is searched and upwards has no effect: Branch with
        // upwards set yields just its own script, not Root's.
        bool recursive;
        // Applies to the starting object as well. Going up from Deep without inactive objects
        // skips Deep and Hidden and yields Branch's script, then Root's.
        bool includeInactive;
        bool upwards;
        std::vector<Object*> expected;
    } rows[] = {
        {"children skip inactive subtrees", root, true, false, false, {rootMarker, special}},
        {"children with inactive ones", root, true, true, false, {rootMarker, special, hiddenMarker, deepMarker}},
        {"parents from the object up", deep, true, true, true, {deepMarker, hiddenMarker, special, rootMarker}},
        {"parents of an inactive object", deep, true, false, true, {special, rootMarker}},
        {"the object alone ignores upwards", branch, false, true, true, {special}},
        {"an inactive object alone", hidden, false, true, false, {hiddenMarker}},
    };
    for (const Row& row : rows)
    {
        MonoArray* found = GetComponentsOfType(*row.gameObject, marker, false, row.recursive, row.includeInactive, row.upwards);
        EXPECT_EQ(Natives(found), row.expected) << row.name;
    }

    // Mono keeps one class per element type and rank, so the class pointers can be compared
    // directly.
    MonoClass* componentArray = MONO(mono_array_class_get)(TestClass("MorvoEngine", "Component"), 1);
    MonoClass* markerArray = MONO(mono_array_class_get)(ScriptClass("Marker"), 1);
    // The third argument picks the array's element class: false gives an array of Component, true
    // an array of the type searched for.
    MonoObject* untyped = reinterpret_cast<MonoObject*>(GetComponentsOfType(*root, marker, false, false, true, false));
    MonoObject* typed = reinterpret_cast<MonoObject*>(GetComponentsOfType(*root, marker, true, false, true, false));
    EXPECT_EQ(MONO(mono_object_get_class)(untyped), componentArray);
    EXPECT_EQ(MONO(mono_object_get_class)(typed), markerArray);

    // Engine classes: the transforms of the whole active subtree.
    MonoArray* transforms = GetComponentsOfType(*root, EngineType("Transform"), true, true, false, false);
    // Parents come before their children and siblings keep their order. Hidden and Deep are left
    // out because inactive objects were not asked for.
    EXPECT_EQ(Natives(transforms), (std::vector<Object*>{TransformOf(*root), TransformOf(*branch), TransformOf(*leaf)}));
}

TEST_F(ScriptQueries, GetComponentByNameTakesEngineClassesThenScriptClasses)
{
    ScriptFor("Marker");
    struct Row
    {
        const char* name;
        Morvo::GameObject* gameObject;
        // A script class can be given bare, as "Marker", or with its namespace, as
        // "CoroutineTests.Listener". An unknown or empty name is expected to find nothing.
        const char* componentName;
        Object* expected;
    } rows[] = {
        {"engine class", root, "Transform", TransformOf(*root)},
        {"engine base class", root, "Behaviour", rootMarker},
        {"script class finds a derived script", branch, "Marker", special},
        {"full script class name", leaf, "CoroutineTests.Listener", leafListener},
        {"unknown name", root, "Nothing", nullptr},
        {"empty name", root, "", nullptr},
    };
    for (const Row& row : rows)
        EXPECT_EQ(ManagedObjectToNativePointer(GetComponentByName(*row.gameObject, row.componentName)), row.expected)
            << row.name;
}

TEST_F(ScriptQueries, MessagesReachEveryScriptInOrderAndStopWhenTheReceiverIsDestroyed)
{
    MonoObject* word = reinterpret_cast<MonoObject*>(MONO(mono_string_new_wrapper)("hi"));
    Morvo::GameObject* pair = NewGameObject("Pair");
    // Scripts hear a message in the order they were added, so "one" must come before "two" in the
    // trace.
    Listener(*pair, "one");
    Listener(*pair, "two");
    EXPECT_TRUE(SendMessageToGameObject(*pair, "Hear", word));
    // TakeTrace also empties the trace, so each expectation sees only what was written since the
    // previous take.
    EXPECT_EQ("one hears hi;two hears hi;", TakeTrace());
    // The result tells whether some script took the message; a method name that no script has
    // gives false.
    EXPECT_FALSE(SendMessageToGameObject(*pair, "NoSuchMessage", word));

    Morvo::GameObject* doomed = NewGameObject("Doomed");
    AddScript(*doomed, "DestroysOnHear");
    Listener(*doomed, "after");
    // Taken before the send, because the game object is destroyed during it and the pointer must
    // not be used afterwards.
    const std::int32_t doomedID = doomed->GetInstanceID();
    EXPECT_TRUE(SendMessageToGameObject(*doomed, "Hear", word));
    // "after" is missing since delivery stops once the receiver is gone, yet the send still
    // returns true because the first script heard it.
    EXPECT_EQ("destroyer hears hi;", TakeTrace());
    EXPECT_EQ(FindObjectByInstanceID(doomedID), nullptr);

    // This listener stays in place for the broadcast below, whose trace must then lack "hidden"
    // even though the object lies under Root.
    Listener(*hidden, "hidden");
    EXPECT_FALSE(SendMessageToGameObject(*hidden, "Hear", word));
    EXPECT_EQ("", TakeTrace());

    EXPECT_TRUE(BroadcastMessageDown(*root, "Hear", word));
    EXPECT_EQ("root hears hi;leaf hears hi;", TakeTrace());
    // Goes from Leaf to its parent Root. Branch is a sibling, not an ancestor, and is not visited.
    EXPECT_TRUE(SendMessageUpwardsHelper(*leaf, "Hear", word));
    EXPECT_EQ("leaf hears hi;root hears hi;", TakeTrace());
    EXPECT_FALSE(SendMessageUpwardsHelper(*branch, "Ping", word));
}

TEST_F(ScriptQueries, AMessageToACoroutineMethodStartsACoroutine)
{
    int value = 3;
    // Boxing copies the number into a managed object, so the message does not depend on the local
    // variable.
    MonoObject* boxed = MONO(mono_value_box)(MONO(mono_domain_get)(), MONO(mono_get_int32_class)(), &value);
    EXPECT_TRUE(SendMessageToGameObject(*leaf, "HearLater", boxed));
    // The trace is complete before any frame has run, so the coroutine's first part runs inside
    // the send itself.
    EXPECT_EQ("leaf later 3;", TakeTrace());
    EXPECT_EQ(leafListener->GetCoroutineList().Empty(), false);
    // One frame is enough to finish the coroutine, after which the behaviour's list no longer
    // holds it.
    Frame();
    EXPECT_TRUE(leafListener->GetCoroutineList().Empty());
}
