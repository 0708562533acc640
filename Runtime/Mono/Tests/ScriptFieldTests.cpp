// Script fields through every transfer kind: the C# scripts of FieldScripts.dll fill themselves
// and describe their values as text, so a round trip is checked by comparing descriptions.
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/ScriptFieldCommands.h"
#include "Runtime/Mono/ScriptFieldWrappers.h"
#include "Runtime/Mono/ScriptMethodCache.h"
#include "Runtime/Mono/ScriptingHelpers.h"
#include "Runtime/Mono/Tests/MonoTestRuntime.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Serialization/RemapPPtrTransfer.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Looks the name up in the one managed namespace the scripts of these tests live in; SetUp treats
// a null result as a failure for FieldMatrix.
MonoClass* FieldClass(const char* name)
{
    return TestClass("FieldTests", name);
}

// Looks the method up on the object's runtime class with a parameter count of -1, which matches
// any number of parameters, so overloaded names would be ambiguous. A managed exception fails the
// test without stopping it, and the result is then not meaningful.
MonoObject* Invoke(MonoObject* target, const char* method, void** arguments = nullptr)
{
    MonoMethod* found = MONO(mono_class_get_method_from_name)(MONO(mono_object_get_class)(target), method, -1);
    MonoObject* exception = nullptr;
    MonoObject* result = MONO(mono_runtime_invoke)(found, target, arguments, &exception);
    EXPECT_EQ(exception, nullptr) << method;
    return result;
}

// Relies on the script class having its own Describe method. The text is copied into a std::string
// before the temporary engine string is destroyed.
std::string Describe(MonoObject* target)
{
    return EngineStringFromManaged(reinterpret_cast<MonoString*>(Invoke(target, "Describe"))).c_str();
}

// For reference fields only: Mono copies the raw field into the pointer, so a value type would be
// written over it byte by byte. A null field gives null.
MonoObject* GetField(MonoObject* target, const char* name)
{
    MonoClassField* field = MONO(mono_class_get_field_from_name)(MONO(mono_object_get_class)(target), name);
    MonoObject* value = nullptr;
    MONO(mono_field_get_value)(target, field, &value);
    return value;
}

// Mono takes a value type by the address of the value, hence &value; a reference is passed as the
// object itself, as the texture fields in the tests below show.
void SetIntField(MonoObject* target, const char* name, int value)
{
    MonoClassField* field = MONO(mono_class_get_field_from_name)(MONO(mono_object_get_class)(target), name);
    MONO(mono_field_set_value)(target, field, &value);
}

// The field must be four bytes wide, because Mono copies the field's own size into the local.
int GetIntField(MonoObject* target, const char* name)
{
    MonoClassField* field = MONO(mono_class_get_field_from_name)(MONO(mono_object_get_class)(target), name);
    int value = 0;
    MONO(mono_field_get_value)(target, field, &value);
    return value;
}

// Goes through the managed wrapper object to the native value behind it. Assigning through the
// returned pointer changes what the script holds, which is how FilledMatrix sets its values.
template <typename Engine>
Engine* Wrapped(MonoObject* target, const char* field)
{
    return WrappedEngineValue<Engine>(GetField(target, field));
}

// The field must hold an array of references. Null means an empty slot, a case the curve checks
// depend on.
MonoObject* ArrayElement(MonoObject* target, const char* field, int index)
{
    return ManagedArrayGetReference(reinterpret_cast<MonoArray*>(GetField(target, field)), index);
}

