/*
 * Checks the engine's small scripting helpers: picking a source location from a stack trace,
 * narrowing 16-bit text, and inspecting or creating managed objects. The first two tests need no
 * managed runtime. The later ones first obtain the shared live runtime, then look up classes in
 * the test assemblies and pass real Mono objects to the helpers. Results are read back through
 * Mono's own field calls, so a helper is not checked against itself.
 */
#include "Runtime/Mono/ScriptingHelpers.h"
#include "Runtime/Mono/Tests/MonoTestRuntime.h"

#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

TEST(StackTraceLocation, PicksTheProjectFrame)
{
    char buffer[4096];
    // The working directory stands for the project folder: a row below builds an absolute path
    // under it, which has to win over a later relative entry.
    const std::string cwd = getcwd(buffer, sizeof(buffer));
    struct Case
    {
        const char* name;
        std::string trace;
        bool found;
        std::string file;
        int line;
    };
    const Case cases[] = {
        {"relative first entry", "Game.Update () (at Assets/Game.cs:12)\n", true, "Assets/Game.cs", 12},
        {"absolute outside, then relative",
         "Lib.Run () (at /opt/lib/Lib.cs:3)\nGame.Update () (at Assets/A.cs:7)\n", true, "Assets/A.cs", 7},
        {"absolute inside the project", "G.U () (at " + cwd + "/Assets/B.cs:9)\nH.V () (at Assets/C.cs:1)\n", true,
         cwd + "/Assets/B.cs", 9},
        {"only absolute outside", "L.R () (at /opt/x.cs:4)\nM.S () (at /opt/y.cs:5)\n", true, "/opt/x.cs", 4},
        {"backslashes", "G.U () (at Assets\\Sub\\D.cs:21)\n", true, "Assets/Sub/D.cs", 21},
        {"no entry", "Game.Update () [0x00000] in <abc>:0\n", false, "unchanged", 99},
    };
    for (const Case& test : cases)
    {
        // Both outputs start with marker values. The last row expects 99 and "unchanged" back, so
        // a trace without an entry must leave the caller's variables alone.
        int line = 99;
        EngineString file("unchanged");
        EXPECT_EQ(PickStackTraceLocation(test.trace.c_str(), line, file), test.found) << test.name;
        EXPECT_EQ(file, test.file.c_str()) << test.name;
        EXPECT_EQ(line, test.line) << test.name;
    }
}

TEST(ASCII16, CopyStopsAtTheFirstWideUnit)
{
    const std::uint16_t units[] = {'a', 'b', 0xE9, 'c'};
    // The dots show how far the copy got. 0xE9 is 233, above the ASCII limit of 127, so 'a' and
    // 'b' are written, the copy stops at index 2 and "ab.." remains.
    char destination[5] = "....";
    EXPECT_FALSE(CopyASCII16(destination, units, 4));
    EXPECT_EQ(std::string(destination), "ab..");
    EXPECT_FALSE(IsASCII16(units, 4));
    EXPECT_TRUE(IsASCII16(units, 2));
    EXPECT_TRUE(CopyASCII16(destination, units, 2));
    EXPECT_TRUE(IsPublicField(0x16));
    EXPECT_FALSE(IsPublicField(0x01));
}

TEST(ScriptingHelpers, BoxedBoolsListsAndEnumMessages)
{
    // A fatal assertion leaves the test here if the runtime did not start, before any call goes
    // through its function table.
    ASSERT_NE(LiveMonoRuntime().manager, nullptr);
    std::uint8_t yes = 1;
    std::uint8_t no = 0;
    MonoDomain* domain = MONO(mono_domain_get)();
    EXPECT_TRUE(IsBoxedTrue(MONO(mono_value_box)(domain, MONO(mono_get_boolean_class)(), &yes)));
    EXPECT_FALSE(IsBoxedTrue(MONO(mono_value_box)(domain, MONO(mono_get_boolean_class)(), &no)));
    EXPECT_FALSE(IsBoxedTrue(nullptr));
    EXPECT_FALSE(IsGenericList(TestClass("GameCode", "Counter")));
    EXPECT_EQ(GenericListItemsField(TestClass("GameCode", "Counter")), nullptr);
    MonoClassField* value = MONO(mono_class_get_field_from_name)(TestClass("GameCode", "Counter"), "Value");
    // The message gives the field's type with its namespace, but the declaring class by its short
    // name.
    EXPECT_EQ(UnsupportedEnumTypeMessage(value), "Unsupported enum type 'System.Int32' used for field 'Value' in class 'Counter'");
    EXPECT_EQ(FieldClass(value), MONO(mono_get_int32_class)());
    EXPECT_EQ(ManagedTypeObject(nullptr), nullptr);
    EXPECT_TRUE(ClassHasAttribute(TestClass("MorvoEngine", "SerializeField"),
                                  TestClass("System", "AttributeUsageAttribute")));
}

