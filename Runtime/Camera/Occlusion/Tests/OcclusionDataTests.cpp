/*
 * Tests the byte-level handling of occlusion data: loading, byte order, header checks, portal
 * state bits and user indices. Images come either from a small room grid run through the builder
 * or from zeroed buffers with a few header words patched in by PutU32. An AlignedBlob is a copy,
 * so a test that patches its bytes again has to make a new blob to see the change. Some tests go
 * through the loader; the others cast a blob straight to OcclusionData and so skip whatever
 * loading does to the bytes.
 */
#include "Runtime/Camera/Occlusion/OcclusionData.h"
#include "Runtime/Camera/Occlusion/OcclusionDataValidator.h"
#include "Runtime/Camera/Occlusion/Tests/OcclusionDataBuilder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

using namespace Occlusion;
using namespace OcclusionTest;

namespace
{
// Counts each call, including an allocation that fails. failNext stays set until the test clears
// it, so it fails all later allocations and not just the next one.
class CountingAllocator : public OcclusionAllocator
{
public:
    void* Allocate(size_t size, int flags) override
    {
        ++allocations;
        lastSize = size;
        return failNext ? nullptr : std::malloc(size);
    }
    void Free(void* block) override
    {
        ++frees;
        std::free(block);
    }
    int allocations = 0;
    int frees = 0;
    size_t lastSize = 0;
    bool failNext = false;
};

// A stream that hands out its bytes a few at a time.
class TrickleStream : public OcclusionStream
{
public:
    // Keeps a reference, so the vector has to outlive the stream. A read hands over at most 7
    // bytes, and 0 once the end is reached.
    explicit TrickleStream(const std::vector<uint8_t>& bytes) : m_Bytes(bytes) {}
    size_t Read(void* destination, size_t byteCount) override
    {
        size_t n = std::min({byteCount, m_Bytes.size() - m_At, size_t(7)});
        std::memcpy(destination, m_Bytes.data() + m_At, n);
        m_At += n;
        return n;
    }

private:
    const std::vector<uint8_t>& m_Bytes;
    size_t m_At = 0;
};

// Three columns of two rows with one column per tile: six rooms, two in each tile.
std::vector<uint8_t> GridBytes()
{
    return BuildOcclusionData(MakeRoomGrid(3, 2, 1)).bytes;
}
} // namespace

TEST(OcclusionData, LoadsBothByteOrdersToTheSameImage)
{
    std::vector<uint8_t> little = GridBytes();
    std::vector<uint8_t> big = ReverseWords(little);
    CountingAllocator allocator;
    OcclusionData* a = LoadOcclusionDataFromMemory(little.data(), little.size(), &allocator);
    OcclusionData* b = LoadOcclusionDataFromMemory(big.data(), big.size(), &allocator);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(CheckOcclusionData(a), kOcclusionOk);
    EXPECT_EQ(CheckOcclusionData(b), kOcclusionOk);
    EXPECT_EQ(std::memcmp(a, little.data(), little.size()), 0);
    // The image that came in byte-reversed has to equal the little-endian one over its full
    // length, so the loader must swap the whole body and not just the header.
    EXPECT_EQ(std::memcmp(b, little.data(), little.size()), 0);
    EXPECT_EQ(GetOcclusionDataSize(b), little.size());
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    // The block asked for is 20 bytes larger than the image; a change to the loader's padding has
    // to change this number too.
    EXPECT_EQ(allocator.lastSize, little.size() + 20);
    FreeOcclusionData(a, &allocator);
    FreeOcclusionData(b, &allocator);
    EXPECT_EQ(allocator.frees, 2);
}

TEST(OcclusionData, ByteReversedBlobChecksAsNotConvertedBeforeLoading)
{
    AlignedBlob blob(ReverseWords(GridBytes()));
    EXPECT_EQ(CheckOcclusionData(reinterpret_cast<OcclusionData*>(blob.data())), kOcclusionByteReversed);
}

