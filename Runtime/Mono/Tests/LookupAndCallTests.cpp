/*
 * Tests how native code finds managed classes and methods, calls them and reads back their
 * results, against the running Mono runtime that LiveMonoRuntime hands out. The fixtures take
 * their manager from that runtime, so caches, assembly names and managed static fields carry over
 * between tests; counters are therefore compared with a reading taken first, and changed names are
 * put back. The call tests look a method up, hand the record to a ManagedCall, add arguments and
 * invoke it. A refusal shows as a null result, often with exact text in the log or on stdout.
 */
#include "Runtime/Mono/ManagedAssemblyCheck.h"
#include "Runtime/Mono/ManagedCall.h"
#include "Runtime/Mono/ManagedClassLookup.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/ScriptingHelpers.h"
#include "Runtime/Mono/Tests/MonoTestRuntime.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassIDs.h"
#include "Runtime/Objects/ClassRegistry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace
{
// The argument must be a non-null boxed 32-bit integer: unboxing yields a pointer into the object
// itself, and the read trusts its type. A refused or throwing call gives null and must not be
// passed here.
int UnboxInt(MonoObject* boxed)
{
    return *static_cast<int*>(MONO(mono_object_unbox)(boxed));
}

// With flags left at 0 the lookup finds static methods such as Noop as well as instance methods
// such as Increment, which the refusal tests rely on.
const ManagedMethod* FindCall(const char* className, const char* methodName, int flags = 0)
{
    return LiveMonoRuntime().manager->GetMethodCache().FindByName("GameScripts.dll", "GameCode", className, methodName,
                                                                   flags);
}
} // namespace

class ManagedLookup : public testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp keeps gtest from running the test body, so the tests use the
        // manager without checking it again.
        ASSERT_NE(LiveMonoRuntime().manager, nullptr);
        manager = LiveMonoRuntime().manager;
    }
    // Borrowed from the live runtime, so the fixture does not delete it.
    MonoManager* manager = nullptr;
};

// Compares the table of well-known classes with lookups made by other routes, such as Mono's own
// accessors for the string and enum classes, so a slot filled with the wrong class is noticed.
TEST_F(ManagedLookup, CommonClassesAreFilledAndOptionalOnesStayNullSilently)
{
    const CommonManagedClasses& common = manager->GetCommonClasses();
    EXPECT_EQ(common.Class(kCommon_MonoBehaviour), TestClass("MorvoEngine", "MonoBehaviour"));
    EXPECT_EQ(common.Class(kCommon_System_String), MONO(mono_get_string_class)());
    EXPECT_EQ(common.Class(kCommon_EnumBase), MONO(mono_get_enum_class)());
    EXPECT_NE(common.Class(kCommon_SingleArray), nullptr);
    EXPECT_NE(common.Method(kCommon_IEnumerator_MoveNext), nullptr);
    EXPECT_NE(common.Method(kCommon_Display_FireDisplaysUpdated), nullptr);
    // Two slots may share one class; both must be filled, as code can ask through either index.
    EXPECT_EQ(common.Class(kCommon_Event), common.Class(kCommon_Event_94));
    // Optional module classes are filled when the engine assembly has them, and stay null
    // silently when it leaves them out.
    EXPECT_EQ(common.Class(kCommon_RaycastHit), TestClass("MorvoEngine", "RaycastHit"));
    EXPECT_EQ(common.Class(kCommon_CachedFile), nullptr);
    EXPECT_EQ(common.slots[kCommon_Unused100], nullptr);
    // This is the "silently" part: an optional class that stays null must not add an entry to the
    // reload errors.
    EXPECT_TRUE(LiveMonoRuntime().reloadErrors.empty());
}

TEST_F(ManagedLookup, ClassCacheKeysAndRemembersMisses)
{
    ManagedClassCache& cache = manager->GetClassCache();
    // The cache is shared with other tests, so its provider count is compared with this reading
    // and not with zero.
    const int before = cache.ProviderCalls();
    EXPECT_EQ(cache.Find("x.dll", "NoSuchSpace", "NoSuchClass"), nullptr);
    EXPECT_EQ(cache.Find("x.dll", "NoSuchSpace", "NoSuchClass"), nullptr);
    // Two identical lookups cost one provider call: the first miss is stored, and the second Find
    // is answered from it. This needs a name that no earlier test has left in the cache.
    EXPECT_EQ(cache.ProviderCalls(), before + 1);
    // An empty namespace is stored under the bare name.
    EXPECT_EQ(cache.Find("GameScripts.dll", "", "Unnamespaced"), nullptr);
    EXPECT_EQ(cache.Find("GameScripts.dll", "GameCode", "Player"), TestClass("GameCode", "Player"));
    // A round trip from class to managed type object and back must end at the same MonoClass
    // pointer.
    EXPECT_EQ(ManagedClassFromType(ManagedTypeObject(TestClass("GameCode", "Player"))), TestClass("GameCode", "Player"));
}

