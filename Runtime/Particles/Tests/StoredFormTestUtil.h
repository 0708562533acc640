#pragma once

#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

// A module stored as a field named by its type, with its clamps run after each read as the system
// runs them, and a value after it that shows the module's record ends where it should.
template <typename Module>
struct ModuleHolder
{
    Module module;
    std::int32_t after = 0;
    static const char* GetTypeString() { return "ModuleHolder"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(module, Module::GetTypeString());
        module.CheckConsistency();
        transfer.Transfer(after, "m_After");
    }
};

// "name:type" of each child of the node at path.
inline std::vector<std::string> StoredFields(const TypeTree& tree, const char* path)
{
    std::vector<std::string> fields;
    const TypeTree* node = FindTypeTreeChildByPath(tree, path);
    if (node != nullptr)
        for (const TypeTree& child : node->m_Children)
            fields.push_back(std::string(child.m_Name.c_str()) + ":" + child.m_Type.c_str());
    return fields;
}

// Reads the bytes written from source streamed, byte-swapped, through the safe reader over the
// tree, and byte-swapped through the safe reader, each into a fresh holder that check inspects.
template <typename Holder, typename Check>
void ReadInEveryForm(Holder& source, Check check)
{
    const TypeTree tree = BuildTypeTree(source);
    const ByteArray bytes = WriteValue(source);
    const char* const names[] = {"streamed", "swapped", "safe", "safe, swapped"};
    for (int pass = 0; pass < 4; ++pass)
    {
        SCOPED_TRACE(names[pass]);
        const bool swapped = pass % 2 == 1;
        ByteArray input = bytes;
        if (swapped)
        {
            ASSERT_TRUE(SwapByteOrderByTypeTree(input, tree));
        }
        Holder read;
        ReadResult result{};
        if (pass == 0)
            result = ReadValue<false>(read, input);
        else if (pass == 1)
            result = ReadValue<true>(read, input, TransferOptions::ByteSwapped);
        else
            result = SafeReadValue(read, input, tree, swapped ? std::uint32_t(TransferOptions::ByteSwapped) : 0u);
        EXPECT_FALSE(result.failed);
        check(read);
    }
}
