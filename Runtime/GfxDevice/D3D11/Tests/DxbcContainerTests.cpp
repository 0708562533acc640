/*
 * Checks the writing, parsing and checksumming of DXBC containers, and the pass that clears
 * partial-precision bits in level-9 shader code. Helpers assemble chunks word by word, Build wraps
 * them with the code under test, and the tests read the result at fixed offsets: magic at 0,
 * checksum at 4, the word 1 at 20, total size at 24, chunk count at 28 and the offset table from
 * 32. The checksum covers everything from byte 20 on, so an edit there leaves it stale until it is
 * recomputed. The last test asks an external compiler to judge the same containers.
 */
#include "Runtime/GfxDevice/D3D11/DxbcContainer.h"
#include "Runtime/GfxDevice/D3D11/Tests/OutsideShaderCompiler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace
{
using Bytes = std::vector<std::uint8_t>;

// Writes the low byte first whatever the host's byte order: 0x0100003E becomes 3E 00 00 01.
void PutWord(Bytes& bytes, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        bytes.push_back(std::uint8_t(value >> shift));
}

// Copying allows any alignment, which matters for pointers into the middle of a container. The
// value comes out in host order, so it matches PutWord on a little-endian machine.
std::uint32_t GetWord(const std::uint8_t* bytes)
{
    std::uint32_t value;
    std::memcpy(&value, bytes, 4);
    return value;
}

// Overwrites four bytes in place. The caller must make sure they exist, and a container's checksum
// is not updated.
void SetWord(std::uint8_t* bytes, std::uint32_t value)
{
    std::memcpy(bytes, &value, 4);
}

// The size word counts the data only, not the eight header bytes: the words {0, 8} give a size of
// 8 in a chunk of 16 bytes.
Bytes MakeChunk(std::uint32_t fourcc, const std::vector<std::uint32_t>& words)
{
    Bytes chunk;
    PutWord(chunk, fourcc);
    PutWord(chunk, std::uint32_t(4 * words.size()));
    for (std::uint32_t word : words)
        PutWord(chunk, word);
    return chunk;
}

// Only pointers are handed over, so the builder has to take each chunk's length from the size word
// in its header; a wrong size there would make it copy the wrong range. EXPECT is used because
// ASSERT cannot be used in a function that returns a value.
Bytes Build(const std::vector<const Bytes*>& chunks)
{
    std::vector<const std::uint8_t*> headers;
    for (const Bytes* chunk : chunks)
        headers.push_back(chunk->data());
    dynamic_array<std::uint8_t> out(kMemGfxDevice);
    EXPECT_TRUE(BuildDxbcContainer(headers.data(), headers.size(), out));
    return Bytes(out.begin(), out.end());
}

std::string Hex(const std::uint8_t* bytes, std::size_t count)
{
    std::string text;
    // Two digits and the terminator that snprintf adds.
    char digits[3];
    for (std::size_t index = 0; index < count; ++index)
    {
        std::snprintf(digits, sizeof digits, "%02x", bytes[index]);
        text += digits;
    }
    return text;
}

std::string StoredChecksum(const Bytes& container)
{
    return Hex(container.data() + 4, 16);
}

// Hashes from byte 20, which leaves out the magic and the 16 stored checksum bytes. The container
// must hold at least 20 bytes, or the subtraction wraps around.
std::string RecomputedChecksum(const Bytes& container)
{
    std::uint8_t digest[16];
    ComputeDxbcChecksum(container.data() + 20, container.size() - 20, digest);
    return Hex(digest, 16);
}

// Exactly-sized heap copies, so that any read past the given size is an address-sanitizer report.
std::unique_ptr<std::uint8_t[]> HeapCopy(const Bytes& bytes, std::size_t size)
{
    // The size may be smaller than the source, which is how truncated containers are made, but
    // must not be larger. For size 0 one byte is still allocated and nothing is copied.
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[size == 0 ? 1 : size]);
    std::memcpy(copy.get(), bytes.data(), size);
    return copy;
}

// A shader-model-4 pixel program that only returns: the smallest program the compiler accepts.
const std::vector<std::uint32_t> kReturnOnlyProgram = {0x00000040, 3, 0x0100003E};