TEST_F(ManagedLookup, MissingTypesAndMethodsAreReported)
{
    LogEntryCapture capture;
    // Mind the argument order: class, assembly, namespace here, and method, namespace, class,
    // assembly in the call below, whereas the cache's Find takes the assembly first.
    EXPECT_EQ(GetManagedClass("Nope", "GameScripts.dll", "GameCode"), nullptr);
    EXPECT_EQ(GetManagedMethod("Nope", "GameCode", "Player", "GameScripts.dll"), nullptr);
    // A fatal check, because the next lines index the messages and would read past the vector if
    // one were absent.
    ASSERT_EQ(capture.Messages().size(), 2u);
    EXPECT_EQ(capture.Messages()[0], "Unable to find type [GameScripts.dll]GameCode.Nope");
    EXPECT_EQ(capture.Messages()[1], "Unable to find method Nope in [GameScripts.dll]GameCode.Player");
}

// Walks the method cache through narrow and wide flags in turn, since an answer stored for one set
// of flags must not be given out for another.
TEST_F(ManagedLookup, MethodFlagsAndBaseClasses)
{
    MonoClass* counter = TestClass("GameCode", "Counter");
    ManagedMethodCache& methods = manager->GetMethodCache();
    EXPECT_NE(methods.Find(counter, "Increment", kMethodInstanceOnly), nullptr);
    EXPECT_EQ(methods.Find(counter, "Increment", kMethodStaticOnly), nullptr);
    // A miss under narrower flags does not hide the method from a later wider lookup.
    EXPECT_EQ(methods.Find(counter, "Get", kMethodStaticOnly), nullptr);
    EXPECT_NE(methods.Find(counter, "Get", kMethodInstanceOnly), nullptr);
    // Repeats the static lookup after the instance lookup has succeeded: the stored hit must not
    // leak into a search whose flags exclude it.
    EXPECT_EQ(methods.Find(counter, "Get", kMethodStaticOnly), nullptr);

    MonoClass* derived = TestClass("GameCode", "Derived");
    // The search without base classes comes first, so that its miss is already remembered when the
    // wider search below has to find the inherited method.
    EXPECT_EQ(methods.Find(derived, "OnlyInBase", kMethodNoBaseClasses), nullptr);
    const ManagedMethod* inherited = methods.Find(derived, "OnlyInBase", 0);
    ASSERT_NE(inherited, nullptr);
    // The record found through Derived names Base as the declaring class, so the lookup climbed
    // the hierarchy and did not invent a Derived method.
    EXPECT_EQ(MONO(mono_method_get_class)(inherited->method), TestClass("GameCode", "Base"));
    // Compares pointers, not contents: a repeated lookup must return the same record, so callers
    // can compare records by address.
    EXPECT_EQ(methods.Find(derived, "OnlyInBase", 0), inherited);
    EXPECT_EQ(methods.Find(derived, "OnlyInBase", kMethodNoBaseClasses), nullptr);

    std::vector<const ManagedMethod*> collected;
    // Collecting does not fold overrides together: Speak is declared in both Derived and Base, so
    // it must turn up twice.
    methods.CollectMethods(derived, collected, kMethodInstanceOnly | kMethodWithoutParameters);
    bool sawSpeakTwice = false;
    int speak = 0;
    for (const ManagedMethod* method : collected)
        speak += std::string(ManagedMethodName(method)) == "Speak";
    sawSpeakTwice = speak == 2;
    EXPECT_TRUE(sawSpeakTwice);

    MonoObject* instance = NewManagedObject(derived);
    const ManagedMethod* baseSpeak = methods.Find(TestClass("GameCode", "Base"), "Speak", 0);
    // Given the Base record and an instance whose real class is Derived, the result must be
    // Derived's own Speak. The variable may be called override because C++ gives that word a
    // special meaning only in certain declarations.
    const ManagedMethod* override = ManagedVirtualOverride(instance, baseSpeak);
    ASSERT_NE(override, nullptr);
    EXPECT_EQ(MONO(mono_method_get_class)(override->method), derived);
}

