#pragma once

// The object runtime with the project settings classes, a private preference store per test and
// the transfer helpers that write, read and describe a settings manager in every transfer kind.
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

class ProjectSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    // A registered object of the class; deleted with the fixture.
    template <typename Manager>
    Manager* Make(int classID)
    {
        return static_cast<Manager*>(MakeObject(classID));
    }
    Object* MakeObject(int classID);
    // Deletes every live object (the fixture does so at the end as well).
    static void DestroyAllObjects();

    std::filesystem::path m_ConfigFolder;

private:
    std::string m_SavedConfig;
    bool m_HadConfig = false;
};

ByteArray WriteObjectNative(Object& object);
TypeTree ObjectTypeTree(Object& object);
// StreamedBinaryRead of the given byte order over the whole array; false when the reader failed
// or did not end at the array's end.
bool ReadObjectStreamed(Object& object, const ByteArray& bytes, bool swapped);
// SafeBinaryRead against the stored tree; swapped data is read with the byte-swapped option.
bool ReadObjectSafe(Object& object, const ByteArray& bytes, const TypeTree& storedTree, bool swapped);

// The four ways a stored object reaches memory.
enum ReadKind
{
    kReadStreamedNative,
    kReadStreamedSwapped,
    kReadSafeNative,
    kReadSafeSwapped,
};
const char* ReadKindName(ReadKind kind);
// Writes source natively and reads it into target the given way (swapping the bytes first when the
// way reads swapped data).
bool RoundTrip(Object& source, Object& target, ReadKind kind);
// Reads data written from a value of an older layout (a test struct whose type name is the class
// name) with the type-tree reader, native or swapped.
template <typename OldLayout>
bool ReadOldLayout(Object& target, OldLayout& old, bool swapped)
{
    ByteArray bytes = WriteValue(old);
    const TypeTree tree = BuildTypeTree(old);
    if (swapped && !SwapByteOrderByTypeTree(bytes, tree))
        return false;
    return ReadObjectSafe(target, bytes, tree, swapped);
}
