// Text assets and script assets: text checks and the stored layouts of every version.
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Mono/ScriptMethodCache.h"
#include "Runtime/Mono/TextAsset.h"
#include "Runtime/Mono/Tests/MonoTestRuntime.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace
{
// The cast is unchecked, so T must be the class registered under classID. The caller owns the
// object and ends it with DeleteObject.
template <typename T>
T* Make(int classID)
{
    return static_cast<T*>(ProduceObject(classID, 0, kMemBaseObject, kCreateObjectDefault));
}

std::string Text(const EngineString& text)
{
    // Passing the size keeps zero bytes inside the text, where a copy from the bare pointer would
    // stop at the first one.
    return std::string(text.c_str(), text.size());
}

// A stored text asset written independently of the class; the path is optional.
struct StoredTextAsset
{
    EngineString name;
    EngineString script;
    EngineString pathName;
    // Steers the layout and is not stored itself. With false the type tree has no m_PathName at
    // all, which differs from storing an empty path.
    bool withPath = true;

    static const char* GetTypeString() { return "TextAsset"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(script, "m_Script");
        if (withPath)
            transfer.Transfer(pathName, "m_PathName");
    }
};

// A stored script of any version: version 1 names its assembly by an identifier.
struct StoredMonoScript
{
    // Sets both the declared version and the name of the assembly field. The default is the
    // version that MonoScript itself declares, as the type tree check further down expects, so the
    // two have to move together.
    int version = 4;
    EngineString name;
    std::int32_t executionOrder = 0;
    std::uint32_t propertiesHash = 0;
    EngineString className;
    EngineString nameSpace;
    EngineString assembly;
    bool editorScript = false;

    static const char* GetTypeString() { return "MonoScript"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(name, "m_Name");
        transfer.DeclareVersion(version);
        transfer.Transfer(executionOrder, "m_ExecutionOrder", 16);
        transfer.Transfer(propertiesHash, "m_PropertiesHash", 16);
        transfer.Transfer(className, "m_ClassName", 16);
        transfer.Transfer(nameSpace, "m_Namespace", 16);
        // Version 1 gives m_AssemblyIdentifier, versions 2 to 4 give m_AssemblyName. The type tree
        // carries this name, so the reader can tell the two layouts apart.
        transfer.Transfer(assembly, version <= 1 ? "m_AssemblyIdentifier" : "m_AssemblyName", 16);
        transfer.Transfer(editorScript, "m_IsEditorScript", 1);
    }
};

// Supplies only the type string, so that a reference in the stored layout is described as
// PPtr<MonoScript> without involving the real class.
struct StoredReference
{
    static const char* GetPPtrTypeString() { return "PPtr<MonoScript>"; }
};
struct StoredGameObjectReference
{
    static const char* GetPPtrTypeString() { return "PPtr<GameObject>"; }
};

// A stored script component without fields of its own script.
struct StoredMonoBehaviour
{
    PPtr<StoredGameObjectReference> gameObject;
    std::uint8_t enabled = 1;
    PPtr<StoredReference> script;
    EngineString name;

    static const char* GetTypeString() { return "MonoBehaviour"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(gameObject, "m_GameObject");
        transfer.Transfer(enabled, "m_Enabled");
        // The enabled flag takes a single byte; without the padding after it, the script reference
        // would start at a different offset from the one the component uses.
        transfer.Align();
        transfer.Transfer(script, "m_Script");
        transfer.Transfer(name, "m_Name");
    }
};

// Writes the value, builds a type tree of the same layout and reads the object through
// SafeBinaryRead, which is given that tree. Fields are matched against the described layout, so a
// stored value may lack a field or carry an older name. ReadObjectFromMemory gets no tree and
// needs bytes in the object's current layout.
template <typename Stored>
void SafeReadInto(Object& object, Stored& stored)
{
    const ByteArray bytes = WriteValue(stored);
    const TypeTree tree = BuildTypeTree(stored);
    MemoryStreamReader reader(bytes);
    SafeBinaryRead transfer;
    transfer.SetupForReading(&reader, 0, bytes.size(), tree, 0);
    object.VirtualRedirectTransfer(transfer);
}

// A fatal failure in SetUp keeps the test body from running, so the tests below use the manager
// without checking it again.
class ScriptAssets : public testing::Test
{
protected:
    void SetUp() override { ASSERT_NE(LiveMonoRuntime().manager, nullptr); }
};
} // namespace