TEST_F(ManagedLookup, ClassIDOfManagedClasses)
{
    struct Case
    {
        const char* name;
        const char* nameSpace;
        const char* className;
        // The native class ID, or -1 when the managed class corresponds to no engine class.
        int expected;
    };
    // The two Camera rows differ only in namespace: GameCode.Camera is a script and gives
    // MonoBehaviour, while MorvoEngine.Camera gives Camera, so the name alone must not decide.
    // ScriptableObject and its subclass also map to MonoBehaviour.
    const Case cases[] = {
        {"script named like an engine class", "GameCode", "Camera", ClassID::MonoBehaviour},
        {"engine camera", "MorvoEngine", "Camera", ClassID::Camera},
        {"scriptable object", "MorvoEngine", "ScriptableObject", ClassID::MonoBehaviour},
        {"script", "GameCode", "Player", ClassID::MonoBehaviour},
        {"scriptable object subclass", "GameCode", "Settings", ClassID::MonoBehaviour},
        {"core string", "System", "String", -1},
        {"plain class", "GameCode", "Unrelated", -1},
    };
    for (const Case& test : cases)
        EXPECT_EQ(ClassIDOfManagedClass(TestClass(test.nameSpace, test.className)), test.expected) << test.name;
}

// The two directions are not mirror images. From ID to class, an ID without a managed class of its
// own falls back to an ancestor's, as Pipeline gives Component; from class to ID, only the listed
// class itself matches.
TEST_F(ManagedLookup, ClassIDTablesUseExactNamesOneWayAndAncestorsTheOther)
{
    EXPECT_EQ(manager->ClassForClassID(ClassID::Camera), TestClass("MorvoEngine", "Camera"));
    EXPECT_EQ(manager->ClassForClassID(ClassID::Pipeline), TestClass("MorvoEngine", "Component"));
    EXPECT_EQ(manager->ClassIDForManagedClass(TestClass("MorvoEngine", "Camera")), ClassID::Camera);
    // ClassIDOfManagedClass answers MonoBehaviour for this same class; the table lookup does not
    // look at base classes and gives -1.
    EXPECT_EQ(manager->ClassIDForManagedClass(TestClass("GameCode", "Camera")), -1);
    // An ID far outside the registered range must give null instead of indexing past the table.
    EXPECT_EQ(manager->ClassForClassID(100000), nullptr);
}

TEST_F(ManagedLookup, ClassesByAssemblyName)
{
    EXPECT_EQ(manager->GetMonoClass("Player", "GameCode", "GameScripts.dll"), TestClass("GameCode", "Player"));
    // Not among the manager's names, but loaded under the name without ".dll".
    MonoManager& names = *manager;
    // The names belong to the shared manager, so they are saved here and restored below. The
    // checks in between are EXPECT, not ASSERT, so a failure cannot return early and leave the
    // short list to later tests.
    std::vector<EngineString> saved = names.GetAssemblyNames();
    names.SetAssemblyNames({EngineString("MorvoEngine.dll"), EngineString()});
    EXPECT_EQ(names.GetMonoClass("Helper", "GameLibrary", "GameLibrary.dll"), TestClass("GameLibrary", "Helper"));
    // The class exists, but not in the assembly asked for. The search must not fall back to other
    // loaded assemblies.
    EXPECT_EQ(names.GetMonoClass("Helper", "GameLibrary", "Elsewhere.dll"), nullptr);
    names.SetAssemblyNames(saved);
    // Index and image must lead back to each other. This stands after the restore, because the
    // temporary list ended at index 1.
    EXPECT_EQ(manager->GetAssemblyIndex(manager->GetAssemblyImage(2)), 2);
    EXPECT_EQ(manager->GetEngineClass("Transform"), TestClass("MorvoEngine", "Transform"));
    LogEntryCapture capture;
    // The second argument turns the report off; the same lookup without it, two lines down, must
    // log the warning.
    EXPECT_EQ(manager->GetEngineClass("NotThere", true), nullptr);
    EXPECT_TRUE(capture.Messages().empty());
    EXPECT_EQ(manager->GetEngineClass("NotThere"), nullptr);
    EXPECT_TRUE(capture.Contains("Mono Class NotThere couldn't be found! This might lead to random crashes later on!"));
}