TEST(DxbcChecksum, MatchesTheIndependentModelAcrossBothPaddingCases)
{
    // Digests from Tests/dxbc_checksum_reference.py (its own MD5 rounds and the container padding)
    // over the bytes (7 i + 3) mod 256.
    struct Case
    {
        std::size_t length;
        const char* digest;
    };
    // The lengths surround the places where padding changes. With 55 bytes in the last 64-byte
    // block the padding still fits, and with 56 it needs another block; 119 and 120 repeat this
    // after one full block. 63, 64 and 65 surround the block size itself, and 0 hashes no data.
    const Case cases[] = {
        {0, "140d60f6b775e2ba4e4abed401b2e9a1"},   {12, "7d277edf78ef467bfd76fee624b2e254"},
        {55, "9ab63592763f16cbf9faadc10871b3dc"},  {56, "9631e575809c7fec27e1a79c6dbf0704"},
        {63, "69c87038086b06ae036a445580d52800"},  {64, "702b2563302d9691eda44cda5fef4b68"},
        {65, "28772daba6a9a0449f1163988bc4b060"},  {119, "953cfe1c495908c5129cd5a6ae089ecd"},
        {120, "71f04dacbba086d5aef734027044308c"},
    };
    for (const Case& test : cases)
    {
        Bytes data;
        for (std::size_t index = 0; index < test.length; ++index)
            data.push_back(std::uint8_t(7 * index + 3));
        std::uint8_t digest[16];
        ComputeDxbcChecksum(data.data(), data.size(), digest);
        EXPECT_EQ(Hex(digest, 16), test.digest) << test.length << " bytes";
    }
}

TEST(DxbcContainer, ZeroChunksMakeA32ByteContainerHashedOverItsLast12Bytes)
{
    // With no chunks there is no offset table, so only the 32-byte header remains. Less the 20
    // bytes of magic and checksum, 12 are hashed.
    const Bytes container = Build({});
    ASSERT_EQ(container.size(), 32u);
    EXPECT_EQ(GetWord(container.data()), kDxbcMagic);
    EXPECT_EQ(GetWord(container.data() + 20), 1u);
    EXPECT_EQ(GetWord(container.data() + 24), 32u);
    EXPECT_EQ(GetWord(container.data() + 28), 0u);
    // The reference model over the words 1, 32, 0.
    EXPECT_EQ(StoredChecksum(container), "fe86074c402fc2e90e0f4fa3bf065bc0");
}

TEST(DxbcContainer, WriteSplitAndRebuildGiveTheSameBytesAndChunkOrder)
{
    const Bytes input = MakeChunk(kDxbcChunkInputSignature, {0, 8});
    const Bytes output = MakeChunk(kDxbcChunkOutputSignature, {0, 8});
    const Bytes program = MakeChunk(kDxbcChunkShader4, kReturnOnlyProgram);
    const Bytes container = Build({&input, &output, &program});
    // 32 header bytes, three 4-byte offsets and chunks of 16, 16 and 20 bytes make 96.
    ASSERT_EQ(container.size(), 32u + 3 * 4 + input.size() + output.size() + program.size());
    EXPECT_EQ(GetWord(container.data() + 24), container.size());
    EXPECT_EQ(StoredChecksum(container), RecomputedChecksum(container));

    DxbcChunkList* list = ParseDxbcChunks(container.data(), container.size());
    ASSERT_NE(list, nullptr);
    // The list refers to the caller's bytes instead of copying them, so the container must outlive
    // it.
    EXPECT_EQ(list->container, container.data());
    ASSERT_EQ(list->chunks.size(), 3u);
    const Bytes* expected[] = {&input, &output, &program};
    for (int index = 0; index < 3; ++index)
        EXPECT_EQ(0, std::memcmp(list->chunks[index], expected[index]->data(), expected[index]->size())) << index;

    dynamic_array<std::uint8_t> rebuilt(kMemGfxDevice);
    ASSERT_TRUE(BuildDxbcContainer(list->chunks.data(), list->chunks.size(), rebuilt));
    EXPECT_EQ(Bytes(rebuilt.begin(), rebuilt.end()), container);

    // A chunk of the caller's own takes the replaced entry's place.
    const Bytes replacement = MakeChunk(kDxbcChunkOutputSignature, {1, 8, 0x12345678});
    // The entries are plain pointers, so one may point outside the parsed container. The
    // replacement has to stay alive until the build below has read it.
    list->chunks[1] = replacement.data();
    ASSERT_TRUE(BuildDxbcContainer(list->chunks.data(), list->chunks.size(), rebuilt));
    list->Destroy();
    const Bytes patched(rebuilt.begin(), rebuilt.end());
    const std::uint8_t* found = FindDxbcChunk(patched.data(), patched.size(), kDxbcChunkOutputSignature);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(0, std::memcmp(found, replacement.data(), replacement.size()));
    // The offsets follow from the sizes: the first chunk is at 44 after three table entries, the
    // second at 44 + 16 = 60, and the third at 60 + 20 = 80, because the replacement is one word
    // longer than the chunk it displaces.
    EXPECT_EQ(GetWord(patched.data() + 36), GetWord(patched.data() + 32) + input.size());
    EXPECT_EQ(GetWord(patched.data() + 40), GetWord(patched.data() + 36) + replacement.size());
    EXPECT_EQ(StoredChecksum(patched), RecomputedChecksum(patched));
}