TEST_F(ScriptAssets, TextIsKeptWhenValidAndStrippedToASCIIWhenNot)
{
    struct Case
    {
        const char* name;
        std::string text;
        bool binary;
        std::string expected;
    };
    // In the third row 0xE9 opens a three-byte sequence but a space follows, so the whole text is
    // invalid. Stripping then drops each byte above 0x7F, the valid pair C3 A9 included, which
    // leaves "caf !". The binary row holds the same lone byte and stays whole because the flag
    // skips the check. When adding rows, remember that a hex escape swallows any hex digits that
    // follow it.
    const Case cases[] = {
        {"plain ASCII", "hello", false, "hello"},
        {"UTF-8 above U+007F", "h\xC3\xA9llo \xE2\x82\xAC", false, "h\xC3\xA9llo \xE2\x82\xAC"},
        {"lone 0xE9 drops every high byte", "caf\xE9 \xC3\xA9!", false, "caf !"},
        {"binary keeps its bytes", "caf\xE9\x7F", true, "caf\xE9\x7F"},
        {"empty stays empty", "", false, ""},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        TextAsset* asset = Make<TextAsset>(ClassID::TextAsset);
        // The answer is true in each row, so stripped text does not count as a failure.
        EXPECT_TRUE(asset->SetTextChecked(EngineString(row.text.data(), row.text.size()), row.binary));
        EXPECT_EQ(row.expected, Text(asset->GetScript()));
        EXPECT_TRUE(asset->GetDefinedClassName().empty());
        DeleteObject(asset);
    }
}

TEST_F(ScriptAssets, TextAssetReadsWithAndWithoutItsPath)
{
    TextAsset* asset = Make<TextAsset>(ClassID::TextAsset);
    StoredTextAsset stored{EngineString("notes"), EngineString("body"), EngineString("Assets/notes.txt")};
    // Read without a type tree, so the stored struct must match the current layout, path included.
    ReadObjectFromMemory(*asset, WriteValue(stored), 0);
    EXPECT_STREQ("notes", asset->GetName());
    EXPECT_EQ("body", Text(asset->GetScript()));
    EXPECT_EQ("Assets/notes.txt", Text(asset->GetPathName()));

    TextAsset* older = Make<TextAsset>(ClassID::TextAsset);
    // The final false leaves the path out of the bytes and the tree; the read must still succeed
    // and leave the path empty.
    StoredTextAsset withoutPath{EngineString("old"), EngineString("text"), EngineString(), false};
    SafeReadInto(*older, withoutPath);
    EXPECT_EQ("text", Text(older->GetScript()));
    EXPECT_TRUE(older->GetPathName().empty());

    ByteArray bytes;
    WriteObjectToMemory(bytes, *asset, 0);
    // Keeps withPath at its default of true, so reading the bytes back also proves that the asset
    // writes its path.
    StoredTextAsset written;
    ReadValue<false>(written, bytes);
    EXPECT_EQ("body", Text(written.script));
    EXPECT_EQ("Assets/notes.txt", Text(written.pathName));
    DeleteObject(asset);
    DeleteObject(older);
}

