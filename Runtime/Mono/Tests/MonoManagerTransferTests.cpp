/*
 * Tests how a MonoManager is written, read and converted from stored data, and how the current
 * manager is found. StoredMonoManager describes the stored form separately, so a mistake in the
 * manager's own transfer code cannot cancel itself out. The tests fill such a value, serialize it
 * and read it into a manager made for the test, either as a plain stream or through SafeRead,
 * which also supplies the type tree. Scripts and assembly names are then compared with the
 * expected lists.
 */
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/Tests/MonoTestRuntime.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Carries no data; it gives PPtr the type name under which the manager stores its script
// references.
struct StoredScriptReference
{
    static const char* GetPPtrTypeString() { return "PPtr<MonoScript>"; }
};

// Stored under the type name "set" but held in a vector, so a test can write duplicates and
// unsorted items that a real set would drop or reorder before writing.
template <typename Element>
struct StoredSet
{
    std::vector<Element> items;
    static const char* GetTypeString() { return "set"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.TransferSTLStyleArray(items, TransferMetaFlags::NoMetaFlags);
    }
};

// A stored scripting manager of either version, written independently of the manager.
struct StoredMonoManager
{
    int version = 2;
    StoredSet<PPtr<StoredScriptReference>> scripts;
    std::vector<EngineString> assemblyNames;
    StoredSet<EngineString> customLibraries; // version 1 only

    static const char* GetTypeString() { return "MonoManager"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The version goes first, as it decides whether the custom libraries follow. With the
        // default of 2 they are neither written nor read.
        transfer.DeclareVersion(version);
        transfer.Transfer(scripts, "m_Scripts");
        transfer.Transfer(assemblyNames, "m_AssemblyNames");
        if (version == 1)
            transfer.Transfer(customLibraries, "m_CustomDlls");
    }
};

std::vector<EngineString> Names(std::initializer_list<const char*> texts)
{
    std::vector<EngineString> names;
    for (const char* text : texts)
        names.emplace_back(text);
    return names;
}

// Converts to std::string, so that whole lists can be compared with literals in one check.
std::vector<std::string> Texts(const std::vector<EngineString>& names)
{
    std::vector<std::string> texts;
    for (const EngineString& name : names)
        texts.emplace_back(name.CStr());
    return texts;
}

// Managers made here are never the active one: the live runtime's manager was made first.
class MonoManagerTransferTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(LiveMonoRuntime().manager, nullptr);
        m_Manager = static_cast<MonoManager*>(ProduceObject(ClassID::MonoManager, 0, kMemScriptManager, kCreateObjectDefault));
        ASSERT_NE(m_Manager, nullptr);
    }
    void TearDown() override { DeleteObject(m_Manager); }

    // Reads through the converting reader. The type tree is built from the same value as the
    // bytes, so it describes the version actually stored, and the manager can adapt older data to
    // its present form.
    void SafeRead(StoredMonoManager& stored)
    {
        const ByteArray bytes = WriteValue(stored);
        const TypeTree tree = BuildTypeTree(stored);
        MemoryStreamReader reader(bytes);
        SafeBinaryRead transfer;
        transfer.SetupForReading(&reader, 0, bytes.size(), tree, 0);
        m_Manager->VirtualRedirectTransfer(transfer);
    }

    MonoManager* m_Manager = nullptr;
};
} // namespace

TEST_F(MonoManagerTransferTest, TypeTreeIsVersionTwoWithScriptsThenAssemblyNames)
{
    TypeTree tree;
    GenerateTypeTree(*m_Manager, tree, 0);
    EXPECT_STREQ("MonoManager", tree.m_Type.c_str());
    EXPECT_EQ(2, tree.m_Version);
    // Exactly two children: the current form must not contain the version 1 list of custom
    // libraries.
    ASSERT_EQ(2u, tree.m_Children.size());
    const TypeTree* scripts = FindTypeTreeChildByPath(tree, "m_Scripts");
    ASSERT_NE(nullptr, scripts);
    EXPECT_STREQ("set", scripts->m_Type.c_str());
    const TypeTree* script = FindTypeTreeChildByPath(tree, "m_Scripts.Array.data");
    ASSERT_NE(nullptr, script);
    EXPECT_STREQ("PPtr<MonoScript>", script->m_Type.c_str());
    const TypeTree* name = FindTypeTreeChildByPath(tree, "m_AssemblyNames.Array.data");
    ASSERT_NE(nullptr, name);
    EXPECT_STREQ("string", name->m_Type.c_str());
    EXPECT_STREQ("vector", FindTypeTreeChildByPath(tree, "m_AssemblyNames")->m_Type.c_str());
}

