/*
 * Checks the shader writer's token encoding, its temporary register count, signature chunk layout,
 * and finally a whole program run through an external compiler. The first tests compare exact
 * words, so a changed bit shows up at its own instruction or field. The last one joins the pieces:
 * hand-written declarations, writer output and a signature are packed into a DXBC container. The
 * external check is skipped where that compiler is not installed, so the exact comparisons must
 * hold up alone.
 */
#include "Runtime/GfxDevice/D3D11/DxbcContainer.h"
#include "Runtime/GfxDevice/D3D11/ShaderSignature.h"
#include "Runtime/GfxDevice/D3D11/ShaderTokenWriter.h"
#include "Runtime/GfxDevice/D3D11/Tests/OutsideShaderCompiler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
using Tokens = std::vector<std::uint32_t>;

// Copies into a standard vector so that EXPECT_EQ can compare by value and print both token lists
// on a mismatch.
Tokens Written(const dynamic_array<std::uint32_t>& tokens)
{
    return Tokens(tokens.begin(), tokens.end());
}

TEST(ShaderTokenWriter, EncodesInstructionsOperandByOperand)
{
    struct Case
    {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing; a
        // capturing lambda would not convert to it.
        void (*write)(ShaderTokenWriter&);
        Tokens expected;
    };
    // The top byte of each first word is the instruction's length in words, itself included:
    // 0x05000036 is opcode 54 over five words. A swizzle packs two bits per component from the low
    // end, so 0xE1 reads y, x, z, w. The negated constant sets bit 31 to announce the extra word
    // 0x41, and its packed index 0x10002 splits into buffer 1 and register 2. For dp3, 0xE4
    // becomes 0x24 because the unused fourth selector is cleared.
    const Case cases[] = {
        {"mov r1.xy, v0.yxzw", [](ShaderTokenWriter& w) { BeginInstruction(w, 54, false); AddDestination(w, 'r', 1, 3); AddSource(w, 'v', 0, 0xE1, false); },
         {0x05000036, 0x00100032, 1, 0x00101E16, 0}},
        {"mov_sat o0.x, -c[1][2].yyyy", [](ShaderTokenWriter& w) { BeginInstruction(w, 54, true); AddDestination(w, 'o', 0, 1); AddSource(w, 'c', 0x10002, 0x55, true); },
         {0x07002036, 0x00102012, 0, 0x80208000 | 2 | 2 << 2 | 1 << 4, 0x41, 1, 2}},
        {"dp3 r0.x, r0.xyzw, r2.xyzw", [](ShaderTokenWriter& w) { BeginInstruction(w, 16, false); AddDestination(w, 'r', 0, 1); AddSource(w, 'r', 0, 0xE4, false); AddSource(w, 'r', 2, 0xE4, false); },
         {0x07000010, 0x00100012, 0, 0x00100246, 0, 0x00100246, 2}},
        {"discard_nz r0.z", [](ShaderTokenWriter& w) { BeginInstruction(w, 13, false); AddDestination(w, 'r', 0, 4); },
         {0x0304000D, 0x0010002A, 0}},
        {"sample r0, v1.xyxx, t0, s0", [](ShaderTokenWriter& w) { BeginInstruction(w, 69, false); AddDestination(w, 'r', 0, 15); AddSource(w, 'v', 1, 0x04, false); AddSource(w, 't', 0, 0xE4, false); AddSource(w, 's', 0, 0, false); },
         {0x09000045, 0x001000F2, 0, 0x00101046, 1, 0x00107E46, 0, 0x00106000, 0}},
        {"mul r0.xyzw, l(2.0), l(1, 0, 0, 1)", [](ShaderTokenWriter& w) { BeginInstruction(w, 56, false); AddDestination(w, 'r', 0, 15); AddImmediate1(w, 2.0f); AddImmediate4(w, 1, 0, 0, 1); },
         {0x0A000038, 0x001000F2, 0, 0x00004001, 0x40000000, 0x00004002, 0x3F800000, 0, 0, 0x3F800000}},
    };
    for (const Case& test : cases)
    {
        // Each case gets a fresh stream, declared before its writer and alive after the writer is
        // destroyed, since the words are read from it afterwards.
        dynamic_array<std::uint32_t> tokens(kMemGfxDevice);
        ShaderTokenWriter* writer = CreateShaderTokenWriter(tokens);
        test.write(*writer);
        DestroyShaderTokenWriter(writer);
        EXPECT_EQ(Written(tokens), test.expected) << test.name;
    }
}

TEST(ShaderTokenWriter, CountsTemporariesUpToTheHighestUsed)
{
    dynamic_array<std::uint32_t> tokens(kMemGfxDevice);
    ShaderTokenWriter writer;
    writer.tokens = &tokens;
    BeginInstruction(writer, 54, false);
    AddDestination(writer, 'o', 7, 15);
    AddSource(writer, 'v', 9, 0xE4, false);
    // Registers o7 and v9 must leave the count at zero, since just the 'r' file takes up
    // temporaries.
    EXPECT_EQ(writer.temporaryCount, 0u);
    BeginInstruction(writer, 54, false);
    AddDestination(writer, 'r', 1, 15);
    AddSource(writer, 'r', 4, 0xE4, false);
    BeginInstruction(writer, 54, false);
    AddDestination(writer, 'r', 2, 15);
    AddSource(writer, 'r', 0, 0xE4, false);
    // The count is the highest index plus one, here r4 giving 5. The later use of r2 and r0 must
    // not lower it.
    EXPECT_EQ(writer.temporaryCount, 5u);
}