// Changes the first match only and fails when there is none, so a caller also proves that the text
// was there. The assertion leaves just this function; the caller goes on with the text unchanged.
void Replace(std::string& text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

// Unlike Replace, finding nothing is fine here.
void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    // The search resumes behind the inserted text, so a replacement that contains the searched
    // text is not replaced again. The searched text must not be empty, since it would match at
    // every position.
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// Walks one path segment per call: for "text/Array/data" it finds the child "text" and looks for
// "Array/data" below it. The first child with a matching name decides; if the rest of the path is
// missing there, the result is null.
const TypeTree* FindNode(const TypeTree& tree, const std::string& path)
{
    // Without a slash this is npos, and substr(0, npos) then yields the whole path as the last
    // segment.
    const std::size_t slash = path.find('/');
    const std::string head = path.substr(0, slash);
    for (const TypeTree& child : tree.m_Children)
    {
        if (child.m_Name == std::string_view(head))
            return slash == std::string::npos ? &child : FindNode(child, path.substr(slash + 1));
    }
    return nullptr;
}

// Direct children only, in tree order. Every name is followed by a space, the last one too, so
// expected strings end in a space.
std::string ChildNames(const TypeTree& node)
{
    std::string names;
    for (const TypeTree& child : node.m_Children)
        names += std::string(child.m_Name.c_str()) + " ";
    return names;
}

// Script fields start after the component's own four.
std::string ScriptFieldNames(const TypeTree& tree)
{
    std::string names;
    int index = 0;
    for (const TypeTree& child : tree.m_Children)
    {
        // The index is compared before it is raised, so children 0 to 3 are skipped and child 4 is
        // the first one listed.
        if (index++ >= 4)
            names += std::string(child.m_Name.c_str()) + " ";
    }
    return names;
}

// Records every reference that a remapping pass reports and exchanges a single id for another.
// Left at its defaults it maps 0 to 0, so it returns each id unchanged and serves as a pure
// recorder.
class RecordingRemapper : public GenerateIDFunctor
{
public:
    std::int32_t GenerateInstanceID(std::int32_t instanceID, std::uint32_t metaFlags) override
    {
        seen.push_back(instanceID);
        flags.push_back(metaFlags);
        return instanceID == from ? to : instanceID;
    }
    std::int32_t from = 0;
    std::int32_t to = 0;
    // Filled in step with flags, one entry in each per call, duplicates included.
    std::vector<std::int32_t> seen;
    std::vector<std::uint32_t> flags;
};

// Owns the native objects of a test by instance id and deletes them afterwards. Scripts are kept
// at the front of the id list and other objects at the back, so that walking it backwards deletes
// behaviours before the scripts they use.
class ScriptFields : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(LiveMonoRuntime().manager, nullptr);
        ASSERT_NE(FieldClass("FieldMatrix"), nullptr);
        // The callback counters are static managed fields and outlive a test, so they return to
        // their start here. Reset is static too, hence the null target.
        MonoMethod* reset = MONO(mono_class_get_method_from_name)(FieldClass("CallbackCounts"), "Reset", 0);
        MonoObject* exception = nullptr;
        MONO(mono_runtime_invoke)(reset, nullptr, nullptr, &exception);
    }
    void TearDown() override
    {
        for (auto it = m_Objects.rbegin(); it != m_Objects.rend(); ++it)
        {
            // Ids are stored instead of pointers so that an object already gone by now is simply
            // skipped.
            if (Object* object = FindObjectByInstanceID(*it))
                DeleteObject(object);
        }
    }

    // Each call makes a new behaviour, but those of one class name share one script within a test.
    // That gives a source and a target the same script id in their stored data.
    MonoBehaviour* Behaviour(const char* className)
    {
        // A reference into the map: the first lookup creates a null entry, and the assignment
        // below fills it for later calls.
        MonoScript*& script = m_Scripts[className];
        if (script == nullptr)
        {
            script = MonoScript::CreateForClass(FieldClass(className));
            // Inserted at the front, so the backward walk in TearDown reaches it after all
            // behaviours.
            m_Objects.insert(m_Objects.begin(), script->GetInstanceID());
        }
        MonoBehaviour* behaviour =
            static_cast<MonoBehaviour*>(ProduceObject(ClassID::MonoBehaviour, 0, kMemBaseObject, kCreateObjectDefault));
        m_Objects.push_back(behaviour->GetInstanceID());
        behaviour->SetScript(script->GetInstanceID(), nullptr);
        return behaviour;
    }
    // Makes a new native texture on every call and returns its managed wrapper; TearDown deletes
    // the native side.
    MonoObject* Texture()
    {
        Object* texture = ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault);
        m_Objects.push_back(texture->GetInstanceID());
        return WrapperForObject(texture);
    }
    // A filled matrix script with its wrapper values set from native code.
    MonoBehaviour* FilledMatrix()
    {
        MonoBehaviour* behaviour = Behaviour("FieldMatrix");
        // A second behaviour of the same class, so that a script field can refer to a script other
        // than its own.
        MonoBehaviour* peer = Behaviour("FieldMatrix");
        // Both arguments are references, so the object pointers go in directly and not by address.
        // The order is texture, then peer.
        void* arguments[] = {Texture(), peer->GetInstance()};
        Invoke(behaviour->GetInstance(), "Fill", arguments);
        MonoObject* instance = behaviour->GetInstance();
        // Wrapper pointers are fetched after Fill has run, so the edits land on the objects the
        // script holds from then on.
        Gradient* gradient = Wrapped<Gradient>(instance, "gradient");
        gradient->GetKey(0) = ColorRGBA8(10, 20, 30, 40);
        gradient->GetColorTime(1) = 40000;
        *Wrapped<RectOffset>(instance, "offset") = RectOffset{1, 2, 3, 4};
        GUIStyle& style = *Wrapped<GUIStyle>(instance, "style");
        style.m_Name = "Box";
        // 77 here and 78 below are distinctive ids that the remapping test later counts and
        // exchanges.
        style.m_Font = 77;
        style.m_OnHover.background = 78;
        // These fractions are exact in binary, so the later comparison can use plain equality.
        style.m_Focused.textColor = ColorRGBA(0.5f, 0.25f, 1.0f, 0.75f);
        style.m_FontSize = 13;
        style.m_WordWrap = true;
        style.m_ContentOffset = Vector2f(3.0f, -4.0f);
        style.m_StretchHeight = true;
        WrappedEngineValue<GUIStyle>(ArrayElement(instance, "styles", 0))->m_Name = "Element";
        return behaviour;
    }

    std::map<std::string, MonoScript*> m_Scripts;
    std::vector<std::int32_t> m_Objects;
};

// What a read gives back for what was written: strings never read as null, null arrays read as
// empty arrays and null wrapper values (fields and elements) read as new objects.
std::string ExpectedAfterRead(std::string written)
{
    // A null string is described as "~" and an empty one as two quotes, so every null string turns
    // into an empty one.
    ReplaceAll(written, "~", "''");
    // Replace insists on finding the null, so these four lines also prove that the source really
    // contained each null case.
    Replace(written, "nullCurve=<null>", "nullCurve=set");
    Replace(written, "nullNumbers=<null>", "nullNumbers={}");
    Replace(written, "curves={set,<null>}", "curves={set,set}");
    Replace(written, "offsets={set,<null>}", "offsets={set,set}");
    return written;
}

// Descriptions say only "set" or "<null>" for wrapper values, so their contents are compared here
// on the native side. Most expected values are the literals from FilledMatrix, which means that a
// source damaged by the write would be noticed as well.
void ExpectSameWrapperValues(MonoObject* expected, MonoObject* actual)
{
    const AnimationCurve& curveA = *Wrapped<AnimationCurve>(expected, "curve");
    const AnimationCurve& curveB = *Wrapped<AnimationCurve>(actual, "curve");
    // Stops before GetKey(1) is used on a curve that came back too short.
    ASSERT_EQ(curveB.GetKeyCount(), 2);
    EXPECT_EQ(curveB.GetKey(1).time, curveA.GetKey(1).time);
    EXPECT_EQ(curveB.GetKey(1).inSlope, 0.5f);
    EXPECT_EQ(curveB.GetPreInfinityInternal(), curveA.GetPreInfinityInternal());
    const Gradient& gradient = *Wrapped<Gradient>(actual, "gradient");
    // The accessors hand out writable references, as FilledMatrix shows, so constness is cast away
    // just to read.
    EXPECT_EQ(const_cast<Gradient&>(gradient).GetKey(0), ColorRGBA8(10, 20, 30, 40));
    EXPECT_EQ(const_cast<Gradient&>(gradient).GetColorTime(1), 40000);
    const RectOffset& offset = *Wrapped<RectOffset>(actual, "offset");
    EXPECT_EQ((std::vector<int>{offset.left, offset.right, offset.top, offset.bottom}), (std::vector<int>{1, 2, 3, 4}));
    const GUIStyle& style = *Wrapped<GUIStyle>(actual, "style");
    EXPECT_EQ(style.m_Name, "Box");
    EXPECT_EQ(style.m_Font.GetInstanceID(), 77);
    EXPECT_EQ(style.m_OnHover.background.GetInstanceID(), 78);
    EXPECT_EQ(style.m_Focused.textColor, ColorRGBA(0.5f, 0.25f, 1.0f, 0.75f));
    EXPECT_EQ(style.m_FontSize, 13);
    EXPECT_TRUE(style.m_WordWrap);
    EXPECT_EQ(style.m_ContentOffset, Vector2f(3.0f, -4.0f));
    EXPECT_TRUE(style.m_StretchHeight);
    EXPECT_EQ(WrappedEngineValue<GUIStyle>(ArrayElement(actual, "styles", 0))->m_Name, "Element");
    // This slot was null when written. It must now hold an object, whose pre-infinity mode is
    // expected to be 2.
    ASSERT_NE(ArrayElement(actual, "curves", 1), nullptr);
    EXPECT_EQ(WrappedEngineValue<AnimationCurve>(ArrayElement(actual, "curves", 1))->GetPreInfinityInternal(), 2);
}

