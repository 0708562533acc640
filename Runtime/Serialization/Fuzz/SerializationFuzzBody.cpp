/*
 * Reads the same input bytes five ways into fresh values: streamed and safe, each in both byte
 * orders, and once through an older settings layout. After each read RoundTrips writes the value,
 * reads it back and writes it again to compare the bytes. The type trees and converters live in
 * function statics, so they are set up once per process and shared by later inputs.
 */
#include "Runtime/Serialization/Fuzz/SerializationFuzzBody.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Serialization/TestWriter/TestRecords.h"

#include <cstring>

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
    // The static initializer runs once per process, and the count test leaves converters
    // registered elsewhere as they are.
    static const bool registered = [] {
        if (TypeConverterCount() == 0)
            RegisterDefaultTypeConversions();
        return true;
    }();
    (void)registered;
}
// A value read from damaged bytes must still be whole: its containers hold what their counts say.
template <typename T>
bool RoundTrips(T& value)
{
    // Comparing two writings instead of two values needs no equality operator on T, and a NaN with
    // unchanged bits still passes.
    const ByteArray first = WriteValue(value);
    T again;
    if (ReadValue<false>(again, first).failed)
        return false;
    const ByteArray second = WriteValue(again);
    return first.size() == second.size() && (first.empty() || std::memcmp(first.data(), second.data(), first.size()) == 0);
}
} // namespace

std::string RunSerializationFuzzInput(const std::uint8_t* data, std::size_t size)
{
    EnsureConversions();
    ByteArray bytes;
    bytes.assign(data, data + size);
    std::string fault;
    const auto check = [&fault](bool ok, const char* what) {
        if (!ok && fault.empty())
            fault = what;
    };
    {
        TestRecord record;
        // Whether the read failed is deliberately not looked at: damaged input may fail, but the
        // record it leaves must still round trip.
        ReadValue<false>(record, bytes);
        check(RoundTrips(record), "streamed read left a record that does not write back the same");
    }
    {
        TestRecord record;
        ReadValue<true>(record, bytes);
        check(RoundTrips(record), "byte-swapped streamed read left a record that does not write back the same");
    }
    {
        TestRecord record;
        SafeReadValue(record, bytes, CurrentRecordTree());
        check(RoundTrips(record), "safe read left a record that does not write back the same");
        TestRecord swapped;
        SafeReadValue(swapped, bytes, CurrentRecordTree(), TransferOptions::ByteSwapped);
        check(RoundTrips(swapped), "byte-swapped safe read left a record that does not write back the same");
    }
    {
        NewSettings settings;
        SafeReadValue(settings, bytes, OldSettingsTree());
        check(RoundTrips(settings), "converting read left settings that do not write back the same");
    }
    return fault;
}
