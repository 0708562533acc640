#pragma once

// Whole serialized files for reader tests: header, metadata with type trees, object table,
// external references and object data, in either byte order and any format version 2 to 9.
#include "Runtime/Serialization/SerializedFile.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <string>
#include <vector>

struct TestFileObject
{
    std::int32_t localID = 0;
    std::int32_t typeID = 0;
    std::int16_t classID = 0;
    std::int16_t destroyed = 0;
    std::uint32_t highIDBits = 0; // upper half of an 8-byte localID, ignored by the reader
    ByteArray data = ByteArray(); // already in the file's byte order
    // When set, written instead of the computed position/size (for bad-input tests).
    bool overrideRange = false;
    std::int32_t byteStart = 0;
    std::int32_t byteSize = 0;
};

struct TestFileType
{
    std::int32_t key = 0;
    TypeTree tree;
};

struct TestSerializedFile
{
    std::uint32_t version = 9;
    bool bigEndian = false;
    std::string writerVersion = "4.5.5f1";
    std::int32_t targetPlatform = 5;
    bool longIDs = false;
    std::vector<TestFileType> types;
    std::vector<TestFileObject> objects;
    std::vector<ExternalReference> externals;
    std::string finalString;
};

// Serialises the description; objects' data follow the metadata (version 9) or start the file.
ByteArray WriteSerializedFile(const TestSerializedFile& file);

// Describes live objects as the objects of one file: each gets the next local ID (from 1, in
// order), references between them are written as (0, local ID) and references to anything else
// as (0, 0). The objects are left alive; the caller deletes them when the file should load fresh.
TestSerializedFile DescribeObjectsAsFile(const std::vector<Object*>& sources);
// The same with the local IDs given (one per object, in order; references between the objects
// are written with them).
TestSerializedFile DescribeObjectsAsFile(const std::vector<Object*>& sources, const std::vector<std::int32_t>& localIDs);

// An object of another file that the described objects refer to: references to its instance ID
// are written as (fileID, localID), fileID being the 1-based position of that file in the
// description's external references (which the caller adds).
struct TestOutsideObject
{
    std::int32_t instanceID = 0;
    std::int32_t fileID = 0;
    std::int32_t localID = 0;
};
// The same with references into other files; references to anything else stay (0, 0).
TestSerializedFile DescribeObjectsAsFile(const std::vector<Object*>& sources, const std::vector<std::int32_t>& localIDs,
                                         const std::vector<TestOutsideObject>& outside);

// The instance IDs of the references the object's remapping transfer visits, in visiting order.
std::vector<std::int32_t> CollectVisitedReferences(Object& object);

// Header field positions, for tests that corrupt a written file.
enum TestHeaderField : std::size_t
{
    kHeaderMetadataSize = 0,
    kHeaderFileSize = 4,
    kHeaderVersion = 8,
    kHeaderDataOffset = 12,
    kHeaderEndianness = 16,
};
void PatchBigEndian32(ByteArray& bytes, std::size_t position, std::uint32_t value);
std::uint32_t PeekBigEndian32(const ByteArray& bytes, std::size_t position);

// Opens bytes as a file held in memory (the block list stays alive beside the file).
struct MemorySerializedFile
{
    BlockList blocks;
    SerializedAssetFilePtr file;
    bool opened = false;
};
MemorySerializedFile OpenSerializedFileInMemory(const ByteArray& bytes, std::uint32_t openFlags = 0);