// Streamed read without a type tree: the bytes must have exactly the layout the object expects.
// For swapped data, kSwap and the ByteSwapped option have to be given together.
template <bool kSwap>
ReadResult ReadObject(Object& object, const ByteArray& bytes, std::uint32_t options = 0)
{
    MemoryStreamReader reader(bytes);
    StreamedBinaryRead<kSwap> transfer(options);
    transfer.GetCachedReader().Attach(&reader, 0, bytes.size());
    object.VirtualRedirectTransfer(transfer);
    // Saved before End is called: the braces below are evaluated from left to right, so asking for
    // the failure there would come after End.
    const bool failed = transfer.GetCachedReader().HasFailed();
    return {transfer.GetCachedReader().End(), failed};
}

// Visits the object's references and hands each id to the functor. With writeBack false the
// returned ids are dropped and the fields keep their values; with true they are stored. The
// functor stays with the caller, who reads the recorded ids from it.
void Remap(Object& object, GenerateIDFunctor& functor, bool writeBack)
{
    RemapPPtrTransfer transfer(0, writeBack);
    transfer.SetGenerateIDFunctor(&functor);
    object.VirtualRedirectTransfer(transfer);
}

// The first two go through ReadObject and trust the layout; the safe ones go through
// SafeReadObject and are guided by the type tree.
enum class ReadKind
{
    Native,
    Swapped,
    Safe,
    SafeSwapped,
};
} // namespace

TEST_F(ScriptFields, EveryFieldKindRoundTripsInBothByteOrders)
{
    const struct
    {
        const char* name;
        ReadKind kind;
    } cases[] = {{"native", ReadKind::Native},
                 {"byte-swapped", ReadKind::Swapped},
                 {"safe", ReadKind::Safe},
                 {"safe byte-swapped", ReadKind::SafeSwapped}};
    for (const auto& row : cases)
    {
        SCOPED_TRACE(row.name);
        // A new source per row, so no row sees values or nulls that an earlier one changed.
        MonoBehaviour* source = FilledMatrix();
        ByteArray bytes;
        WriteObjectToMemory(bytes, *source, 0);
        TypeTree tree;
        GenerateTypeTree(*source, tree, 0);
        // Taken after both the write and the tree generation. ExpectedAfterRead looks for the
        // nulls in this text, so neither step may have filled them in on the source.
        const std::string written = Describe(source->GetInstance());

        const bool swapped = row.kind == ReadKind::Swapped || row.kind == ReadKind::SafeSwapped;
        if (swapped)
        {
            // Swaps in place. The tree is needed because only it tells how wide each value is and
            // which bytes must stay in order.
            ASSERT_TRUE(SwapByteOrderByTypeTree(bytes, tree));
        }
        MonoBehaviour* target = Behaviour("FieldMatrix");
        ReadResult result{};
        if (row.kind == ReadKind::Native)
            result = ReadObject<false>(*target, bytes);
        else if (row.kind == ReadKind::Swapped)
            result = ReadObject<true>(*target, bytes, TransferOptions::ByteSwapped);
        else
            result = SafeReadObject(*target, bytes, tree, swapped ? std::uint32_t(TransferOptions::ByteSwapped) : 0u);
        EXPECT_FALSE(result.failed);
        // A streamed read must end exactly at the last byte; stopping early would mean that reader
        // and writer disagree on the layout. The position of a safe read is not checked.
        if (row.kind == ReadKind::Native || row.kind == ReadKind::Swapped)
        {
            EXPECT_EQ(result.position, bytes.size());
        }
        EXPECT_EQ(Describe(target->GetInstance()), ExpectedAfterRead(written));
        ExpectSameWrapperValues(source->GetInstance(), target->GetInstance());
    }
}