TEST_F(ManagedLookup, ProjectFolderReachesTheEngine)
{
    MonoClass* utility = TestClass("MorvoEngine", "StackTraceUtility");
    MonoClassField* field = MONO(mono_class_get_field_from_name)(utility, "ProjectFolder");
    MonoString* folder = nullptr;
    // Mono keeps static fields per domain, so the value is read through the class's vtable in the
    // current domain. The field holds a reference, hence the address of a MonoString pointer as
    // the destination.
    MONO(mono_field_static_get_value)(MONO(mono_class_vtable)(MONO(mono_domain_get)(), utility), field, &folder);
    // The managed side receives the data folder with a slash added at the end.
    EXPECT_EQ(EngineStringFromManaged(folder), (LiveMonoRuntime().dataFolder + "/").c_str());
}

// Adds nothing to the lookup fixture; it gives the call tests a suite name of their own with the
// same SetUp.
class ManagedCalls : public ManagedLookup
{
};

// Covers each way of passing an argument: plain values, a float with a bool, and a string.
// Arguments are added in parameter order.
TEST_F(ManagedCalls, ArgumentsOfEveryKindReachTheMethod)
{
    ManagedCall add(FindCall("Calls", "Add"));
    add.AddValueArgument(40);
    add.AddValueArgument(2);
    // Invoke is used directly here, so validity is asserted first; InvokeIfValid, used below,
    // combines both steps.
    ASSERT_TRUE(add.IsValid());
    EXPECT_EQ(UnboxInt(add.Invoke()), 42);

    ManagedCall scale(FindCall("Calls", "Scale"));
    scale.AddFloatArgument(1.5f);
    scale.AddBoolArgument(true);
    EXPECT_FLOAT_EQ(*static_cast<float*>(MONO(mono_object_unbox)(scale.InvokeIfValid())), 3.0f);

    ManagedCall echo("GameScripts.dll", "GameCode", "Calls", "Echo");
    // The bytes C3 A9 are one accented letter in UTF-8. Managed strings are UTF-16, so getting the
    // same bytes back proves the conversion in both directions.
    echo.AddStringArgument("h\xC3\xA9llo");
    EXPECT_EQ(EngineStringFromManaged(reinterpret_cast<MonoString*>(echo.InvokeIfValid())), "h\xC3\xA9llo");
}

TEST_F(ManagedCalls, InvalidCallsAreRefusedWithTheirMessages)
{
    LogEntryCapture capture;
    ManagedCall none;
    EXPECT_FALSE(none.IsValid());
    ManagedCall staticWithTarget(FindCall("Calls", "Noop"));
    staticWithTarget.SetTarget(NewManagedObject(TestClass("GameCode", "Counter")));
    // Noop returns a number that grows by one per run. If this reads 7, the next run must return
    // 8; had the refused call below run after all, it would return 9.
    const int before = InvokeStaticInt("GameCode", "Calls", "Noop");
    EXPECT_EQ(staticWithTarget.InvokeIfValid(), nullptr);
    ManagedCall instanceWithout(FindCall("Counter", "Increment"));
    EXPECT_EQ(instanceWithout.InvokeIfValid(), nullptr);
    EXPECT_EQ(InvokeStaticInt("GameCode", "Calls", "Noop"), before + 1);
    // One message for each refused call, in call order. The first comes from IsValid itself, so
    // merely asking is enough to log.
    ASSERT_EQ(capture.Messages().size(), 3u);
    EXPECT_EQ(capture.Messages()[0], "Failed to call function because it was null");
    EXPECT_EQ(capture.Messages()[1], "Failed to call static function Noop because an object was provided");
    EXPECT_EQ(capture.Messages()[2], "Failed to call instance function Increment because the no object was provided");
}

// The method's return value tells which argument arrived: 2 for a Derived object and -1 for null.
// An object of an unrelated class must be stopped before the call, while null fits a reference
// parameter.
TEST_F(ManagedCalls, ObjectArgumentsMustFitTheParameterClass)
{
    ManagedCall unrelated(FindCall("Calls", "TakeBase"));
    unrelated.AddObjectArgument(NewManagedObject(TestClass("GameCode", "Unrelated")));
    EXPECT_FALSE(unrelated.IsValid());
    ManagedCall derived(FindCall("Calls", "TakeBase"));
    derived.AddObjectArgument(NewManagedObject(TestClass("GameCode", "Derived")));
    EXPECT_EQ(UnboxInt(derived.InvokeIfValid()), 2);
    ManagedCall null(FindCall("Calls", "TakeBase"));
    null.AddObjectArgument(nullptr);
    EXPECT_EQ(UnboxInt(null.InvokeIfValid()), -1);
}