TEST_F(ScriptAssets, ScriptLayoutsOfEveryVersionRead)
{
    struct Case
    {
        const char* name;
        int version;
        const char* nameSpace;
        const char* assembly;
        const char* expectedNamespace;
        const char* expectedAssembly;
    };
    // Only version 1 translates its identifier. "Morvo Engine Special" with no namespace becomes
    // MorvoEngine and MorvoEngine.dll, while "Game" keeps the namespace GameCode and becomes
    // "Assembly - Game.dll". From version 2 on, the stored name and namespace come through
    // unchanged, an empty namespace included, as the version 3 row shows.
    const Case cases[] = {
        {"version 1 engine identifier", 1, "", "Morvo Engine Special", "MorvoEngine", "MorvoEngine.dll"},
        {"version 1 editor identifier", 1, "", "Morvo Editor Special", "MorvoEditor", "MorvoEditor.dll"},
        {"version 1 game identifier", 1, "GameCode", "Game", "GameCode", "Assembly - Game.dll"},
        {"version 2 assembly name", 2, "GameCode", "Game.dll", "GameCode", "Game.dll"},
        {"version 3 assembly name", 3, "", "Other.dll", "", "Other.dll"},
        {"version 4 assembly name", 4, "GameCode", "GameScripts.dll", "GameCode", "GameScripts.dll"},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        StoredMonoScript stored;
        stored.version = row.version;
        stored.name = "Player";
        // A negative order shows that the sign survives the read, and the hash below has its top
        // bit set, so it would show a conversion to a signed value.
        stored.executionOrder = -20;
        stored.propertiesHash = 0xA1B2C3D4u;
        stored.className = "Player";
        stored.nameSpace = row.nameSpace;
        stored.assembly = row.assembly;
        stored.editorScript = true;
        MonoScript* script = Make<MonoScript>(ClassID::MonoScript);
        SafeReadInto(*script, stored);
        EXPECT_STREQ("Player", script->GetName());
        EXPECT_EQ(-20, script->GetExecutionOrder());
        EXPECT_EQ(0xA1B2C3D4u, script->GetPropertiesHash());
        EXPECT_EQ(row.expectedNamespace, Text(script->GetNameSpace()));
        EXPECT_EQ(row.expectedAssembly, Text(script->GetAssemblyName()));
        EXPECT_TRUE(script->IsEditorScript());
        DeleteObject(script);
    }
}

TEST_F(ScriptAssets, ScriptStreamsItsFieldsWithoutTheText)
{
    StoredMonoScript stored;
    stored.name = "Player";
    stored.executionOrder = 7;
    stored.className = "Player";
    stored.nameSpace = "GameCode";
    stored.assembly = "GameScripts.dll";
    MonoScript* script = Make<MonoScript>(ClassID::MonoScript);
    ReadObjectFromMemory(*script, WriteValue(stored), 0);
    // The class lookups below rely on this call coming after the read, when the class name,
    // namespace and assembly are filled in.
    script->AwakeAfterLoad(1);
    EXPECT_EQ("GameCode.Player", Text(script->GetFullClassName()));
    EXPECT_EQ("Player", Text(script->GetDefinedClassName()));
    EXPECT_EQ(TestClass("GameCode", "Player"), script->GetClass());
    EXPECT_EQ(kScriptTypeMonoBehaviour, script->GetScriptType());

    ByteArray bytes;
    WriteObjectToMemory(bytes, *script, 0);
    // Equal sizes show that the script writes the stored fields and nothing more; a text field
    // would add bytes. The type tree check at the end confirms it by finding no m_Script.
    EXPECT_EQ(WriteValue(stored).size(), bytes.size());
    StoredMonoScript written;
    ReadValue<false>(written, bytes);
    EXPECT_EQ(7, written.executionOrder);
    EXPECT_EQ("GameScripts.dll", Text(written.assembly));

    TypeTree tree;
    GenerateTypeTree(*script, tree, 0);
    EXPECT_EQ(4, tree.m_Version);
    const TypeTree* editor = FindTypeTreeChildByPath(tree, "m_IsEditorScript");
    ASSERT_NE(nullptr, editor);
    EXPECT_STREQ("bool", editor->m_Type.c_str());
    EXPECT_EQ(nullptr, FindTypeTreeChildByPath(tree, "m_Script"));
    DeleteObject(script);
}