TEST_F(ScriptFields, TypeTreesCarryNamesTypesVersionsAndMetaFlags)
{
    MonoBehaviour* behaviour = FilledMatrix();
    TypeTree tree;
    GenerateTypeTree(*behaviour, tree, 0);
    // The 62 characters end with nullText, without its trailing space; fields further on are
    // covered by the table.
    EXPECT_EQ(ScriptFieldNames(tree).substr(0, 62), "flag small number ratio precise byteEnum intEnum text nullText");
    // Some rows pin down easily missed differences: a single rotation is a Quaternionf but an
    // array element a Vector4f; arrays and lists of a plain class carry the class name where
    // others say "vector"; and script references have a "$" in their type while the references
    // inside a GUIStyle have none.
    const struct
    {
        // In the form FindNode takes, with a container's "Array" and "data" levels spelled out.
        const char* path;
        const char* type;
        std::uint32_t meta;
        int version;
    } rows[] = {
        {"flag", "UInt8", 0x900, 1},
        {"small", "UInt8", 0x800, 1},
        {"number", "int", 0x800, 1},
        {"precise", "double", 0x800, 1},
        {"byteEnum", "UInt8", 0x800, 1},
        {"intEnum", "int", 0x800, 1},
        {"text", "string", 0x800, 1},
        {"text/Array", "Array", 0x801, 1},
        {"text/Array/data", "char", 0x801, 1},
        {"v2", "Vector2f", 0x800, 1},
        {"v3/z", "float", 0x200800, 1},
        {"v4", "Vector4f", 0x800, 1},
        {"rotation", "Quaternionf", 0x800, 1},
        {"rect", "Rectf", 0x800, 2},
        {"rect/height", "float", 0x800, 1},
        {"matrix/e12", "float", 0x800, 1},
        {"bounds", "AABB", 0x800, 1},
        {"bounds/m_Extent", "Vector3f", 0x200800, 1},
        {"color", "ColorRGBA", 0x200800, 1},
        {"color/a", "float", 0x200801, 1},
        {"color32", "ColorRGBA", 0x800, 2},
        {"color32/rgba", "unsigned int", 0x801, 1},
        {"mask", "BitField", 0x800, 2},
        {"mask/m_Bits", "unsigned int", 0x400801, 1},
        {"texture", "PPtr<$Texture2D>", 0x800, 1},
        {"texture/m_PathID", "int", 0x801, 1},
        {"other", "PPtr<$FieldMatrix>", 0x800, 1},
        {"enemy", "Enemy", 0x800, 1},
        {"enemy/portrait", "PPtr<$Texture2D>", 0x800, 1},
        {"point/y", "float", 0x800, 1},
        {"curve", "AnimationCurve", 0x800, 2},
        {"curve/m_Curve/Array/data", "Keyframe", 0x801, 1},
        {"gradient", "GradientNEW", 0x800, 1},
        {"gradient/m_NumAlphaKeys", "UInt8", 0x801, 1},
        {"offset/m_Bottom", "int", 0x800, 1},
        {"style", "GUIStyle", 0x800, 1},
        {"style/m_OnFocused/m_Background", "PPtr<Texture2D>", 0x800, 1},
        {"style/m_Font", "PPtr<Font>", 0x800, 1},
        {"style/m_StretchHeight", "bool", 0x800, 1},
        {"flags", "vector", 0x900, 1},
        {"flags/Array/data", "UInt8", 0x900, 1},
        {"numbers/Array/size", "int", 0x800, 1},
        {"numbers/Array/data", "int", 0x800, 1},
        {"texts/Array/data", "string", 0x800, 1},
        {"rotations/Array/data", "Vector4f", 0x800, 1},
        {"matrices/Array/data", "Matrix4x4f", 0x800, 1},
        {"masks/Array/data", "BitField", 0x800, 2},
        {"textures/Array/data", "PPtr<$Texture2D>", 0x800, 1},
        {"enemies", "Enemy", 0x800, 1},
        {"enemies/Array", "Array", 0x800, 1},
        {"enemies/Array/data", "Generic Mono", 0x800, 1},
        {"enemies/Array/data/name", "string", 0x800, 1},
        {"pointArray/Array/data/y", "float", 0x800, 1},
        {"curves/Array/data", "AnimationCurve", 0x800, 2},
        {"gradients/Array/data", "GradientNEW", 0x800, 1},
        {"offsets/Array/data", "RectOffset", 0x800, 1},
        {"styles", "vector", 0x800, 1},
        {"styles/Array", "Array", 0x800, 1},
        {"styles/Array/data", "GUIStyle", 0x800, 1},
        {"numberList", "vector", 0x800, 1},
        {"textList/Array/data", "string", 0x800, 1},
        {"textureList/Array/data", "PPtr<$Texture2D>", 0x800, 1},
        {"enemyList", "Enemy", 0x800, 1},
        {"enemyList/Array/data/health", "int", 0x800, 1},
        {"styleList/Array/data", "GUIStyle", 0x800, 1},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.path);
        const TypeTree* node = FindNode(tree, row.path);
        // Ends the whole test at the first missing path, since the checks below dereference the
        // node; the trace names the row.
        ASSERT_NE(node, nullptr);
        EXPECT_STREQ(node->m_Type.c_str(), row.type);
        // Alignment bits are the tree builder's; the rest must be exactly the field's.
        EXPECT_EQ(node->m_MetaFlag & ~0xC000u, row.meta);
        EXPECT_EQ(node->m_Version, row.version);
    }
    // The table masks out 0x4000, so the bit is checked separately here. For "flag", 0x4900
    // without the bits of 0xC000 is the 0x900 of its row.
    EXPECT_EQ(FindNode(tree, "flags/Array")->m_MetaFlag & 0x4000u, 0x4000u) << "one-byte arrays align after themselves";
    EXPECT_EQ(FindNode(tree, "flag")->m_MetaFlag & 0x4000u, 0x4000u) << "booleans align after themselves";
    // Five names of four characters each, enough to show that the second digit runs fastest: e10
    // comes only after e03.
    EXPECT_EQ(ChildNames(*FindNode(tree, "matrix")).substr(0, 20), "e00 e01 e02 e03 e10 ");
    EXPECT_EQ(ChildNames(*FindNode(tree, "enemy")), "health name portrait ");
    EXPECT_EQ(ChildNames(*FindNode(tree, "style")),
              "m_Name m_Normal m_Hover m_Active m_Focused m_OnNormal m_OnHover m_OnActive m_OnFocused m_Border "
              "m_Margin m_Padding m_Overflow m_Font m_FontSize m_FontStyle m_Alignment m_WordWrap m_RichText "
              "m_TextClipping m_ImagePosition m_ContentOffset m_FixedWidth m_FixedHeight m_StretchWidth "
              "m_StretchHeight ");
}