TEST(DxbcContainer, LookupTakesTheFirstChunkOfAFourccAndFailsWithoutIt)
{
    const Bytes first = MakeChunk(kDxbcChunkShader4, {1});
    const Bytes second = MakeChunk(kDxbcChunkShader4, {2, 3});
    const Bytes container = Build({&first, &second});
    const std::uint8_t* found = FindDxbcChunk(container.data(), container.size(), kDxbcChunkShader4);
    ASSERT_NE(found, nullptr);
    // The data starts after the eight header bytes. A 1 there identifies the first of the two
    // chunks that share a code.
    EXPECT_EQ(GetWord(found + 8), 1u);
    EXPECT_EQ(FindDxbcChunk(container.data(), container.size(), kDxbcChunkLevel9), nullptr);
}

TEST(DxbcContainer, DamagedContainersAreRefusedWithoutReadingPastTheirSize)
{
    const Bytes a = MakeChunk(kDxbcChunkInputSignature, {0, 8});
    const Bytes b = MakeChunk(kDxbcChunkShader4, kReturnOnlyProgram);
    const Bytes good = Build({&a, &b});
    // The second table entry. The container is 76 bytes long, with a 16-byte chunk at 40 and a
    // 20-byte one at 56.
    const std::uint32_t secondOffset = GetWord(good.data() + 36);
    struct Case
    {
        const char* name;
        std::size_t at;
        std::uint32_t value;
    };
    // Several values aim at 32-bit overflow: a count of 0x40000000 times 4 wraps to 0, and so does
    // a chunk size of 0xFFFFFFF8 plus its header. Others miss by the least amount: the 44 bytes
    // after the header have room for 11 offsets, so the count is 12, and the last chunk claims 13
    // data bytes where 12 remain.
    const Case cases[] = {
        {"wrong magic", 0, 0x43425845},
        {"count whose offset table does not fit", 28, 0x40000000},
        {"count one past the table room", 28, std::uint32_t((good.size() - 32) / 4 + 1)},
        {"offset past the end", 32, std::uint32_t(good.size())},
        {"offset leaving no room for a chunk header", 36, std::uint32_t(good.size() - 4)},
        {"offset near 2^32", 36, 0xFFFFFFFC},
        {"chunk size one past the end", secondOffset + 4, std::uint32_t(good.size() - secondOffset - 8 + 1)},
        {"chunk size near 2^32", secondOffset + 4, 0xFFFFFFF8},
    };
    for (const Case& test : cases)
    {
        Bytes damaged = good;
        SetWord(damaged.data() + test.at, test.value);
        auto copy = HeapCopy(damaged, damaged.size());
        // The look-up asks for the first chunk even where only the second is damaged, so it must
        // check the whole container before it returns a match.
        EXPECT_EQ(FindDxbcChunk(copy.get(), damaged.size(), kDxbcChunkInputSignature), nullptr) << test.name;
        EXPECT_EQ(ParseDxbcChunks(copy.get(), damaged.size()), nullptr) << test.name;
    }
    // Every truncation cuts into the last chunk or the header, so every shorter size is refused.
    for (std::size_t size = 0; size < good.size(); ++size)
    {
        auto copy = HeapCopy(good, size);
        EXPECT_EQ(FindDxbcChunk(copy.get(), size, kDxbcChunkShader4), nullptr) << size;
        EXPECT_EQ(ParseDxbcChunks(copy.get(), size), nullptr) << size;
    }
    EXPECT_EQ(FindDxbcChunk(nullptr, 0, kDxbcChunkShader4), nullptr);
}

