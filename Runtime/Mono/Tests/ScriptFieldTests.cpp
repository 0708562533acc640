// Script fields through every transfer kind: the C# scripts of FieldScripts.dll fill themselves
// and describe their values as text, so a round trip is checked by comparing descriptions.
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/ScriptFieldCommands.h"
#include "Runtime/Mono/ScriptFieldWrappers.h"
#include "Runtime/Mono/ScriptMethodCache.h"
#include "Runtime/Mono/Tests/MonoTestRuntime.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Serialization/RemapPPtrTransfer.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
MonoClass* FieldClass(const char* name)
{
    return TestClass("FieldTests", name);
}

MonoObject* Invoke(MonoObject* target, const char* method, void** arguments = nullptr)
{
    MonoMethod* found = MONO(mono_class_get_method_from_name)(MONO(mono_object_get_class)(target), method, -1);
    MonoObject* exception = nullptr;
    MonoObject* result = MONO(mono_runtime_invoke)(found, target, arguments, &exception);
    EXPECT_EQ(exception, nullptr) << method;
    return result;
}

std::string Describe(MonoObject* target)
{
    return EngineStringFromManaged(reinterpret_cast<MonoString*>(Invoke(target, "Describe"))).c_str();
}

MonoObject* GetField(MonoObject* target, const char* name)
{
    MonoClassField* field = MONO(mono_class_get_field_from_name)(MONO(mono_object_get_class)(target), name);
    MonoObject* value = nullptr;
    MONO(mono_field_get_value)(target, field, &value);
    return value;
}

void SetIntField(MonoObject* target, const char* name, int value)
{
    MonoClassField* field = MONO(mono_class_get_field_from_name)(MONO(mono_object_get_class)(target), name);
    MONO(mono_field_set_value)(target, field, &value);
}

int GetIntField(MonoObject* target, const char* name)
{
    MonoClassField* field = MONO(mono_class_get_field_from_name)(MONO(mono_object_get_class)(target), name);
    int value = 0;
    MONO(mono_field_get_value)(target, field, &value);
    return value;
}

int ReadStaticField(const char* className, const char* fieldName)
{
    return ReadStaticInt("FieldTests", className, fieldName);
}

template <typename Engine>
Engine* Wrapped(MonoObject* target, const char* field)
{
    return WrappedEngineValue<Engine>(GetField(target, field));
}

MonoObject* ArrayElement(MonoObject* target, const char* field, int index)
{
    return ManagedArrayGetReference(reinterpret_cast<MonoArray*>(GetField(target, field)), index);
}

void Replace(std::string& text, const std::string& from, const std::string& to)
{
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

const TypeTree* FindNode(const TypeTree& tree, const std::string& path)
{
    const std::size_t slash = path.find('/');
    const std::string head = path.substr(0, slash);
    for (const TypeTree& child : tree.m_Children)
    {
        if (child.m_Name == std::string_view(head))
            return slash == std::string::npos ? &child : FindNode(child, path.substr(slash + 1));
    }
    return nullptr;
}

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
        if (index++ >= 4)
            names += std::string(child.m_Name.c_str()) + " ";
    }
    return names;
}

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
    std::vector<std::int32_t> seen;
    std::vector<std::uint32_t> flags;
};

class ScriptFields : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(LiveMonoRuntime().manager, nullptr);
        ASSERT_NE(FieldClass("FieldMatrix"), nullptr);
        MonoMethod* reset = MONO(mono_class_get_method_from_name)(FieldClass("CallbackCounts"), "Reset", 0);
        MonoObject* exception = nullptr;
        MONO(mono_runtime_invoke)(reset, nullptr, nullptr, &exception);
    }
    void TearDown() override
    {
        for (auto it = m_Objects.rbegin(); it != m_Objects.rend(); ++it)
        {
            if (Object* object = FindObjectByInstanceID(*it))
                DeleteObject(object);
        }
    }

    MonoBehaviour* Behaviour(const char* className)
    {
        MonoScript*& script = m_Scripts[className];
        if (script == nullptr)
        {
            script = MonoScript::CreateForClass(FieldClass(className));
            m_Objects.insert(m_Objects.begin(), script->GetInstanceID());
        }
        MonoBehaviour* behaviour =
            static_cast<MonoBehaviour*>(ProduceObject(ClassID::MonoBehaviour, 0, kMemBaseObject, kCreateObjectDefault));
        m_Objects.push_back(behaviour->GetInstanceID());
        behaviour->SetScript(script->GetInstanceID(), nullptr);
        return behaviour;
    }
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
        MonoBehaviour* peer = Behaviour("FieldMatrix");
        void* arguments[] = {Texture(), peer->GetInstance()};
        Invoke(behaviour->GetInstance(), "Fill", arguments);
        MonoObject* instance = behaviour->GetInstance();
        Gradient* gradient = Wrapped<Gradient>(instance, "gradient");
        gradient->GetKey(0) = ColorRGBA8(10, 20, 30, 40);
        gradient->GetColorTime(1) = 40000;
        *Wrapped<RectOffset>(instance, "offset") = RectOffset{1, 2, 3, 4};
        GUIStyle& style = *Wrapped<GUIStyle>(instance, "style");
        style.name = "Box";
        style.font.instanceID = 77;
        style.states[5].background.instanceID = 78;
        style.states[3].textColor = ColorRGBA(0.5f, 0.25f, 1.0f, 0.75f);
        style.fontSize = 13;
        style.wordWrap = true;
        style.contentOffset = Vector2f(3.0f, -4.0f);
        style.stretchHeight = true;
        WrappedEngineValue<GUIStyle>(ArrayElement(instance, "styles", 0))->name = "Element";
        return behaviour;
    }

    std::map<std::string, MonoScript*> m_Scripts;
    std::vector<std::int32_t> m_Objects;
};