TEST_F(ScriptFields, OnlyTheRulesFieldsAreListedAndUnsupportedEnumsAreReported)
{
    // Must exist before the tree is generated, because unsupported enumerations are reported while
    // the field lists are compiled.
    LogEntryCapture capture;
    MonoBehaviour* derived = Behaviour("DerivedRuleScript");
    TypeTree tree;
    GenerateTypeTree(*derived, tree, 0);
    EXPECT_EQ(ScriptFieldNames(tree), "first shown node self byteEnum privateFields chain last ");
    // The type names RuleScript although the behaviour is a DerivedRuleScript.
    EXPECT_STREQ(FindNode(tree, "self")->m_Type.c_str(), "PPtr<$RuleScript>");
    EXPECT_EQ(ChildNames(*FindNode(tree, "node")), "value ") << "a field of its own plain class is left out";
    EXPECT_EQ(ChildNames(*FindNode(tree, "privateFields")), "baseValue secret open ");
    // chain is level 1 and six steps of next reach level 7, whose next and numbers are still
    // listed. The seventh step reaches level 8, where only value is left.
    EXPECT_EQ(ChildNames(*FindNode(tree, "chain/next/next/next/next/next/next")), "value next numbers ");
    EXPECT_EQ(ChildNames(*FindNode(tree, "chain/next/next/next/next/next/next/next")), "value ")
        << "classes, arrays and lists end at depth 8; values go on";

    // The table compiles five lists, each reporting both unsupported enumerations once.
    const std::string longEnum = "Unsupported enum type 'FieldTests.LongEnum' used for field 'longEnum' in class 'RuleScript'";
    const std::string shortEnum =
        "Unsupported enum type 'FieldTests.ShortEnum' used for field 'shortEnum' in class 'RuleScript'";
    // Counted before any data is written or read, so compiling the table accounts for all five.
    EXPECT_EQ(std::count(capture.Messages().begin(), capture.Messages().end(), longEnum), 5);
    EXPECT_EQ(std::count(capture.Messages().begin(), capture.Messages().end(), shortEnum), 5);
    ByteArray bytes;
    WriteObjectToMemory(bytes, *derived, 0);
    // Swapped by the same tree, so the bytes match the layout the next behaviour expects.
    ASSERT_TRUE(SwapByteOrderByTypeTree(bytes, tree));
    MonoBehaviour* swapped = Behaviour("DerivedRuleScript");
    EXPECT_FALSE(ReadObject<true>(*swapped, bytes, TransferOptions::ByteSwapped).failed);
    // The stored script id is part of what was swapped and read back, so the behaviour must still
    // be bound to its class.
    ASSERT_EQ(swapped->GetManagedClass(), FieldClass("DerivedRuleScript"));
    // Five from the table and one from this read make six. The write in between added none,
    // because it used a list that was already compiled.
    EXPECT_EQ(std::count(capture.Messages().begin(), capture.Messages().end(), longEnum), 6)
        << "byte-swapped reads compile afresh";
}

TEST_F(ScriptFields, SerializationCallbacksRunOncePerObjectAsEachKindSays)
{
    MonoBehaviour* behaviour = Behaviour("CallbackScript");
    MonoObject* instance = behaviour->GetInstance();
    // A new array of a class type has null slots, so the write finds two missing elements. The
    // array is a reference and is passed directly, not by address.
    MONO(mono_field_set_value)(instance, MONO(mono_class_get_field_from_name)(FieldClass("CallbackScript"), "many"),
                               MONO(mono_array_new)(MONO(mono_domain_get)(), FieldClass("Counted"), 2));
    struct Counts
    {
        int before;
        int after;
    };
    // Reads the static counters afresh on each call; they only grow during the test, so the
    // expectations below are running totals.
    auto counts = [] { return Counts{ReadStaticInt("FieldTests", "CallbackCounts", "Before"),
                                     ReadStaticInt("FieldTests", "CallbackCounts", "After")}; };
    ByteArray bytes;
    WriteObjectToMemory(bytes, *behaviour, 0);
    // The script, its nested object and both elements (made for the write).
    EXPECT_EQ(counts().before, 4);
    EXPECT_EQ(counts().after, 0);
    TypeTree tree;
    GenerateTypeTree(*behaviour, tree, 0);
    // Still 4: generating a tree runs no callback.
    EXPECT_EQ(counts().before, 4);
    // A read runs only the "after" callbacks, once for each of the four objects.
    ReadObject<false>(*behaviour, bytes);
    EXPECT_EQ(counts().after, 4);
    // The safe read adds another four, 4 + 4 = 8, so both kinds of read behave alike.
    SafeReadObject(*behaviour, bytes, tree);
    EXPECT_EQ(counts().after, 8);
    RecordingRemapper remapper;
    // A pass that stores nothing back runs only the "before" callbacks: they go from 4 to 8 while
    // "after" stays at 8.
    Remap(*behaviour, remapper, false);
    EXPECT_EQ(counts().before, 8);
    EXPECT_EQ(counts().after, 8);
    // Writing back changes the objects, so both kinds run: 8 + 4 = 12 each.
    Remap(*behaviour, remapper, true);
    EXPECT_EQ(counts().before, 12);
    EXPECT_EQ(counts().after, 12);

    // Each command in this list must either have a method of its own or contain nested commands,
    // so nothing without work to do is left in it.
    const ScriptFieldCommandList* remapList = ScriptFieldCommandTable::Get(behaviour->GetMethodCache(), kScriptKeyRemap);
    ASSERT_NE(remapList, nullptr);
    for (const ScriptFieldCommand& command : *remapList)
        EXPECT_TRUE(command.data.method != nullptr || command.data.subCommandCount > 0)
            << (command.data.name != nullptr ? command.data.name : "");
    MonoBehaviour* plain = Behaviour("ReferencesOnly");
    WriteObjectToMemory(bytes, *plain, 0);
    EXPECT_TRUE(ScriptFieldCommandTable::Get(plain->GetMethodCache(), kScriptKeyRemap)->empty())
        << "integer and string fields never reach the remapping list";
}

// Both callbacks of this script throw: "before" during the write and "after" during the read. Each
// exception must end up in the log, and the value 31 must still make it across.
TEST_F(ScriptFields, AThrowingCallbackIsReportedAndTheTransferGoesOn)
{
    MonoBehaviour* source = Behaviour("ThrowingCallback");
    SetIntField(source->GetInstance(), "value", 31);
    LogEntryCapture capture;
    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);
    MonoBehaviour* target = Behaviour("ThrowingCallback");
    EXPECT_FALSE(ReadObject<false>(*target, bytes).failed);
    EXPECT_EQ(GetIntField(target->GetInstance(), "value"), 31);
    EXPECT_TRUE(capture.Contains("InvalidOperationException: before failed"));
    EXPECT_TRUE(capture.Contains("InvalidOperationException: after failed"));
}