// A level-9 chunk: a small header whose word at data offset 12 gives the offset of the program's
// version token (16); the given tokens follow it from data offset 20.
Bytes MakeLevel9Container(const std::vector<std::uint32_t>& tokens)
{
    // These five words fill data offsets 0 to 19. The fourth, at offset 12, holds 16, which is
    // where the fifth, the version token, lies.
    std::vector<std::uint32_t> words = {0, 0, 0, 16, 0xFFFF0200};
    words.insert(words.end(), tokens.begin(), tokens.end());
    const Bytes chunk = MakeChunk(kDxbcChunkLevel9, words);
    const Bytes program = MakeChunk(kDxbcChunkShader4, kReturnOnlyProgram);
    // The level-9 chunk goes last, so a walk that ran past its end would leave the container too.
    return Build({&program, &chunk});
}

dynamic_array<std::uint8_t> ToArray(const Bytes& bytes)
{
    dynamic_array<std::uint8_t> array(kMemGfxDevice);
    array.assign(bytes.begin(), bytes.end());
    return array;
}

// The opcode sits in the low bits and the parameter count from bit 24 up, so Instruction(1, 2) is
// 0x02000001. The count tells the pass how far to step to reach the next instruction.
std::uint32_t Instruction(std::uint32_t opcode, std::uint32_t parameters)
{
    return opcode | parameters << 24;
}

// In a destination token this bit is the partial-precision modifier. In a source token the same
// bit is part of the swizzle, so clearing it there would change what the shader reads.
constexpr std::uint32_t kPartial = 1u << 21;

TEST(Level9PartialPrecision, ClearsTheModifierOnlyOnDestinationsAndMendsTheChecksum)
{
    const std::uint32_t destination = 0x800F0000;
    // The E4 swizzle byte already has bit 21 set, so adding kPartial leaves this token as it is.
    // If the pass cleared the bit, E4 would turn into C4.
    const std::uint32_t source = 0x80E40000;
    // Instruction, parameters as written, parameters expected after the pass.
    struct Case
    {
        const char* name;
        std::vector<std::uint32_t> written;
        std::vector<std::uint32_t> expected;
    };
    // The rows fix which parameter counts as a destination: the first for mov, the second for dcl,
    // whose first token describes the usage. The words after def's destination are raw constants,
    // where the bit is just part of a number, and ifc has only sources.
    const std::vector<Case> cases = {
        {"mov clears its destination", {Instruction(1, 2), destination | kPartial, source | kPartial},
         {Instruction(1, 2), destination, source | kPartial}},
        {"dcl clears its second parameter", {Instruction(31, 2), 0x80000000 | kPartial, destination | kPartial},
         {Instruction(31, 2), 0x80000000 | kPartial, destination}},
        {"def keeps its constant", {Instruction(81, 5), destination | kPartial, kPartial, kPartial, kPartial, kPartial},
         {Instruction(81, 5), destination | kPartial, kPartial, kPartial, kPartial, kPartial}},
        {"ifc keeps its source", {Instruction(41, 2), source | kPartial, source | kPartial},
         {Instruction(41, 2), source | kPartial, source | kPartial}},
        {"one-parameter instructions are left alone", {Instruction(40, 1), source | kPartial},
         {Instruction(40, 1), source | kPartial}},
    };
    for (const Case& test : cases)
    {
        std::vector<std::uint32_t> tokens = test.written;
        // The end token, which stops the walk through the instructions.
        tokens.push_back(0x0000FFFF);
        dynamic_array<std::uint8_t> bytecode = ToArray(MakeLevel9Container(tokens));
        ASSERT_TRUE(StripLevel9PartialPrecision(bytecode)) << test.name;
        const Bytes once(bytecode.begin(), bytecode.end());
        const std::uint8_t* chunk = FindDxbcChunk(once.data(), once.size(), kDxbcChunkLevel9);
        ASSERT_NE(chunk, nullptr);
        // Skips the 8-byte chunk header and the 20 data bytes in front of the first instruction.
        for (std::size_t index = 0; index < test.expected.size(); ++index)
            EXPECT_EQ(GetWord(chunk + 8 + 20 + 4 * index), test.expected[index]) << test.name << " token " << index;
        EXPECT_EQ(StoredChecksum(once), RecomputedChecksum(once)) << test.name;

        // A second pass finds nothing left to clear, so it must return the same bytes, checksum
        // included.
        ASSERT_TRUE(StripLevel9PartialPrecision(bytecode));
        EXPECT_EQ(Bytes(bytecode.begin(), bytecode.end()), once) << test.name << ": the second pass changed bytes";
    }
}