TEST(OcclusionData, CheckAnswersItsCodes)
{
    struct Case
    {
        const char* name;
        uint32_t firstWord;
        size_t misalign;
        OcclusionErrorCode expected;
    };
    // The low bits of the first word carry the version: 0x12 is 18, the accepted one, with 17 and
    // 19 on either side. 0x120000D6 is the valid word with its four bytes reversed. The misaligned
    // case uses the valid word, so only its address can fail it.
    const Case cases[] = {
        {"valid", 0xD6000012, 0, kOcclusionOk},
        {"bad magic", 0x12340012, 0, kOcclusionBadMagic},
        {"version 17", 0xD6000011, 0, kOcclusionVersionTooOld},
        {"version 19", 0xD6000013, 0, kOcclusionVersionTooNew},
        {"byte reversed", 0x120000D6, 0, kOcclusionByteReversed},
        {"4-aligned only", 0xD6000012, 4, kOcclusionMisaligned},
        {"sentinel", 0xBAADC0DE, 0, kOcclusionBadMagic},
    };
    for (const Case& c : cases)
    {
        std::vector<uint8_t> bytes(64, 0);
        PutU32(bytes, 0, c.firstWord);
        AlignedBlob blob(bytes, c.misalign);
        EXPECT_EQ(CheckOcclusionData(reinterpret_cast<OcclusionData*>(blob.data())), c.expected) << c.name;
        // The word check sees no address, so the misaligned case has no counterpart here.
        if (c.misalign == 0)
        {
            EXPECT_EQ(CheckOcclusionDataWord(c.firstWord), c.expected) << c.name;
        }
    }
    EXPECT_EQ(CheckOcclusionData(nullptr), kOcclusionNullPointer);
}

// Loading accepts a neighbouring version and leaves it to CheckOcclusionData to turn it down, so a
// non-null result from the loader does not yet mean the data can be used.
TEST(OcclusionData, OtherVersionsLoadButDoNotCheck)
{
    for (uint32_t version : {17u, 19u})
    {
        Scene scene = MakeRoomGrid(2, 1, 1);
        scene.version = version;
        std::vector<uint8_t> bytes = BuildOcclusionData(scene).bytes;
        OcclusionData* data = LoadOcclusionDataFromMemory(bytes.data(), bytes.size(), nullptr);
        ASSERT_NE(data, nullptr) << version;
        EXPECT_EQ(CheckOcclusionData(data), version == 17 ? kOcclusionVersionTooOld : kOcclusionVersionTooNew);
        FreeOcclusionData(data, nullptr);
    }
}

TEST(OcclusionData, LoaderRefusesBadStreams)
{
    std::vector<uint8_t> good = GridBytes();
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"eleven bytes", std::vector<uint8_t>(good.begin(), good.begin() + 11)});
    cases.push_back({"short by one byte", std::vector<uint8_t>(good.begin(), good.end() - 1)});
    // Four bytes are cut here, not one, so that ReverseWords still gets whole 32-bit words.
    cases.push_back({"reversed and short", ReverseWords(std::vector<uint8_t>(good.begin(), good.end() - 4))});
    std::vector<uint8_t> magic = good;
    PutU32(magic, 0, 0x11110012);
    cases.push_back({"unknown magic", magic});
    std::vector<uint8_t> tiny = good;
    PutU32(tiny, kHeaderSize, 8);
    cases.push_back({"size word below the prefix", tiny});
    std::vector<uint8_t> header = good;
    PutU32(header, kHeaderSize, 64);
    cases.push_back({"size word smaller than the header", header});
    std::vector<uint8_t> huge = good;
    // Close enough to the 32-bit limit that adding the loader's 20 extra bytes in 32-bit
    // arithmetic would wrap to 4.
    PutU32(huge, kHeaderSize, 0xFFFFFFF0u);
    cases.push_back({"size word beyond the bytes", huge});
    for (const Case& c : cases)
    {
        CountingAllocator allocator;
        EXPECT_EQ(LoadOcclusionDataFromMemory(c.bytes.data(), c.bytes.size(), &allocator), nullptr) << c.name;
        // A refusal may come before or after the block is allocated. Either way the counts have to
        // match, so a refused image leaks nothing.
        EXPECT_EQ(allocator.allocations, allocator.frees) << c.name;
    }
}

TEST(OcclusionData, LoaderRefusesShortReadsAndAllocationFailure)
{
    // The rest of the blob is asked for in one read; a stream that delivers
    // less is a short stream.
    std::vector<uint8_t> bytes = GridBytes();
    TrickleStream trickle(bytes);
    EXPECT_EQ(LoadOcclusionData(trickle, nullptr), nullptr);

    CountingAllocator failing;
    failing.failNext = true;
    EXPECT_EQ(LoadOcclusionDataFromMemory(bytes.data(), bytes.size(), &failing), nullptr);
    // Freeing null without an allocator has to do no harm; getting past this call is the check.
    FreeOcclusionData(nullptr, nullptr);
}