TEST_F(ScriptFields, RemappingReachesReferencesAndStyleTexturesAndWritesBackOnlyWhenAsked)
{
    MonoBehaviour* behaviour = FilledMatrix();
    MonoObject* instance = behaviour->GetInstance();
    const std::int32_t texture = ManagedObjectToInstanceID(GetField(instance, "texture"));
    // Gives a second real id to exchange for the first. The new texture is not put into any field,
    // so it can appear in the script only through remapping.
    MonoObject* replacementWrapper = Texture();
    RecordingRemapper remapper;
    remapper.from = texture;
    remapper.to = ManagedObjectToInstanceID(replacementWrapper);
    // A first pass fills the null nested objects and class-array slots.
    RecordingRemapper first;
    // The default recorder changes no id. Without this pass the description taken next would still
    // show the missing objects, and later comparisons would fail for a reason other than
    // remapping.
    Remap(*behaviour, first, false);
    const std::string before = Describe(instance);

    // The functor offers the replacement id, but without write-back the description has to stay
    // the same.
    Remap(*behaviour, remapper, false);
    EXPECT_EQ(Describe(instance), before);
    // Every reference of the script: 3 reference fields, 2 nested portraits, 2 array and 1 list
    // reference, 4 portraits of class elements and the fonts and backgrounds of 3 styles (9 each).
    EXPECT_EQ(std::count(remapper.seen.begin(), remapper.seen.end(), texture), 5);
    EXPECT_EQ(std::count(remapper.seen.begin(), remapper.seen.end(), 77), 1);
    EXPECT_EQ(std::count(remapper.seen.begin(), remapper.seen.end(), 78), 1);
    // Counts only references flagged as script fields, whatever their id, null ones included. The
    // sum is 39; the 9 per style are one font and the backgrounds of eight states.
    EXPECT_EQ(std::count_if(remapper.flags.begin(), remapper.flags.end(),
                            [](std::uint32_t flags) { return (flags & kScriptFieldMetaFlag) != 0; }),
              3 + 2 + 2 + 1 + 4 + 3 * 9);

    remapper.seen.clear();
    // The functor knows one exchange at a time, so two passes are needed: first font 77 to 99,
    // then the texture to its replacement.
    remapper.from = 77;
    remapper.to = 99;
    Remap(*behaviour, remapper, true);
    remapper.from = texture;
    remapper.to = ManagedObjectToInstanceID(replacementWrapper);
    Remap(*behaviour, remapper, true);
    std::string expected = before;
    // The description shows references as decimal ids, so the expected text is the old one with
    // the texture id exchanged everywhere.
    ReplaceAll(expected, std::to_string(texture), std::to_string(remapper.to));
    EXPECT_EQ(Describe(instance), expected);
    // The description was expected to differ in the texture ids alone, so the font is checked on
    // the native style.
    EXPECT_EQ(Wrapped<GUIStyle>(instance, "style")->m_Font.GetInstanceID(), 99);
}

TEST_F(ScriptFields, SafeReadsKeepAbsentFieldsAndConvertStoredTypes)
{
    MonoBehaviour* old = Behaviour("OldLayout");
    MonoObject* oldInstance = old->GetInstance();
    // Above 127 on purpose: read as a signed byte, 200 would come out as -56.
    std::uint8_t amount = 200;
    float ratio = 2.5f;
    MONO(mono_field_set_value)(oldInstance, MONO(mono_class_get_field_from_name)(FieldClass("OldLayout"), "amount"), &amount);
    MONO(mono_field_set_value)(oldInstance, MONO(mono_class_get_field_from_name)(FieldClass("OldLayout"), "ratio"), &ratio);
    SetIntField(oldInstance, "kept", 5);
    MONO(mono_field_set_value)(oldInstance, MONO(mono_class_get_field_from_name)(FieldClass("OldLayout"), "texture"),
                               Texture());
    ByteArray bytes;
    WriteObjectToMemory(bytes, *old, 0);
    TypeTree tree;
    GenerateTypeTree(*old, tree, 0);
    // A reference stored under an engine class name reads into a script-typed reference.
    const_cast<TypeTree*>(FindNode(tree, "texture"))->m_Type = "PPtr<Texture2D>";

    // Needed only for the id of its script; each pass below reads into a behaviour of its own.
    MonoBehaviour* current = Behaviour("NewLayout");
    // The stored component names the old script; the data belong to the new one now.
    const std::int32_t oldScript = old->GetScriptInstanceID();
    const std::int32_t newScript = current->GetScriptInstanceID();
    // Looks at the six words of the component's own 24 bytes, at offsets 0 to 20. Stopping there
    // keeps an equal number among the script's data from being changed. The patch comes before any
    // swapping, so both passes use it.
    for (std::size_t at = 0; at + 4 <= 24; at += 4)
        if (std::memcmp(bytes.data() + at, &oldScript, 4) == 0)
            std::memcpy(bytes.data() + at, &newScript, 4);
    for (const bool swapped : {false, true})
    {
        SCOPED_TRACE(swapped ? "byte-swapped" : "native");
        // Swapping works in place, so each pass gets a copy and the native bytes stay usable.
        ByteArray stored = bytes;
        if (swapped)
        {
            ASSERT_TRUE(SwapByteOrderByTypeTree(stored, tree));
        }
        MonoBehaviour* target = Behaviour("NewLayout");
        EXPECT_FALSE(SafeReadObject(*target, stored, tree, swapped ? std::uint32_t(TransferOptions::ByteSwapped) : 0u).failed);
        // Confirms that the patched id took effect; with the old script bound, the description
        // below would belong to another class.
        ASSERT_EQ(target->GetManagedClass(), FieldClass("NewLayout"));
        // amount, kept and texture come from the old data. The others are the new class's own
        // starting values, which a read must not touch when nothing usable is stored for them.
        EXPECT_EQ(Describe(target->GetInstance()),
                  // A byte converts to an integer; a float has no converter to one and is left alone.
                  "amount=200 ratio=9 kept=5 added=77 list=<null> numbers={1,2} texture=" +
                      std::to_string(ManagedObjectToInstanceID(GetField(oldInstance, "texture"))));
    }
}