TEST(ShaderSignature, ElementsThenNamesPaddedWithABAndComplementedOutputMasks)
{
    const ShaderSignatureElement elements[] = {{"SV_POSITION", 0, 0, 15}, {"TEXCOORD", 3, 1, 3}};
    for (bool outputs : {false, true})
    {
        dynamic_array<std::uint8_t> chunk(kMemGfxDevice);
        ASSERT_TRUE(WriteShaderSignatureChunk(kDxbcChunkOutputSignature, elements, 2, outputs, chunk));
        // 16 + 2 * 24 + "SV_POSITION\0" (12) + "TEXCOORD\0" (9) = 85, padded to 88.
        ASSERT_EQ(chunk.size(), 88u);
        // The chunk is a byte array, so words are copied out with memcpy rather than read through
        // a cast pointer.
        const auto word = [&](std::size_t at) {
            std::uint32_t value;
            std::memcpy(&value, chunk.data() + at, 4);
            return value;
        };
        EXPECT_EQ(word(0), kDxbcChunkOutputSignature);
        EXPECT_EQ(word(4), 80u);
        EXPECT_EQ(word(8), 2u);
        EXPECT_EQ(word(12), 8u);
        // Name offsets count from byte 8, after the tag and size: 8 + 2 * 24 = 56, then 56 + 12 =
        // 68. The mask word's high byte depends on the outputs flag: mask 3 repeats as 0x0303 for
        // inputs but becomes 0x0C03 for outputs, where it holds the four-bit complement.
        const Tokens first = {56, 0, 1, 3, 0, outputs ? 0x000Fu : 0x0F0Fu};
        const Tokens second = {68, 3, 0, 3, 1, outputs ? 0x0C03u : 0x0303u};
        for (std::size_t index = 0; index < 6; ++index)
        {
            EXPECT_EQ(word(16 + 4 * index), first[index]) << index;
            EXPECT_EQ(word(40 + 4 * index), second[index]) << index;
        }
        EXPECT_STREQ(reinterpret_cast<const char*>(chunk.data() + 8 + 56), "SV_POSITION");
        EXPECT_STREQ(reinterpret_cast<const char*>(chunk.data() + 8 + 68), "TEXCOORD");
        EXPECT_EQ(chunk[85], 0xAB);
        EXPECT_EQ(chunk[86], 0xAB);
        EXPECT_EQ(chunk[87], 0xAB);
    }
}

TEST(ShaderTokenWriter, ProgramsItWritesPassTheOutsideCompiler)
{
    if (!OutsideShaderCompilerInstalled())
        GTEST_SKIP() << "vkd3d-compiler is not installed";
    dynamic_array<std::uint32_t> tokens(kMemGfxDevice);
    // ps_4_0, its length (patched below), dcl_output o0.xyzw, dcl_temps 1.
    for (std::uint32_t token : {0x00000040u, 0u, 0x03000065u, 0x001020F2u, 0u, 0x02000068u, 1u})
        tokens.push_back(token);
    ShaderTokenWriter writer;
    writer.tokens = &tokens;
    BeginInstruction(writer, 54, false); // mov r0, l(1, 0.5, 0.25, 1)
    AddDestination(writer, 'r', 0, 15);
    AddImmediate4(writer, 1, 0.5f, 0.25f, 1);
    BeginInstruction(writer, 50, true); // mad_sat r0.xy, r0.xyxx, -r0.zwzz, l(0.5)
    AddDestination(writer, 'r', 0, 3);
    AddSource(writer, 'r', 0, 0x04, false);
    AddSource(writer, 'r', 0, 0xAE, true);
    AddImmediate1(writer, 0.5f);
    BeginInstruction(writer, 16, false); // dp3 r0.w, r0.xyzw, r0.xyzw
    AddDestination(writer, 'r', 0, 8);
    AddSource(writer, 'r', 0, 0xE4, false);
    AddSource(writer, 'r', 0, 0xE4, false);
    BeginInstruction(writer, 13, false); // discard_nz r0.w
    AddDestination(writer, 'r', 0, 8);
    BeginInstruction(writer, 54, false); // mov o0, r0
    AddDestination(writer, 'o', 0, 15);
    AddSource(writer, 'r', 0, 0xE4, false);
    tokens.push_back(0x0100003E); // ret
    // The length counts the whole stream, including the version word and this word, so it is
    // patched after ret has been appended.
    tokens[1] = std::uint32_t(tokens.size());

    std::vector<std::uint8_t> program(8 + 4 * tokens.size());
    // The chunk size is in bytes and leaves out this eight-byte header, whereas the length inside
    // the program is in words.
    const std::uint32_t header[2] = {kDxbcChunkShader4, std::uint32_t(4 * tokens.size())};
    std::memcpy(program.data(), header, 8);
    std::memcpy(program.data() + 8, tokens.data(), 4 * tokens.size());
    const ShaderSignatureElement target = {"SV_Target", 0, 0, 15};
    dynamic_array<std::uint8_t> output(kMemGfxDevice);
    ASSERT_TRUE(WriteShaderSignatureChunk(kDxbcChunkOutputSignature, &target, 1, true, output));
    // Just pointers and a count are passed, so each chunk must carry its own size in its header,
    // and both buffers must stay alive during the build.
    const std::uint8_t* chunks[] = {output.data(), program.data()};
    dynamic_array<std::uint8_t> container(kMemGfxDevice);
    ASSERT_TRUE(BuildDxbcContainer(chunks, 2, container));
    EXPECT_EQ(CompileWithOutsideCompiler(std::vector<std::uint8_t>(container.begin(), container.end())), 0);
}
} // namespace