// What a read gives back for what was written: strings never read as null, null arrays read as
// empty arrays and null wrapper values (fields and elements) read as new objects.
std::string ExpectedAfterRead(std::string written)
{
    ReplaceAll(written, "~", "''");
    Replace(written, "nullCurve=<null>", "nullCurve=set");
    Replace(written, "nullNumbers=<null>", "nullNumbers={}");
    Replace(written, "curves={set,<null>}", "curves={set,set}");
    Replace(written, "offsets={set,<null>}", "offsets={set,set}");
    return written;
}

void ExpectSameWrapperValues(MonoObject* expected, MonoObject* actual)
{
    const AnimationCurve& curveA = *Wrapped<AnimationCurve>(expected, "curve");
    const AnimationCurve& curveB = *Wrapped<AnimationCurve>(actual, "curve");
    ASSERT_EQ(curveB.GetKeyCount(), 2);
    EXPECT_EQ(curveB.GetKey(1).time, curveA.GetKey(1).time);
    EXPECT_EQ(curveB.GetKey(1).inSlope, 0.5f);
    EXPECT_EQ(curveB.GetPreInfinityInternal(), curveA.GetPreInfinityInternal());
    const Gradient& gradient = *Wrapped<Gradient>(actual, "gradient");
    EXPECT_EQ(const_cast<Gradient&>(gradient).GetKey(0), ColorRGBA8(10, 20, 30, 40));
    EXPECT_EQ(const_cast<Gradient&>(gradient).GetColorTime(1), 40000);
    const RectOffset& offset = *Wrapped<RectOffset>(actual, "offset");
    EXPECT_EQ((std::vector<int>{offset.left, offset.right, offset.top, offset.bottom}), (std::vector<int>{1, 2, 3, 4}));
    const GUIStyle& style = *Wrapped<GUIStyle>(actual, "style");
    EXPECT_STREQ(style.name.c_str(), "Box");
    EXPECT_EQ(style.font.instanceID, 77);
    EXPECT_EQ(style.states[5].background.instanceID, 78);
    EXPECT_EQ(style.states[3].textColor, ColorRGBA(0.5f, 0.25f, 1.0f, 0.75f));
    EXPECT_EQ(style.fontSize, 13);
    EXPECT_TRUE(style.wordWrap);
    EXPECT_EQ(style.contentOffset, Vector2f(3.0f, -4.0f));
    EXPECT_TRUE(style.stretchHeight);
    EXPECT_STREQ(WrappedEngineValue<GUIStyle>(ArrayElement(actual, "styles", 0))->name.c_str(), "Element");
    ASSERT_NE(ArrayElement(actual, "curves", 1), nullptr);
    EXPECT_EQ(WrappedEngineValue<AnimationCurve>(ArrayElement(actual, "curves", 1))->GetPreInfinityInternal(), 2);
}

template <bool kSwap>
ReadResult ReadObject(Object& object, const ByteArray& bytes, std::uint32_t options = 0)
{
    MemoryStreamReader reader(bytes);
    StreamedBinaryRead<kSwap> transfer(options);
    transfer.GetCachedReader().Attach(&reader, 0, bytes.size());
    object.VirtualRedirectTransfer(transfer);
    const bool failed = transfer.GetCachedReader().HasFailed();
    return {transfer.GetCachedReader().End(), failed};
}

ReadResult SafeReadObject(Object& object, const ByteArray& bytes, const TypeTree& tree, std::uint32_t options = 0)
{
    MemoryStreamReader reader(bytes);
    SafeBinaryRead transfer;
    transfer.SetupForReading(&reader, 0, bytes.size(), tree, options);
    object.VirtualRedirectTransfer(transfer);
    const bool failed = transfer.GetCachedReader().HasFailed();
    return {transfer.End(), failed};
}

void Remap(Object& object, GenerateIDFunctor& functor, bool writeBack)
{
    RemapPPtrTransfer transfer(0, writeBack);
    transfer.SetGenerateIDFunctor(&functor);
    object.VirtualRedirectTransfer(transfer);
}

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
        MonoBehaviour* source = FilledMatrix();
        ByteArray bytes;
        WriteObjectToMemory(bytes, *source, 0);
        TypeTree tree;
        GenerateTypeTree(*source, tree, 0);
        const std::string written = Describe(source->GetInstance());

        const bool swapped = row.kind == ReadKind::Swapped || row.kind == ReadKind::SafeSwapped;
        if (swapped)
        {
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
        if (row.kind == ReadKind::Native || row.kind == ReadKind::Swapped)
        {
            EXPECT_EQ(result.position, bytes.size());
        }
        EXPECT_EQ(Describe(target->GetInstance()), ExpectedAfterRead(written));
        ExpectSameWrapperValues(source->GetInstance(), target->GetInstance());
    }
}