TEST_F(ScriptAssets, GlobalNamespaceHasNoLeadingDotAndMissingClassesShareOneRecord)
{
    MonoScript* first = Make<MonoScript>(ClassID::MonoScript);
    // With an empty namespace the full name must be "Nowhere" and not ".Nowhere". The second
    // script has a namespace but no such class either, so two different names end in the same
    // missing state.
    first->Init(EngineString(), EngineString("Nowhere"), EngineString(), EngineString("GameScripts.dll"), false);
    first->AwakeAfterLoad(4);
    MonoScript* second = Make<MonoScript>(ClassID::MonoScript);
    second->Init(EngineString(), EngineString("AlsoMissing"), EngineString("GameCode"), EngineString("GameScripts.dll"), false);
    second->AwakeAfterLoad(4);
    EXPECT_EQ("Nowhere", Text(first->GetFullClassName()));
    EXPECT_EQ(nullptr, first->GetClass());
    EXPECT_EQ(kScriptTypeClassMissing, first->GetScriptType());
    // Both classes resolve to null, so both scripts get the same cache record, the one filed under
    // the key of the null class.
    EXPECT_EQ(first->GetMethodCache(), second->GetMethodCache());
    EXPECT_NE(LiveMonoRuntime().manager->GetScripts().count(first->GetInstanceID()), 0u);
    DeleteObject(first);
    DeleteObject(second);
    // The shared record goes once the last script using it is deleted. The check therefore counts
    // on other tests having deleted their scripts with missing classes.
    EXPECT_EQ(0u, LiveMonoRuntime().manager->GetScriptCaches().count(ScriptClassKeyHash(nullptr)));
}