TEST_F(ManagedCalls, ExtraMessageArgumentsAreDropped)
{
    ManagedCall noop(FindCall("Calls", "Noop"));
    noop.AddValueArgument(5);
    EXPECT_FALSE(noop.IsValid());
    // Noop takes no parameters, so the one value added makes the call invalid. Fitting cuts the
    // list from one argument to zero, and the call then goes through.
    noop.FitArgumentsToMethod();
    EXPECT_EQ(noop.GetArgumentCount(), 0);
    EXPECT_NE(noop.InvokeIfValid(), nullptr);
}

// Each block has its own capture, so the single logged message of the first cannot be counted in
// the second.
TEST_F(ManagedCalls, ExceptionsAreKeptLoggedOnceAndGiveNull)
{
    {
        LogEntryCapture capture;
        ManagedCall throws(FindCall("Calls", "Throws"));
        EXPECT_EQ(throws.Invoke(), nullptr);
        EXPECT_NE(throws.GetException(), nullptr);
        EXPECT_EQ(capture.Messages().size(), 1u);
    }
    {
        LogEntryCapture capture;
        ManagedCall quiet(FindCall("Calls", "Throws"));
        quiet.SetLogExceptions(false);
        EXPECT_EQ(quiet.Invoke(), nullptr);
        // Switching logging off must not lose the exception: the caller can still fetch it from
        // the call object.
        EXPECT_NE(quiet.GetException(), nullptr);
        EXPECT_TRUE(capture.Messages().empty());
    }
    ManagedCall returnsFalse(FindCall("Calls", "ReturnFalse"));
    EXPECT_FALSE(returnsFalse.InvokeAndReturnBool());
    ManagedCall returnsTrue(FindCall("Calls", "ReturnTrue"));
    EXPECT_TRUE(returnsTrue.InvokeAndReturnBool());
    ManagedCall throwsBool(FindCall("Calls", "Throws"));
    throwsBool.SetLogExceptions(false);
    // A throwing call has no result to unbox, so the bool form must turn it into false.
    EXPECT_FALSE(throwsBool.InvokeAndReturnBool());
}

TEST_F(ManagedCalls, StaticCallsByName)
{
    LogEntryCapture capture;
    EXPECT_EQ(CallStaticMethodByName("NoSuchClass", "Run", nullptr), nullptr);
    ASSERT_EQ(capture.Messages().size(), 1u);
    EXPECT_EQ(capture.Messages()[0], "Couldn't call method Run because the class NoSuchClass or method couldn't be found.");
    EXPECT_NE(CallStaticMethodByName("SendMouseEvents", "FireNothing", nullptr), reinterpret_cast<MonoObject*>(1));
    // Init leaves its trace in a managed static field, which keeps its value between tests, so the
    // check is for one more than before.
    const int before = ReadStaticInt("MorvoEngine", "ClassLibraryInitializer", "InitCount");
    CallStaticMethodByName("ClassLibraryInitializer", "Init", nullptr);
    EXPECT_EQ(ReadStaticInt("MorvoEngine", "ClassLibraryInitializer", "InitCount"), before + 1);
}

TEST_F(ManagedCalls, CallsFromUnattachedThreadsAreRefused)
{
    MonoMethod* noop = TestMethod("GameCode", "Calls", "Noop");
    // Starts as a non-null marker, so the null seen at the end must have been written by the
    // thread.
    MonoObject* result = reinterpret_cast<MonoObject*>(1);
    std::thread stranger([&] {
        MonoObject* exception = nullptr;
        result = InvokeManagedMethod(noop, nullptr, nullptr, &exception);
    });
    // The join must come before the read of result: it makes the thread's write visible and keeps
    // the captured locals alive while the thread runs.
    stranger.join();
    EXPECT_EQ(result, nullptr);
}

