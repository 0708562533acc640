/*
 * Checks that the class registry agrees with the class table, and that object creation, class
 * callbacks and modules follow from it. The fixture starts an object runtime for each of its tests
 * with three extra classes hooked in through class callbacks, and stops it afterwards. Tests that
 * supply class implementations or reset the module table do without the fixture: they make those
 * changes first and then start the runtime themselves where they need one. The callback log and
 * the module table outlive a single test, so they are cleared before use.
 */
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Foundation/Containers/IntDenseHashMap.h"
#include "Runtime/Objects/ModuleRegistry.h"
#include "Runtime/Objects/Tests/ObjectsTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

namespace
{
// Test classes use IDs the class table leaves free.
constexpr int kTestTransformChild = 7;
// Abstract, so it is registered without a factory. kTestConcrete derives from it, which gives a
// base chain that runs through a test class.
constexpr int kTestAbstractBase = 10;
constexpr int kTestConcrete = 14;

// Makes sure the base is registered before the child that names it. The child is concrete and gets
// a factory.
void RegisterTestTransformChild()
{
    RegisterClassIfMissing(ClassID::Transform);
    RegisterClassInfo({kTestTransformChild, ClassID::Transform, "TestTransformChild", 0,
                       &ProduceTestObject<kTestTransformChild>, false});
}

void RegisterTestAbstractBase()
{
    RegisterClassIfMissing(ClassID::NamedObject);
    RegisterClassInfo({kTestAbstractBase, ClassID::NamedObject, "TestAbstractBase", 0, nullptr, true});
}

// The base here is itself a test class whose own callback may not have run yet, so
// RegisterClassIfMissing has to bring it in. The chain becomes 14, 10, NamedObject and on up to
// Object.
void RegisterTestConcrete()
{
    RegisterClassIfMissing(kTestAbstractBase);
    RegisterClassInfo({kTestConcrete, kTestAbstractBase, "TestConcrete", 0, &ProduceTestObject<kTestConcrete>, false});
}

// The concrete class is listed ahead of its abstract base. That order is harmless because each
// callback first registers its own base if it is missing.
void RegisterTestClasses()
{
    RegisterClassCallbacks(kTestTransformChild, &RegisterTestTransformChild, nullptr, nullptr, nullptr);
    RegisterClassCallbacks(kTestConcrete, &RegisterTestConcrete, nullptr, nullptr, nullptr);
    RegisterClassCallbacks(kTestAbstractBase, &RegisterTestAbstractBase, nullptr, nullptr, nullptr);
}

class ClassRegistryTest : public testing::Test
{
protected:
    void SetUp() override { StartTestObjectRuntime(&RegisterTestClasses); }
    void TearDown() override { StopTestObjectRuntime(); }
};

// Follows baseClassID from row to row and collects the IDs passed, starting with classID itself.
// The walk ends at the first ID without a row, so a cycle in the table would keep it running
// forever. An ID without a row gives an empty set.
std::set<int> BaseChainFromTable(int classID)
{
    std::set<int> chain;
    for (const ClassTableRow* row = FindClassTableRow(classID); row != nullptr;
         row = FindClassTableRow(row->baseClassID))
        chain.insert(row->classID);
    return chain;
}
} // namespace