TEST_F(ScriptAssets, ReadingAScriptComponentMakesItsInstanceBeforeAnyCallback)
{
    // A script without fields of its own: the stored component is only the component's fields.
    MonoScript* script = MonoScript::CreateForClass(TestClass("GameCode", "Camera"));
    StoredMonoBehaviour stored;
    // The reference is stored as an instance ID, so the script must exist before the component is
    // read, or the ID would lead to no script.
    stored.script = PPtr<StoredReference>(script->GetInstanceID());
    stored.name = "Loose";
    MonoBehaviour* behaviour = Make<MonoBehaviour>(ClassID::MonoBehaviour);
    ReadObjectFromMemory(*behaviour, WriteValue(stored), 0);
    // AwakeAfterLoad is not called here: the read alone must create the managed instance, while
    // DidAwake still answers false.
    EXPECT_NE(behaviour->GetInstance(), nullptr);
    EXPECT_EQ(TestClass("GameCode", "Camera"), behaviour->GetManagedClass());
    EXPECT_EQ(script->GetInstanceID(), behaviour->GetScriptInstanceID());
    EXPECT_STREQ("Loose", behaviour->GetName());
    EXPECT_EQ("GameCode.Camera", Text(behaviour->GetScriptFullClassName()));
    EXPECT_FALSE(behaviour->DidAwake());

    ByteArray bytes;
    WriteObjectToMemory(bytes, *behaviour, 0);
    const ByteArray expected = WriteValue(stored);
    // Compares the complete stream, so the enabled flag, the padding, the reference and the name
    // must all be written back exactly as they were read.
    EXPECT_EQ(std::vector<std::uint8_t>(expected.begin(), expected.end()), std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    TypeTree tree;
    GenerateTypeTree(*behaviour, tree, 0);
    const TypeTree* reference = FindTypeTreeChildByPath(tree, "m_Script");
    ASSERT_NE(nullptr, reference);
    EXPECT_STREQ("PPtr<MonoScript>", reference->m_Type.c_str());
    // The component goes first, since it refers to the script.
    DeleteObject(behaviour);
    DeleteObject(script);
}

TEST_F(ScriptAssets, SearchesDropScriptsThatNoLongerExist)
{
    MonoManager* manager = LiveMonoRuntime().manager;
    MonoScript* gone = MonoScript::CreateForClass(TestClass("GameCode", "Camera"));
    MonoScript* kept = MonoScript::CreateForClass(TestClass("GameCode", "Player"));
    // Taken before the deletion, because the object cannot be asked for its ID afterwards.
    const std::int32_t goneID = gone->GetInstanceID();
    DeleteObject(gone);
    // Deleting a script leaves its ID in the manager's set; the next search is what removes it.
    EXPECT_EQ(manager->GetScripts().count(goneID), 1u);
    // The name matches no script, so the search cannot end early on a hit and has to pass the
    // stale entry, which it drops on the way.
    EXPECT_EQ(manager->FindScriptByClassName("NoSuchScript"), nullptr);
    EXPECT_EQ(manager->GetScripts().count(goneID), 0u);
    EXPECT_EQ(manager->FindScriptByClassName("Player"), kept);
    EXPECT_EQ(manager->FindScriptForClass(TestClass("GameCode", "Player")), kept);
    EXPECT_EQ(manager->FindScript("Player", "GameCode", "GameScripts.dll"), kept);
    // An empty namespace means the global one and is no wildcard, so GameCode.Player does not
    // match.
    EXPECT_EQ(manager->FindScript("Player", "", "GameScripts.dll"), nullptr);
    DeleteObject(kept);
}

// A game assembly whose script base class lives in a library assembly left out of the data folder:
// the classes that need the library cannot load, and the log names the library and the first
// script class that needed it once; a script of the same assembly that needs only the engine loads.
TEST_F(ScriptAssets, AScriptWhoseBaseClassAssemblyIsMissingNamesThatAssemblyOnce)
{
    // Copied here and not at the start of the runtime, so this assembly stays out of the list that
    // the manager reloads. Overwriting lets the test run again in the same process, where the file
    // is already in place.
    const std::string path = LiveMonoRuntime().dataFolder + "/Managed/BrokenBaseScripts.dll";
    std::filesystem::copy_file(std::string(MORVO_TEST_MANAGED_DIR) + "/BrokenBaseScripts.dll", path,
                               std::filesystem::copy_options::overwrite_existing);
    // The test depends on this absence: with the library present, the two derived classes could
    // load.
    ASSERT_FALSE(std::filesystem::exists(LiveMonoRuntime().dataFolder + "/Managed/ScriptBaseLibrary.dll"));
    // Opened directly in the current domain, since the manager's assembly names do not include it.
    ASSERT_NE(MONO(mono_domain_assembly_open)(MONO(mono_domain_get)(), path.c_str()), nullptr);

    // Starts after the assembly is opened, so only messages logged from the script lookups onwards
    // are counted.
    LogEntryCapture capture;
    // The order matters. The checks below use the positions, and DerivedScript must come first
    // because the message names the first class that needed the library.
    const char* const classes[] = {"DerivedScript", "AnotherDerivedScript", "Standalone", "NotDefinedHere"};
    std::vector<MonoScript*> scripts;
    for (const char* name : classes)
    {
        MonoScript* script = Make<MonoScript>(ClassID::MonoScript);
        script->Init(EngineString(), EngineString(name), EngineString("BrokenBase"), EngineString("BrokenBaseScripts.dll"),
                     false);
        script->AwakeAfterLoad(4);
        scripts.push_back(script);
    }
    EXPECT_EQ(kScriptTypeClassMissing, scripts[0]->GetScriptType());
    EXPECT_EQ(kScriptTypeClassMissing, scripts[1]->GetScriptType());
    EXPECT_EQ(kScriptTypeMonoBehaviour, scripts[2]->GetScriptType());
    // This class is missing for another reason: the assembly does not define it. It must not add a
    // message that blames the library.
    EXPECT_EQ(kScriptTypeClassMissing, scripts[3]->GetScriptType());
    std::vector<std::string> naming;
    for (const std::string& message : capture.Messages())
        if (message.find("needs the assembly") != std::string::npos)
            naming.push_back(message);
    // Only the missing library: not the engine or the core library, which are loaded.
    ASSERT_EQ(1u, naming.size());
    // AnotherDerivedScript fails for the same reason but adds no second message, so the only entry
    // carries the name of the first class.
    EXPECT_NE(naming[0].find("The script class 'BrokenBase.DerivedScript' could not be loaded: its assembly "
                             "'BrokenBaseScripts' needs the assembly 'ScriptBaseLibrary', which is missing"),
              std::string::npos)
        << naming[0];
    for (MonoScript* script : scripts)
        DeleteObject(script);
}
