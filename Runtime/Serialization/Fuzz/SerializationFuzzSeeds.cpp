/*
 * Builds the seeds at run time from the current record types, so they follow a change of layout
 * without stored sample files. One function yields bare values for the transfer readers, the other
 * whole files, and both pass their bytes through ToSeed.
 */
#include "Runtime/Serialization/Fuzz/SerializationFuzzSeeds.h"

#include "Runtime/Serialization/TestWriter/SerializedFileWriter.h"
#include "Runtime/Serialization/TestWriter/TestRecords.h"

namespace
{
std::vector<std::uint8_t> ToSeed(const ByteArray& bytes)
{
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}
} // namespace

FuzzSeedList SerializationFuzzerSeeds()
{
    TestRecord record = MakeFilledTestRecord();
    const ByteArray native = WriteValue(record);
    OldSettings old;
    old.removedNames = {EngineString("x"), EngineString("yz")};
    ByteArray swapped = native;
    // Swapping a copy along the type tree keeps both byte orders on exactly the same values.
    SwapByteOrderByTypeTree(swapped, BuildTypeTree(record));
    return {ToSeed(native), ToSeed(WriteValue(old)), {}, ToSeed(swapped)};
}

FuzzSeedList SerializedFileFuzzerSeeds()
{
    TestRecord record = MakeFilledTestRecord();
    FuzzSeedList files;
    for (std::uint32_t version : {2u, 3u, 5u, 6u, 7u, 8u, 9u})
        for (bool bigEndian : {false, true})
            for (bool withTypes : {false, true})
            {
                // Files without type trees carry the writer's version only from version 7 on.
                if (!withTypes && version < 7)
                    continue;
                TestSerializedFile file;
                file.version = version;
                file.bigEndian = bigEndian;
                // Only big-endian files from version 7 on get long IDs, so versions 7, 8 and 9 are
                // each seeded with both settings.
                file.longIDs = version >= 7 && bigEndian;
                if (withTypes)
                    file.types.push_back({114, BuildTypeTree(record)});
                for (std::int32_t id : {1, 4, 9})
                    file.objects.push_back({.localID = id, .typeID = 114, .classID = 114, .data = ByteArray(24, 3)});
                file.externals.push_back({"sharedassets0.assets", 0, {{1, 2, 3, 4}}});
                file.externals.push_back({"library/morvo default resources", 3, {}});
                file.finalString = "end";
                files.push_back(ToSeed(WriteSerializedFile(file)));
            }
    // The loops yield 14 files with types and 6 without; the empty input and twenty zero bytes
    // bring the list to 22.
    files.push_back({});
    files.push_back(std::vector<std::uint8_t>(20, 0));
    return files;
}