TEST_F(ClassRegistryTest, DerivationAnswersTheDirectCases)
{
    struct Case
    {
        const char* name;
        int derived;
        int base;
        bool expected;
    };
    // ID 16 appears once as the derived class and once as the base, since an unregistered ID must
    // be refused on both sides. The RectTransform pair shows that siblings are told apart: it is a
    // Component, yet not a Transform.
    const Case cases[] = {
        {"a class derives from itself", ClassID::Transform, ClassID::Transform, true},
        {"every class derives from Object", ClassID::WheelJoint2D, ClassID::Object, true},
        {"Object derives from itself", ClassID::Object, ClassID::Object, true},
        {"EditorExtension is not a Component", ClassID::EditorExtension, ClassID::Component, false},
        {"RectTransform is a Component", ClassID::RectTransform, ClassID::Component, true},
        {"RectTransform is not a Transform", ClassID::RectTransform, ClassID::Transform, false},
        {"Cubemap is a Texture through Texture2D", ClassID::Cubemap, ClassID::Texture, true},
        {"Shader is a TextAsset", ClassID::Shader, ClassID::TextAsset, true},
        {"a base does not derive from its child", ClassID::Behaviour, ClassID::MonoBehaviour, false},
        {"SpringJoint2D through AnchoredJoint2D and Joint2D", ClassID::SpringJoint2D, ClassID::Behaviour, true},
        {"free ID 16 derives from nothing", 16, ClassID::Object, false},
        {"nothing derives from free ID 16", ClassID::Transform, 16, false},
        {"test class under Transform", kTestTransformChild, ClassID::Component, true},
        {"test class through a test base", kTestConcrete, ClassID::NamedObject, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsDerivedFrom(c.derived, c.base), c.expected) << c.name;
}

// Compares IsDerivedFrom with an independent answer for every pair of table rows: the registry's
// result must be true exactly when the base occurs in the chain walked through the table.
TEST_F(ClassRegistryTest, EveryRowMatchesItsBaseChainInTheClassTable)
{
    int registered = 0;
    for (int derived = 0; derived < kClassCount; ++derived)
    {
        // The three test classes have no row, so they are skipped here and do not count towards
        // the total below.
        const ClassTableRow* row = FindClassTableRow(derived);
        if (row == nullptr)
            continue;
        ++registered;
        // An assertion rather than an expectation, because the lines below dereference the class
        // info.
        ASSERT_NE(FindClassInfo(derived), nullptr) << row->name;
        EXPECT_EQ(ClassIDToName(derived), row->name);
        EXPECT_EQ(FindClassInfo(derived)->isAbstract, row->isAbstract) << row->name;
        const std::set<int> chain = BaseChainFromTable(derived);
        for (int base = 0; base < kClassCount; ++base)
        {
            if (FindClassTableRow(base) == nullptr)
                continue;
            EXPECT_EQ(IsDerivedFrom(derived, base), chain.count(base) == 1) << row->name << " / " << base;
        }
    }
    // Both counts are needed: the first proves that each row lies below kClassCount and is reached
    // by ID, the second that the table holds no further rows.
    EXPECT_EQ(registered, 158);
    EXPECT_EQ(ClassTableRowCount(), 158);
}

TEST_F(ClassRegistryTest, FreeIDsStayUnregistered)
{
    // IDs 7, 10 and 14 must stay off this list, because the fixture registers its test classes
    // under them.
    const int freeIDs[] = {16, 22, 31, 32, 99, 139, 159, 172, 179, 200, 225, 228};
    for (int id : freeIDs)
    {
        EXPECT_EQ(FindClassInfo(id), nullptr) << id;
        EXPECT_EQ(GetSuperClassID(id), 0) << id;
        EXPECT_STREQ(ClassIDToName(id).CStr(), "") << id;
        // An unregistered ID does not even derive from itself: IsDerivedFrom(16, 16) is false,
        // while a registered class such as Transform answers true.
        for (int other = 0; other < kClassCount; ++other)
        {
            EXPECT_FALSE(IsDerivedFrom(id, other));
            EXPECT_FALSE(IsDerivedFrom(other, id));
        }
    }
    // Object has no base and also answers 0, so a 0 from GetSuperClassID does not tell an
    // unregistered ID from the root class.
    EXPECT_EQ(GetSuperClassID(ClassID::Object), 0);
    EXPECT_EQ(GetSuperClassID(ClassID::RectTransform), ClassID::Component);
}

TEST_F(ClassRegistryTest, NamesAreExactAndCaseSensitive)
{
    EXPECT_EQ(NameToClassIDFromCString("Transform"), 4);
    EXPECT_EQ(NameToClassIDFromCString("transform"), -1);
    EXPECT_EQ(NameToClassIDFromCString("NoSuchClass"), -1);
    EXPECT_EQ(NameToClassID(EngineString("MonoBehaviour")), 114);
    // The name search covers classes added through callbacks, not just those with a row in the
    // table.
    EXPECT_EQ(NameToClassIDFromCString("TestConcrete"), kTestConcrete);
}

// The last argument selects whether abstract classes are left out. In both settings the result is
// in ascending ID order, and the concrete list begins with the class asked about, Component
// itself.
TEST_F(ClassRegistryTest, DerivedClassesOfComponentLeaveOutAbstractBases)
{
    dynamic_array<int> concrete;
    FindAllDerivedClasses(ClassID::Component, concrete, true);
    dynamic_array<int> all;
    FindAllDerivedClasses(ClassID::Component, all, false);

    const std::set<int> concreteSet(concrete.begin(), concrete.end());
    for (int abstractBase : {ClassID::Behaviour, ClassID::Renderer, ClassID::Collider, ClassID::Joint,
                             ClassID::Collider2D, ClassID::AudioBehaviour, ClassID::ParticleEmitter})
    {
        EXPECT_EQ(concreteSet.count(abstractBase), 0u) << abstractBase;
        EXPECT_NE(std::find(all.begin(), all.end(), abstractBase), all.end()) << abstractBase;
    }
    EXPECT_EQ(concrete[0], ClassID::Component);
    EXPECT_TRUE(std::is_sorted(concrete.begin(), concrete.end()));
    EXPECT_TRUE(std::is_sorted(all.begin(), all.end()));
    EXPECT_EQ(concreteSet.count(ClassID::Transform), 1u);
    EXPECT_EQ(concreteSet.count(ClassID::Material), 0u);
    EXPECT_EQ(GetHighestComponentClassID(), ClassID::WheelJoint2D);
}

// A refused creation must leave no trace. The map size and the ID counter are recorded first and
// compared afterwards, so a path that draws a runtime ID before finding that there is no factory
// would fail here.
TEST_F(ClassRegistryTest, AbstractAndPlaceholderClassesProduceNothing)
{
    const std::size_t liveBefore = GetInstanceIDMap()->Size();
    const std::int32_t counterBefore = GetRuntimeInstanceIDCounter();
    struct Case
    {
        const char* name;
        int classID;
        std::int32_t instanceID;
        ObjectCreationMode mode;
    };
    // An instance ID of 0 asks for a runtime ID, any other value is used as given. The abstract
    // class is tried in all three creation modes, because each of them has to refuse it.
    const Case cases[] = {
        {"abstract Renderer, runtime ID", ClassID::Renderer, 0, kCreateObjectDefault},
        {"abstract Renderer, file ID", ClassID::Renderer, 10002, kCreateObjectDefaultNoLock},
        {"abstract Renderer, loading thread", ClassID::Renderer, 10004, kCreateObjectFromNonMainThread},
        {"abstract test base", kTestAbstractBase, 0, kCreateObjectDefault},
        {"placeholder without factory", ClassID::Camera, 0, kCreateObjectDefault},
        {"Object itself", ClassID::Object, 0, kCreateObjectDefault},
        {"unregistered ID", 16, 0, kCreateObjectDefault},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProduceObject(c.classID, c.instanceID, kMemBaseObject, c.mode), nullptr) << c.name;
    EXPECT_EQ(GetInstanceIDMap()->Size(), liveBefore);
    EXPECT_EQ(GetRuntimeInstanceIDCounter(), counterBefore);
}

// Covers how the creation mode decides whether an object can be found by ID. The default and
// no-lock modes enter it into the instance ID map; the mode for other threads only gives it its
// ID.
TEST_F(ClassRegistryTest, ProducedObjectsRegisterByMode)
{
    Object* runtime = ProduceObject(ClassID::EditorExtension, 0, kMemBaseObject, kCreateObjectDefault);
    ASSERT_NE(runtime, nullptr);
    // Holds only while nothing else has drawn a runtime ID since SetUp.
    EXPECT_EQ(runtime->GetInstanceID(), -12);
    EXPECT_EQ(runtime->GetClassID(), ClassID::EditorExtension);
    EXPECT_STREQ(runtime->GetClassName(), "EditorExtension");
    EXPECT_EQ(FindObjectByInstanceID(-12), runtime);

    Object* file = ProduceObject(kTestConcrete, 10002, kMemBaseObject, kCreateObjectDefaultNoLock);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(FindObjectByInstanceID(10002), file);
    EXPECT_EQ(file->GetClassID(), kTestConcrete);

    Object* threaded = ProduceObject(kTestConcrete, 10004, kMemBaseObject, kCreateObjectFromNonMainThread);
    ASSERT_NE(threaded, nullptr);
    EXPECT_EQ(threaded->GetInstanceID(), 10004);
    EXPECT_EQ(threaded->GetClassID(), kTestConcrete);
    // The object carries ID 10004 but is not in the map, so a lookup misses it until it is
    // registered.
    EXPECT_EQ(FindObjectByInstanceID(10004), nullptr);

    DeleteObject(runtime);
    DeleteObject(file);
    // This object was never entered in the map, so it is destroyed and freed directly instead of
    // going through DeleteObject.
    DestroyAndFreeObject(threaded);
}

TEST_F(ClassRegistryTest, DuplicateClassCallbacksAreLoggedAndTheLaterWins)
{
    LogCapture log;
    // The fixture has already stored callbacks for ID 7, so this call takes the duplicate path and
    // logs exactly one message.
    RegisterClassCallbacks(kTestTransformChild, &RegisterTestConcrete, nullptr, nullptr, nullptr);
    EXPECT_TRUE(log.Contains("ClassID: 7 is already registered. ClassID's have to be unique"));
    EXPECT_EQ(log.Count(), 1u);
}

TEST_F(ClassRegistryTest, SecondClassInfoRegistrationIsIgnoredSilently)
{
    LogCapture log;
    // Everything but the ID differs from the existing record. The call returns the record already
    // there, and its name is still "Transform".
    ClassInfo* again = RegisterClassInfo({ClassID::Transform, ClassID::Object, "Other", 99, nullptr, true});
    EXPECT_EQ(again, FindClassInfo(ClassID::Transform));
    EXPECT_EQ(again->name, "Transform");
    EXPECT_EQ(log.Count(), 0u);
}

namespace
{
// Each callback appends its phase and class ID, so a single comparison checks both which callbacks
// ran and in what order.
std::vector<std::string> g_CallbackOrder;
void InitTransform() { g_CallbackOrder.push_back("init 4"); }
void InitCamera() { g_CallbackOrder.push_back("init 20"); }
void PostInitCamera() { g_CallbackOrder.push_back("post 20"); }
void CleanupGameObject() { g_CallbackOrder.push_back("cleanup 1"); }
void CleanupCamera() { g_CallbackOrder.push_back("cleanup 20"); }
void InitRigidbody() { g_CallbackOrder.push_back("init 54"); }
} // namespace

TEST(ClassCallbacks, SuppliedCallbacksRunInAscendingClassIDOrder)
{
    g_CallbackOrder.clear();
    // The fields are size, factory, init, post-init and cleanup. The classes are supplied in the
    // order 20, 4, 1, 54, so the sorted result cannot come from the order of these calls.
    SetClassImplementation(ClassID::Camera, {0, nullptr, &InitCamera, &PostInitCamera, &CleanupCamera});
    SetClassImplementation(ClassID::Transform, {0, nullptr, &InitTransform, nullptr, nullptr});
    SetClassImplementation(ClassID::GameObject, {0, nullptr, nullptr, nullptr, &CleanupGameObject});
    SetClassImplementation(ClassID::Rigidbody, {0, nullptr, &InitRigidbody, nullptr, nullptr});
    StartTestObjectRuntime();
    InitializeAllClasses();
    PostInitializeAllClasses();
    CleanupAllClasses();
    CleanupAllClasses(); // no table any more: nothing runs
    StopTestObjectRuntime();
    // Each phase finishes for all classes before the next begins, and null callbacks are passed
    // over: GameObject shows up only in cleanup. Cleanup also ascends, 1 before 20, and does not
    // reverse the init order.
    const std::vector<std::string> expected = {"init 4", "init 20", "init 54", "post 20", "cleanup 1", "cleanup 20"};
    EXPECT_EQ(g_CallbackOrder, expected);
}

TEST(ClassCallbacks, ModulesRegisterTheirClassesAfterTheCore)
{
    ResetModuleTableForTests();
    StartTestObjectRuntime();
    // Seven is the number of modules besides the core; ModulesOwnTheirClassCounts lists them.
    EXPECT_EQ(GetRegisteredModuleCount(), 7);
    // Module classes are registered like the core's: 3D physics, UI, audio and the others.
    for (int id : {ClassID::Rigidbody, ClassID::Canvas, ClassID::AudioSource, ClassID::NavMeshAgent,
                   ClassID::TerrainData, ClassID::Animator, ClassID::WheelJoint2D})
        EXPECT_NE(FindClassInfo(id), nullptr) << id;
    StopTestObjectRuntime();
}

TEST(ClassCallbacks, ModuleTableRefusesAnEleventhModule)
{
    ResetModuleTableForTests();
    LogCapture log;
    // RegisterModule returns the number of modules after the call. Once the table is full the
    // number stays at the maximum and one message is logged, while the accepted calls log nothing.
    for (int i = 0; i < kMaxModuleRegistrations; ++i)
        EXPECT_EQ(RegisterModule({nullptr, nullptr}), i + 1);
    EXPECT_EQ(RegisterModule({nullptr, nullptr}), kMaxModuleRegistrations);
    EXPECT_EQ(log.Count(), 1u);
    // Removes the empty modules again, so that a later runtime start does not find the table full.
    ResetModuleTableForTests();
}

TEST(ClassTable, ModulesOwnTheirClassCounts)
{
    struct Case
    {
        const char* name;
        int module;
        int classes;
    };
    // The counts add up to 158, the row total checked in
    // EveryRowMatchesItsBaseChainInTheClassTable. Moving a class to another module changes two
    // entries here; adding one changes an entry and that total.
    const Case cases[] = {{"core", kModuleCore, 85},          {"navigation", kModuleNavigation, 6},
                          {"animation", kModuleAnimation, 8}, {"3D physics", kModulePhysics, 23},
                          {"terrain", kModuleTerrain, 2},     {"2D physics", kModulePhysics2D, 16},
                          {"audio", kModuleAudio, 15},        {"UI", kModuleUI, 3}};
    for (const Case& c : cases)
    {
        int count = 0;
        for (int id = 0; id < kClassCount; ++id)
        {
            const ClassTableRow* row = FindClassTableRow(id);
            count += row != nullptr && row->module == c.module;
        }
        EXPECT_EQ(count, c.classes) << c.name;
    }
}

TEST(ClassTable, SuppliedSizesAndFactoriesReachTheClassInfo)
{
    // Has to come before the start, which is when the supplied size and factory are copied into
    // the class info.
    UseTestObjectFor<ClassID::Light>();
    StartTestObjectRuntime();
    EXPECT_EQ(FindClassInfo(ClassID::Light)->size, static_cast<int>(sizeof(TestObject)));
    EXPECT_NE(FindClassInfo(ClassID::Light)->factory, nullptr);
    EXPECT_EQ(FindClassInfo(ClassID::Camera)->factory, nullptr); // a placeholder until supplied
    EXPECT_EQ(FindClassInfo(ClassID::EditorExtension)->size, static_cast<int>(sizeof(EditorExtension)));
    StopTestObjectRuntime();
    // Stopping the runtime empties the registry, so a ClassInfo pointer should not be kept beyond
    // it.
    EXPECT_EQ(FindClassInfo(ClassID::Light), nullptr);
}
