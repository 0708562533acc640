#include "Runtime/Serialization/Fuzz/SerializationFuzzBody.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Serialization/TestWriter/TestRecords.h"

namespace
{
const TypeTree& CurrentRecordTree()
{
    static TestRecord record;
    static const TypeTree tree = BuildTypeTree(record);
    return tree;
}

const TypeTree& OldSettingsTree()
{
    static OldSettings settings;
    static const TypeTree tree = BuildTypeTree(settings);
    return tree;
}

void EnsureConversions()
{
    static const bool registered = [] {
        if (TypeConverterCount() == 0)
            RegisterDefaultTypeConversions();
        return true;
    }();
    (void)registered;
}
} // namespace

void RunSerializationFuzzInput(const std::uint8_t* data, std::size_t size)
{
    EnsureConversions();
    ByteArray bytes;
    bytes.assign(data, data + size);
    {
        TestRecord record;
        ReadValue<false>(record, bytes);
    }
    {
        TestRecord record;
        ReadValue<true>(record, bytes);
    }
    {
        TestRecord record;
        SafeReadValue(record, bytes, CurrentRecordTree());
        TestRecord swapped;
        SafeReadValue(swapped, bytes, CurrentRecordTree(), TransferOptions::ByteSwapped);
    }
    {
        NewSettings settings;
        SafeReadValue(settings, bytes, OldSettingsTree());
    }
}