TEST_F(MonoManagerTransferTest, StreamReadKeepsScriptsOrderedAndOnce)
{
    StoredMonoManager stored;
    // The references 40, 12, 40 must come out as the set 12, 40, sorted and without the repeat.
    stored.scripts.items = {PPtr<StoredScriptReference>(40), PPtr<StoredScriptReference>(12),
                            PPtr<StoredScriptReference>(40)};
    // The empty name must survive in the middle: dropping it would move GameScripts.dll from index
    // 2 to 1.
    stored.assemblyNames = Names({"MorvoEngine.dll", "", "GameScripts.dll"});
    ReadObjectFromMemory(*m_Manager, WriteValue(stored), 0);
    EXPECT_EQ((std::set<std::int32_t>{12, 40}), m_Manager->GetScripts());
    EXPECT_EQ((std::vector<std::string>{"MorvoEngine.dll", "", "GameScripts.dll"}), Texts(m_Manager->GetAssemblyNames()));

    // Written back: the set in order, then the names.
    ByteArray bytes;
    WriteObjectToMemory(bytes, *m_Manager, 0);
    StoredMonoManager written;
    // Reads the manager's output back through the independent description, which shows that the
    // stored bytes themselves are ordered and free of repeats.
    ReadValue<false>(written, bytes);
    ASSERT_EQ(2u, written.scripts.items.size());
    EXPECT_EQ(12, written.scripts.items[0].GetInstanceID());
    EXPECT_EQ(40, written.scripts.items[1].GetInstanceID());
    EXPECT_EQ(Texts(m_Manager->GetAssemblyNames()), Texts(written.assemblyNames));
}

TEST_F(MonoManagerTransferTest, VersionOneNamesAndCustomLibrariesAreConverted)
{
    StoredMonoManager stored;
    stored.version = 1;
    stored.assemblyNames = Names({"A", "B", "C"});
    stored.customLibraries.items = Names({"C", "D"});
    SafeRead(stored);
    // A and B give way to the engine assembly and an empty name in the first two places. C, which
    // stands in both stored lists, appears once, and D follows it.
    EXPECT_EQ((std::vector<std::string>{"MorvoEngine.dll", "", "C", "D"}), Texts(m_Manager->GetAssemblyNames()));
}

TEST_F(MonoManagerTransferTest, VersionTwoThroughTheConvertingReaderReadsNoCustomLibraries)
{
    StoredMonoManager stored;
    stored.assemblyNames = Names({"A", "B"});
    stored.scripts.items = {PPtr<StoredScriptReference>(8)};
    SafeRead(stored);
    // The same reader leaves A and B alone here, so it is the stored version that triggers the
    // replacement, not the way of reading.
    EXPECT_EQ((std::vector<std::string>{"A", "B"}), Texts(m_Manager->GetAssemblyNames()));
    EXPECT_EQ((std::set<std::int32_t>{8}), m_Manager->GetScripts());
}

TEST_F(MonoManagerTransferTest, FetchPrefersTheManagerInItsSlot)
{
    MonoManager* live = LiveMonoRuntime().manager;
    EXPECT_EQ(live, FetchMonoManager());
    SetManagerInContext(kMonoManagerSlot, m_Manager);
    EXPECT_EQ(m_Manager, FetchMonoManager());
    // The slot is cleared before TearDown deletes this manager, or it would keep a dangling
    // pointer. With the slot empty, the fetch finds the live manager again.
    SetManagerInContext(kMonoManagerSlot, nullptr);
    EXPECT_EQ(live, FetchMonoManager());
    EXPECT_STREQ("MonoManager", m_Manager->GetName());
}