// The same zeroed 64 bytes with a size word of 1000 go in three times, and only the first word
// differs. The sentinel and version 1 are accepted in spite of that size, version 18 is refused.
TEST(OcclusionData, FinishKeepsSentinelAndEarlyVersions)
{
    std::vector<uint8_t> bytes(64, 0);
    PutU32(bytes, 0, kOcclusionSentinelWord);
    PutU32(bytes, kHeaderSize, 1000);
    AlignedBlob sentinel(bytes);
    auto* data = reinterpret_cast<OcclusionData*>(sentinel.data());
    EXPECT_TRUE(FinishLoadedData(data, 64));
    // The sentinel data reports size 0, not the 1000 written above.
    EXPECT_EQ(GetOcclusionDataSize(data), 0u);
    EXPECT_EQ(CheckOcclusionData(data), kOcclusionBadMagic);

    PutU32(bytes, 0, 0xD6000001);
    AlignedBlob early(bytes);
    EXPECT_TRUE(FinishLoadedData(reinterpret_cast<OcclusionData*>(early.data()), 64));
    PutU32(bytes, 0, 0xD6000012);
    AlignedBlob late(bytes);
    EXPECT_FALSE(FinishLoadedData(reinterpret_cast<OcclusionData*>(late.data()), 64));
}

TEST(OcclusionData, PortalStateSizesAndBits)
{
    struct Case
    {
        uint32_t portals;
        uint32_t bytes;
    };
    // One bit per portal, rounded up to whole 32-bit words: 33 portals need two words, which is 8
    // bytes.
    for (Case c : {Case{0, 0}, Case{1, 4}, Case{32, 4}, Case{33, 8}, Case{64, 8}, Case{65, 12}})
    {
        std::vector<uint8_t> bytes(kHeaderBytes + 12, 0);
        PutU32(bytes, kHeaderPortalCount, c.portals);
        AlignedBlob blob(bytes);
        EXPECT_EQ(GetPortalStateSize(reinterpret_cast<OcclusionData*>(blob.data())), c.bytes) << c.portals;
    }
    uint32_t words[2] = {0, 0};
    PortalStateBits view;
    InitPortalStateBits(view, words, 8, true);
    EXPECT_EQ(words[0], 0xFFFFFFFFu);
    EXPECT_EQ(words[1], 0xFFFFFFFFu);
    // Portal 33 is bit 33 - 32 = 1 of the second word, so setting it to false clears 0x2 and
    // leaves 0xFFFFFFFD.
    SetPortalState(view, 33, false);
    EXPECT_EQ(words[1], 0xFFFFFFFDu);
    SetPortalState(view, 33, true);
    EXPECT_EQ(words[1], 0xFFFFFFFFu);
    // With false as the last argument the words keep what they held; a reset to zero would show in
    // the next line.
    InitPortalStateBits(view, words, 8, false);
    EXPECT_EQ(words[1], 0xFFFFFFFFu);
}

TEST(OcclusionData, UserIndicesOfObjectsAndGates)
{
    Scene scene = MakeRoomGrid(2, 1, 1);
    scene.gateCount = 3;
    scene.doors[0].gate = 2;
    BuiltData built = BuildOcclusionData(scene);
    AlignedBlob blob(built.bytes);
    auto* data = reinterpret_cast<OcclusionData*>(blob.data());
    // The portal count follows the scene's gateCount of 3, although only one door has a gate.
    EXPECT_EQ(GetPortalCount(data), 3u);
    EXPECT_EQ(GetObjectUserIndex(data, 1), 1);
    EXPECT_EQ(GetPortalUserIndex(data, 2), 2u + 2u); // after the two objects
    // With this word non-zero the object index is no longer passed straight through: object 1,
    // which gave 1 above, now gives -1.
    PutU32(built.bytes, kHeaderObjectRemapFlag, 4);
    AlignedBlob remapped(built.bytes);
    EXPECT_EQ(GetObjectUserIndex(reinterpret_cast<OcclusionData*>(remapped.data()), 1), -1);
}