TEST(Level9PartialPrecision, BytecodeWithoutModifiersIsLeftUntouched)
{
    // The source token has bit 21 set as part of its swizzle, so this also shows that such a bit
    // does not count as a modifier.
    const Bytes original = MakeLevel9Container({Instruction(1, 2), 0x800F0000, 0x80E40000, 0x0000FFFF});
    Bytes stale = original;
    stale[4] ^= 1; // a wrong checksum stays wrong: nothing was changed, so nothing is recomputed
    dynamic_array<std::uint8_t> bytecode = ToArray(stale);
    ASSERT_TRUE(StripLevel9PartialPrecision(bytecode));
    EXPECT_EQ(Bytes(bytecode.begin(), bytecode.end()), stale);
}

TEST(Level9PartialPrecision, RefusesMissingOrShortChunksAndStopsAtTheChunkEnd)
{
    const Bytes program = MakeChunk(kDxbcChunkShader4, kReturnOnlyProgram);
    dynamic_array<std::uint8_t> noLevel9 = ToArray(Build({&program}));
    EXPECT_FALSE(StripLevel9PartialPrecision(noLevel9));

    // Twelve data bytes end just before offset 12, so the word that gives the program's start is
    // not there.
    const Bytes shortChunk = MakeChunk(kDxbcChunkLevel9, {0, 0, 0});
    dynamic_array<std::uint8_t> shortBytecode = ToArray(Build({&shortChunk}));
    EXPECT_FALSE(StripLevel9PartialPrecision(shortBytecode));

    dynamic_array<std::uint8_t> damagedContainer = ToArray(MakeLevel9Container({Instruction(1, 2), kPartial, 0}));
    // Raises the chunk count to 100, whose 400-byte offset table cannot fit in this 100-byte
    // container.
    SetWord(damagedContainer.data() + 28, 100);
    EXPECT_FALSE(StripLevel9PartialPrecision(damagedContainer));

    // The last instruction claims more parameters than the chunk holds: the walk ends before it.
    const Bytes overrun = MakeLevel9Container({Instruction(1, 2), kPartial, 0, Instruction(1, 15), kPartial});
    dynamic_array<std::uint8_t> bytecode = ToArray(overrun);
    ASSERT_TRUE(StripLevel9PartialPrecision(bytecode));
    const std::uint8_t* chunk = FindDxbcChunk(bytecode.data(), bytecode.size(), kDxbcChunkLevel9);
    ASSERT_NE(chunk, nullptr);
    // The first mov's destination, at data offset 24, is cleared. The token at 36 belongs to the
    // instruction that claims 15 parameters with only one left in the chunk, so it keeps its bit.
    EXPECT_EQ(GetWord(chunk + 8 + 24), 0u);
    EXPECT_EQ(GetWord(chunk + 8 + 36), kPartial);

    // A program start past the chunk's end walks nothing.
    Bytes farStart = MakeLevel9Container({Instruction(1, 2), kPartial, 0});
    // The look-up returns a pointer to const, but farStart itself is not const, so writing through
    // it is allowed.
    std::uint8_t* level9 = const_cast<std::uint8_t*>(FindDxbcChunk(farStart.data(), farStart.size(), kDxbcChunkLevel9));
    // A start this close to 2^32 would wrap to 0 if 16 were added in 32 bits and so seem to lie
    // inside the chunk. The pass still returns true here although the edit has left the checksum
    // stale.
    SetWord(level9 + 8 + 12, 0xFFFFFFF0);
    dynamic_array<std::uint8_t> far = ToArray(farStart);
    ASSERT_TRUE(StripLevel9PartialPrecision(far));
    EXPECT_EQ(Bytes(far.begin(), far.end()), farStart);
}

TEST(DxbcContainer, TheShaderCompilerAcceptsOurChecksumAndRefusesAFlippedBit)
{
    if (!OutsideShaderCompilerInstalled())
        GTEST_SKIP() << "vkd3d-compiler is not installed";
    const Bytes input = MakeChunk(kDxbcChunkInputSignature, {0, 8});
    const Bytes output = MakeChunk(kDxbcChunkOutputSignature, {0, 8});
    const Bytes program = MakeChunk(kDxbcChunkShader4, kReturnOnlyProgram);
    // Tries the program alone and then with both signatures, so acceptance does not depend on a
    // single container size.
    for (const Bytes& container : {Build({&program}), Build({&input, &output, &program})})
    {
        EXPECT_EQ(CompileWithOutsideCompiler(container), 0);
        Bytes flipped = container;
        // Byte 11 lies within the stored checksum at bytes 4 to 19. The program itself is
        // unchanged, so a refusal can only come from the checksum comparison.
        flipped[11] ^= 0x10;
        EXPECT_NE(CompileWithOutsideCompiler(flipped), 0);
    }
}
} // namespace