namespace
{
// Looks the field up on the object's own class, so it serves any class with an int field called
// Made. The -1 stays only if nothing was read into it.
int MadeOf(MonoObject* constructed)
{
    MonoClassField* made = MONO(mono_class_get_field_from_name)(MONO(mono_object_get_class)(constructed), "Made");
    int value = -1;
    MONO(mono_field_get_value)(constructed, made, &value);
    return value;
}
} // namespace

TEST(ScriptingHelpers, DefaultConstructorsAndFieldObjects)
{
    ASSERT_NE(LiveMonoRuntime().manager, nullptr);
    MonoDomain* domain = MONO(mono_domain_get)();
    // mono_object_new allocates zeroed memory and runs no constructor, so a Made of 5 can only
    // come from the helper's call.
    MonoObject* constructed = MONO(mono_object_new)(domain, TestClass("GameCode", "Constructed"));
    MonoObject* exception = nullptr;
    CallDefaultConstructor(constructed, &exception);
    EXPECT_EQ(exception, nullptr);
    EXPECT_EQ(MadeOf(constructed), 5);

    MonoObject* throwing = MONO(mono_object_new)(domain, TestClass("GameCode", "ThrowingConstructor"));
    CallDefaultConstructor(throwing, &exception);
    EXPECT_NE(exception, nullptr);

    MonoClass* holderClass = TestClass("GameCode", "Holder");
    MonoObject* holder = MONO(mono_object_new)(domain, holderClass);
    MonoClassField* inner = MONO(mono_class_get_field_from_name)(holderClass, "Inner");
    // The third argument says whether the pointer is an object or raw field data, the fourth
    // whether a new object is written into the field. Without storing, the field stays null, so
    // the next call must create a different object.
    MonoObject* notStored = GetOrCreateFieldObject(inner, holder, true, false);
    ASSERT_NE(notStored, nullptr);
    EXPECT_EQ(MadeOf(notStored), 5);
    MonoObject* stored = GetOrCreateFieldObject(inner, holder, true, true);
    EXPECT_NE(stored, notStored);
    // A full collection between storing and reading back checks that the field still leads to the
    // same object.
    MONO(mono_gc_collect)(MONO(mono_gc_max_generation)());
    EXPECT_EQ(GetOrCreateFieldObject(inner, holder, true, true), stored);
    EXPECT_EQ(GetOrCreateFieldObject(inner, nullptr, true, true), nullptr);

    // A value type's raw data: field offsets still count the object header.
    MonoClass* pairClass = TestClass("GameCode", "Pair");
    MonoObject* boxedPair = MONO(mono_object_new)(domain, pairClass);
    // Unboxing gives the address just past the object header. With the two-pointer header of a
    // 64-bit build, a field at offset 16 lies at raw + 0, so the helper has to take the header
    // size off.
    void* raw = MONO(mono_object_unbox)(boxedPair);
    MonoClassField* value = MONO(mono_class_get_field_from_name)(pairClass, "Value");
    MonoObject* fromRaw = GetOrCreateFieldObject(value, raw, false, true);
    ASSERT_NE(fromRaw, nullptr);
    MonoObject* read = nullptr;
    // Reading through the boxed object proves that the raw write landed in the field's real slot.
    MONO(mono_field_get_value)(boxedPair, value, &read);
    EXPECT_EQ(read, fromRaw);

    MonoClassField* numbers = MONO(mono_class_get_field_from_name)(holderClass, "Numbers");
    // The list class is taken from the field's type because that gives the closed generic type,
    // with its element type filled in.
    MonoClass* listClass = FieldClass(numbers);
    EXPECT_TRUE(IsGenericList(listClass));
    MonoClassField* items = GenericListItemsField(listClass);
    ASSERT_NE(items, nullptr);
    EXPECT_STREQ(MONO(mono_field_get_name)(items), "_items");
}