// Stored curve keys at a time that is not a number never reach a script's curve (it would evaluate
// to NaN): the read drops them with a warning naming the field, in a field and in an array element,
// through both kinds of read.
TEST_F(ScriptFields, StoredCurveKeysAtATimeThatIsNotANumberAreDroppedOnRead)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct
    {
        const char* name;
        // Chooses between curves[0] and the single curve field.
        bool element;
        bool safe;
        // The warning names the field even for an array element, without an index, and the 2 in
        // brackets counts the keys added below.
        const char* warning;
    } rows[] = {
        {"field, streamed read", false, false, "Script field curve: AnimationCurve keys at a time that is not a number were dropped (2)."},
        {"field, safe read", false, true, "Script field curve: AnimationCurve keys at a time that is not a number were dropped (2)."},
        {"array element, streamed read", true, false, "Script field curves: AnimationCurve keys at a time that is not a number were dropped (2)."},
        {"array element, safe read", true, true, "Script field curves: AnimationCurve keys at a time that is not a number were dropped (2)."},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        MonoBehaviour* source = FilledMatrix();
        // A reference to the curve the script holds, so the edits below end up in the written
        // bytes.
        AnimationCurve& stored = row.element ? *WrappedEngineValue<AnimationCurve>(ArrayElement(source->GetInstance(), "curves", 0))
                                             : *Wrapped<AnimationCurve>(source->GetInstance(), "curve");
        // Remembered before the insertions, which move the first finite key from index 0 to index
        // 1.
        const std::vector<float> finiteTimes = {stored.GetKey(0).time, stored.GetKey(stored.GetKeyCount() - 1).time};
        auto& keys = stored.GetKeysForTransfer();
        // One such key goes to the front and one to the end, so the check of the first and last
        // time would notice either of them surviving. A NaN never compares equal to anything.
        keys.insert(keys.begin(), Keyframe(nan, 5.0f));
        keys.push_back(Keyframe(nan, 7.0f));
        ByteArray bytes;
        WriteObjectToMemory(bytes, *source, 0);
        TypeTree tree;
        GenerateTypeTree(*source, tree, 0);

        MonoBehaviour* target = Behaviour("FieldMatrix");
        // Begins after the write, so that only messages of the read are counted.
        LogCapture log;
        EXPECT_FALSE((row.safe ? SafeReadObject(*target, bytes, tree, 0) : ReadObject<false>(*target, bytes)).failed);
        // Exactly one message for both keys together, not one per key.
        EXPECT_EQ(log.CountContaining(row.warning), 1);
        AnimationCurve& read = row.element ? *WrappedEngineValue<AnimationCurve>(ArrayElement(target->GetInstance(), "curves", 0))
                                           : *Wrapped<AnimationCurve>(target->GetInstance(), "curve");
        // Guards the index GetKeyCount() - 1 below, which would be -1 for an empty curve.
        ASSERT_GT(read.GetKeyCount(), 0);
        EXPECT_EQ((std::vector<float>{read.GetKey(0).time, read.GetKey(read.GetKeyCount() - 1).time}), finiteTimes);
        // The source still has its two extra keys: a curve with two finite keys stores four and
        // reads back two.
        EXPECT_EQ(read.GetKeyCount() + 2, stored.GetKeyCount());
        EXPECT_TRUE(std::isfinite(read.Evaluate(0.5f)));
    }
}

// Reads repeatedly into one target to see when its managed arrays are kept and when they are
// replaced.
TEST_F(ScriptFields, ListsStoreTheirCountAndArraysOfTheSameLengthAreReused)
{
    MonoBehaviour* source = FilledMatrix();
    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);
    MonoBehaviour* target = Behaviour("FieldMatrix");
    ReadObject<false>(*target, bytes);
    MonoObject* instance = target->GetInstance();
    // Three items of a list with room for eight are written; the read list holds exactly three.
    EXPECT_EQ(*static_cast<int*>(MONO(mono_object_unbox)(Invoke(instance, "NumberListCapacity"))), 3);
    MonoObject* numbers = Invoke(instance, "NumbersArray");
    // The same bytes again, so the stored length equals that of the array already there and the
    // same managed object must be filled in place.
    ReadObject<false>(*target, bytes);
    EXPECT_EQ(Invoke(instance, "NumbersArray"), numbers);

    // Five stored items replace a list's backing array of length three.
    MonoObject* list = GetField(source->GetInstance(), "numberList");
    for (int value : {6, 7})
    {
        // Add takes an integer, a value type, so the invocation gets the address of the value.
        void* boxed[] = {&value};
        MONO(mono_runtime_invoke)(MONO(mono_class_get_method_from_name)(MONO(mono_object_get_class)(list), "Add", 1),
                                  list, boxed, nullptr);
    }
    WriteObjectToMemory(bytes, *source, 0);
    ReadObject<false>(*target, bytes);
    EXPECT_NE(Describe(instance).find("numberList={3,4,5,6,7}"), std::string::npos);
    // Growing by repeated Add would normally leave spare room; a capacity of exactly 5 shows that
    // the backing array was made to the stored count.
    EXPECT_EQ(*static_cast<int*>(MONO(mono_object_unbox)(Invoke(instance, "NumberListCapacity"))), 5);
}