TEST_F(ManagedLookup, SecondReloadIsReportedDropsWrappersAndStillLoads)
{
    Object* transform = ProduceObject(ClassID::Transform, 0, kMemBaseObject, kCreateObjectDefault);
    // A live MonoBehaviour is what the reload complains about in the FindAllDerivedObjects message
    // checked below.
    Object* behaviour = ProduceObject(ClassID::MonoBehaviour, 0, kMemBaseObject, kCreateObjectDefault);
    MonoObject* wrapper = WrapperForObject(transform);
    ASSERT_NE(wrapper, nullptr);
    LogEntryCapture capture;
    testing::internal::CaptureStdout();
    const int result = manager->ReloadAssembly();
    const std::string output = testing::internal::GetCapturedStdout();
    // Both complaints are reports, not failures: the reload still runs to its end and returns 0.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(transform->GetManagedWrapper(), nullptr);
    // The link is cut on both sides. The transform forgets its wrapper, and the old wrapper, which
    // managed code might still hold, no longer leads to the native object.
    EXPECT_EQ(ManagedObjectToNativePointer(wrapper), nullptr);
    EXPECT_TRUE(capture.Contains("Reload Assembly may not be called multiple times in the player"));
    EXPECT_TRUE(capture.Contains("Object::FindAllDerivedObjects (ClassID(MonoBehaviour), NULL) != 0"));
    EXPECT_NE(output.find("Begin MonoManager ReloadAssembly"), std::string::npos);
    EXPECT_NE(output.find("- Completed reload, in "), std::string::npos);
    // After the reload a new wrapper can be made for the same native object, and the class tables
    // are filled again.
    EXPECT_NE(WrapperForObject(transform), nullptr);
    EXPECT_EQ(manager->ClassForClassID(ClassID::Camera), TestClass("MorvoEngine", "Camera"));
    // Both objects are removed so that later tests do not find a live MonoBehaviour left over from
    // this one.
    DeleteObject(transform);
    DeleteObject(behaviour);
}

TEST_F(ManagedLookup, UnreadableAssemblyFilesGiveNullQuietly)
{
    testing::internal::CaptureStdout();
    EXPECT_EQ(LoadAssemblyFromFile("Managed/DoesNotExist.dll"), nullptr);
    // The text begins with "no" and not with the "MZ" of a DOS header, so the check stops at its
    // first step.
    FILE* file = std::fopen("Managed/Garbage.dll", "wb");
    std::fputs("not an assembly", file);
    std::fclose(file);
    EXPECT_EQ(LoadAssemblyFromFile("Managed/Garbage.dll"), nullptr);
    const std::string output = testing::internal::GetCapturedStdout();
    // The whole output is compared, so the file that does not exist must have printed nothing, and
    // the unreadable one exactly these two lines.
    EXPECT_EQ(output, "The assembly Managed/Garbage.dll is damaged and is not loaded: it has no DOS header\n"
                      "Failed loading assembly Managed/Garbage.dll\n");
}

// A type name past the string heap ends the process inside the runtime when the runtime reads it.
TEST_F(ManagedLookup, ADamagedAssemblyIsRefusedWithTheReasonBeforeTheRuntimeReadsIt)
{
    std::ifstream in("Managed/GameLibrary.dll", std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ManagedAssembly::Layout layout;
    std::string problem;
    // Fatal, because the edits below take their offsets from this layout.
    ASSERT_TRUE(ManagedAssembly::ReadLayout(bytes.data(), bytes.size(), layout, problem)) << problem;
    // Column 1 of TypeDef is the type name. Row 1 is the pseudo-class that holds global members,
    // so row 2 is the first ordinary type.
    const std::size_t name = layout.CellOffset(ManagedAssembly::kTypeDef, 2, 1);
    const std::uint32_t past = layout.strings.size + 0x10;
    // Copies as many low bytes as the column is wide, which is 2 or 4 depending on the heap's
    // size. A heap of 0x500 bytes gives 0x510, stored as 10 05 in a two-byte column.
    std::memcpy(bytes.data() + name, &past, layout.tables[ManagedAssembly::kTypeDef].columnSize[1]);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before it is loaded.
    std::ofstream("Managed/DamagedLibrary.dll", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));

    testing::internal::CaptureStdout();
    EXPECT_EQ(LoadAssemblyFromFile("Managed/DamagedLibrary.dll"), nullptr);
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_NE(output.find("The assembly Managed/DamagedLibrary.dll is damaged and is not loaded: row 2 of its TypeDef "
                          "table names string"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("Failed loading assembly Managed/DamagedLibrary.dll\n"), std::string::npos) << output;
}