TEST_F(ScriptFields, StoredBytesAlignBooleansSwapDoublesAndKeepColourBytes)
{
    MonoBehaviour* behaviour = Behaviour("ByteLayout");
    MonoObject* instance = behaviour->GetInstance();
    MonoClassField* colorField = MONO(mono_class_get_field_from_name)(FieldClass("ByteLayout"), "color32");
    // Four different bytes, so any reordering of the packed colour would show.
    const std::uint8_t color[4] = {1, 2, 3, 4};
    MONO(mono_field_set_value)(instance, colorField, const_cast<std::uint8_t*>(color));
    ByteArray bytes;
    WriteObjectToMemory(bytes, *behaviour, 0);
    TypeTree tree;
    GenerateTypeTree(*behaviour, tree, 0);
    // The component's own fields take the first 24 bytes (m_Name is empty).
    ASSERT_EQ(bytes.size(), 24u + 4u + 8u + 4u + 4u);
    // Behind the first 24 bytes come the boolean with three bytes of padding, the double at 4 to
    // 11, the colour at 12 to 15 and the zero length of the string at 16 to 19, 20 bytes together.
    const std::vector<std::uint8_t> script(bytes.begin() + 24, bytes.end());
    const double one = 1.0;
    // Taken from the machine's own representation of 1.0, so the expectation need not spell out a
    // byte order.
    std::uint8_t oneBytes[8];
    std::memcpy(oneBytes, &one, 8);
    EXPECT_EQ(script, (std::vector<std::uint8_t>{1, 0, 0, 0, oneBytes[0], oneBytes[1], oneBytes[2], oneBytes[3],
                                                 oneBytes[4], oneBytes[5], oneBytes[6], oneBytes[7], 1, 2, 3, 4, 0, 0,
                                                 0, 0}));

    ASSERT_TRUE(SwapByteOrderByTypeTree(bytes, tree));
    // The double starts at 24 + 4 = 28, where its former last byte must now stand. The two end
    // bytes of 1.0 differ, so an unswapped value would be noticed.
    EXPECT_EQ(bytes[24 + 4], oneBytes[7]) << "all eight bytes of a double are reversed";
    EXPECT_EQ(bytes[24 + 12], 1) << "a packed colour keeps its byte order";
    MonoBehaviour* target = Behaviour("ByteLayout");
    // A new ByteLayout starts with the flag set, as the written bytes show. Clearing it first
    // makes sure that the 1 found later came from the read.
    MONO(mono_field_set_value)(target->GetInstance(), MONO(mono_class_get_field_from_name)(FieldClass("ByteLayout"), "flag"),
                               std::vector<std::uint8_t>{0}.data());
    EXPECT_FALSE(ReadObject<true>(*target, bytes, TransferOptions::ByteSwapped).failed);
    std::uint8_t readColor[4] = {};
    MONO(mono_field_get_value)(target->GetInstance(), colorField, readColor);
    EXPECT_EQ(std::vector<std::uint8_t>(readColor, readColor + 4), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    double precise = 0.0;
    MONO(mono_field_get_value)(target->GetInstance(),
                               MONO(mono_class_get_field_from_name)(FieldClass("ByteLayout"), "precise"), &precise);
    EXPECT_EQ(precise, 1.0);
    std::uint8_t flag = 0;
    MONO(mono_field_get_value)(target->GetInstance(), MONO(mono_class_get_field_from_name)(FieldClass("ByteLayout"), "flag"),
                               &flag);
    EXPECT_EQ(flag, 1);
    MonoString* empty = reinterpret_cast<MonoString*>(GetField(target->GetInstance(), "empty"));
    ASSERT_NE(empty, nullptr) << "a null string reads back as an empty string";
    EXPECT_EQ(ManagedStringLength(empty), 0);
}

// Feeds shortened and altered data to the readers. Apart from the failure flag of streamed reads
// and the bound class, the values read are not checked; the point is that every read returns.
TEST_F(ScriptFields, CutAndDamagedDataNeverLeaveTheirBytes)
{
    MonoBehaviour* source = FilledMatrix();
    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);
    TypeTree tree;
    GenerateTypeTree(*source, tree, 0);
    // One target takes all the reads, so each also has to cope with whatever the previous one left
    // in the script.
    MonoBehaviour* target = Behaviour("FieldMatrix");
    // Collects the messages the bad data cause; the test does not look at them.
    LogEntryCapture quiet;
    // Every cut at a word boundary: the readers flag the stream and zero-fill, nothing more.
    for (std::size_t size = 0; size < bytes.size(); size += 4)
    {
        ByteArray cut;
        // Copies the first size bytes into a buffer of exactly that length, so the reader's end
        // lies right at the cut. The first round has no bytes at all.
        for (std::size_t i = 0; i < size; ++i)
            cut.push_back(bytes[i]);
        EXPECT_TRUE(ReadObject<false>(*target, cut).failed || size == bytes.size()) << size;
        SafeReadObject(*target, cut, tree);
    }
    // Damaged words, counts among them: a fixed pseudo-random sequence.
    std::uint32_t state = 12345;
    for (int round = 0; round < 300; ++round)
    {
        ByteArray damaged = bytes;
        for (int flips = 0; flips < 3; ++flips)
        {
            // Unsigned arithmetic wraps around at 32 bits, which the sequence relies on. The
            // position is taken from bits 8 upwards because the lowest bits of such a generator
            // repeat after a few steps.
            state = state * 1664525u + 1013904223u;
            // Past the component's own fields, so that the script stays the same.
            const std::size_t at = 24 + (state >> 8) % ((damaged.size() - 24) / 4) * 4;
            // Odd states write a huge positive number, which as an element count far exceeds the
            // data; even ones write the state itself. Multiplier and increment are both odd, so
            // the two alternate and each round of three uses both.
            const std::uint32_t value = (state & 1) != 0 ? 0x7FFFFFF0u : state;
            std::memcpy(damaged.data() + at, &value, 4);
        }
        ReadObject<false>(*target, damaged);
        // The bytes are in native order, so this read sees even the undamaged words reversed,
        // which makes further wild counts.
        ReadObject<true>(*target, damaged, TransferOptions::ByteSwapped);
        SafeReadObject(*target, damaged, tree);
        // The last read took its script id from the undamaged first 24 bytes, so the class must
        // still be the same.
        ASSERT_EQ(target->GetManagedClass(), FieldClass("FieldMatrix"));
    }
}

// Two threads ask for the same list of a class that has no table yet. Whichever one installs its
// table first, both must get the same pointer.
TEST_F(ScriptFields, ThreadsCompilingOneClassShareTheFirstInstalledTable)
{
    MonoClass* klass = FieldClass("RacedScript");
    ScriptMethodCache* cache = ScriptMethodCache::FindOrCreate(klass, false, nullptr);
    ASSERT_NE(cache, nullptr);
    // The race is only exercised if no table exists yet, so this class must not be transferred
    // anywhere before this point.
    ASSERT_EQ(cache->FieldCommandTableCell().load(), nullptr);
    // Each thread writes only its own slot and the main thread reads after the joins, so no lock
    // is needed.
    const ScriptFieldCommandList* seen[2] = {};
    std::atomic<int> ready{0};
    MonoDomain* domain = MONO(mono_domain_get)();
    auto compile = [&](int which) {
        // A thread has to be attached to the Mono domain before it works with managed classes, and
        // detached again before it ends.
        ManagedThreadRegistry::Attach(domain);
        ready.fetch_add(1);
        // Both threads wait here until the other has arrived, so that their calls to Get start as
        // close together as possible.
        while (ready.load() < 2)
            std::this_thread::yield();
        seen[which] = ScriptFieldCommandTable::Get(cache, kScriptKeyStreamedWrite);
        ManagedThreadRegistry::Detach();
    };
    std::thread first(compile, 0);
    std::thread second(compile, 1);
    first.join();
    second.join();
    ASSERT_NE(seen[0], nullptr);
    EXPECT_EQ(seen[0], seen[1]);
    // A later request from the main thread must find the installed table as well, not a new one.
    EXPECT_EQ(ScriptFieldCommandTable::Get(cache, kScriptKeyStreamedWrite), seen[0]);
    // number, text, the nested enemy with its three fields, the list of points.
    EXPECT_EQ(seen[0]->size(), 7u);
    // Null tells the caller that this kind has no shared list and must be compiled for each read.
    EXPECT_EQ(ScriptFieldCommandTable::Get(cache, kScriptKeyStreamedReadSwapped), nullptr) << "never cached";
    // Gives back what FindOrCreate handed out, and comes last because the lists compared above
    // belong to this cache.
    ScriptMethodCache::Release(cache);
}
