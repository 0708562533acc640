/*
 * Checks the generated skinning vertex programs without a device. One test pins the mapping from
 * vertex format, bones per vertex and capacity class to a program index; the other builds the
 * programs and parses their containers to compare signatures, constant buffer size and instruction
 * words. Where the outside compiler and validator are installed, the programs also go through
 * them.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/GfxDevice/D3D11/D3D11SkinningPrograms.h"
#include "Runtime/GfxDevice/D3D11/DxbcContainer.h"
#include "Runtime/GfxDevice/D3D11/Tests/OutsideShaderCompiler.h"

namespace
{
// Copies the bytes instead of casting the pointer, so the address need not be aligned.
std::uint32_t Word(const std::uint8_t* at)
{
    std::uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

// A signature chunk's elements as "NAME<index> r<register> m<mask> <type>" (type 1 uint, 3 float).
std::vector<std::string> Signature(const dynamic_array<std::uint8_t>& container, std::uint32_t fourcc)
{
    std::vector<std::string> elements;
    const std::uint8_t* chunk = FindDxbcChunk(container.data(), container.size(), fourcc);
    if (chunk == nullptr)
        return elements;
    // Skips the chunk's tag and size, four bytes each. Name offsets inside the elements count from
    // here.
    const std::uint8_t* data = chunk + 8;
    for (std::uint32_t i = 0; i < Word(data); ++i)
    {
        // Elements are 24 bytes long and follow an 8-byte header that starts with their count.
        const std::uint8_t* element = data + 8 + 24 * i;
        elements.push_back(std::string(reinterpret_cast<const char*>(data + Word(element))) +
                           std::to_string(Word(element + 4)) + " r" + std::to_string(Word(element + 16)) + " m" +
                           std::to_string(Word(element + 20) & 0xF) + " " + std::to_string(Word(element + 12)));
    }
    return elements;
}

// The program's words after the version and length tokens.
std::vector<std::uint32_t> ProgramWords(const dynamic_array<std::uint8_t>& container)
{
    const std::uint8_t* chunk = FindDxbcChunk(container.data(), container.size(), kDxbcChunkShader4);
    if (chunk == nullptr)
        return {};
    // The chunk is copied from its first word, so words[0] is the version token and words[1] the
    // length token.
    std::vector<std::uint32_t> words(Word(chunk + 4) / 4);
    std::memcpy(words.data(), chunk + 8, words.size() * 4);
    return words;
}
} // namespace

// The index is 15 times the format, plus 3 times the capacity class, plus 0, 1 or 2 for one, two
// or four bones. Mask 0x23 is format 2, so four bones in class 4 give 30 + 12 + 2 = 44. Other
// masks, bone counts and classes give -1.
TEST(D3D11SkinningPrograms, IndexByFormatBonesAndCapacityClass)
{
    const struct
    {
        UInt32 mask;
        int bones, capacityClass, index;
    } rows[] = {
        {0x1, 1, 0, 0},   {0x1, 4, 0, 2},   {0x3, 2, 1, 19},  {0x23, 4, 0, 32}, {0x23, 4, 4, 44},
        {0x21, 1, 4, 57}, {0x21, 4, 4, 59}, {0x7, 1, 0, -1},  {0x2, 1, 0, -1},  {0x0, 1, 0, -1},
        {0x1, 3, 0, -1},  {0x1, 0, 0, -1},  {0x1, 1, 5, -1},  {0x1, 1, -1, -1}, {0x23, 8, 0, -1},
    };
    for (const auto& row : rows)
        EXPECT_EQ(SkinningProgramIndexD3D11(row.mask, row.bones, row.capacityClass), row.index)
            << std::hex << row.mask << std::dec << " " << row.bones << " " << row.capacityClass;
    dynamic_array<std::uint8_t> out(kMemGfxDevice);
    // These are the nearest indices on either side of the valid range.
    EXPECT_FALSE(BuildSkinningProgramD3D11(-1, out));
    EXPECT_FALSE(BuildSkinningProgramD3D11(kSkinningProgramCount, out));
}

// Rebuilds the expected declarations from the index alone and compares them with the container.
// The tables have four formats, so the program count must not exceed 60 unless they grow.
TEST(D3D11SkinningPrograms, EveryProgramCompilesAndDeclaresItsStreams)
{
    const bool tools = OutsideShaderCompilerInstalled() && OutsideSpirvValidatorInstalled();
    const std::vector<std::string> outputsByKind[4] = {
        {"POSITION0 r0 m7 3"},
        {"POSITION0 r0 m7 3", "TEXCOORD0 r1 m7 3"},
        {"POSITION0 r0 m7 3", "TEXCOORD0 r1 m7 3", "TEXCOORD1 r2 m15 3"},
        {"POSITION0 r0 m7 3", "TEXCOORD0 r1 m15 3"},
    };
    const std::vector<std::string> vertexInputsByKind[4] = {
        {"POSITION0 r0 m7 3"},
        {"POSITION0 r0 m7 3", "NORMAL0 r1 m7 3"},
        {"POSITION0 r0 m7 3", "NORMAL0 r1 m7 3", "TANGENT0 r2 m15 3"},
        {"POSITION0 r0 m7 3", "TANGENT0 r1 m15 3"},
    };
    for (int index = 0; index < kSkinningProgramCount; ++index)
    {
        SCOPED_TRACE(index);
        // Undoes the index formula. Index 19 is format 1 with two bones and class 1, so its
        // capacity is 64 and its constant buffer has 192 rows.
        const int kind = index / 15, bones = index % 3 == 0 ? 1 : index % 3 == 1 ? 2 : 4;
        const std::uint32_t capacity = 32u << (index / 3 % 5);
        dynamic_array<std::uint8_t> program(kMemGfxDevice);
        ASSERT_TRUE(BuildSkinningProgramD3D11(index, program));

        std::vector<std::string> inputs = vertexInputsByKind[kind];
        // Bone inputs take the registers after the mesh channels. With position and normal and two
        // bones, the weights are r2 and the indices r3, both with mask 3.
        const std::string next = " r" + std::to_string(inputs.size());
        const std::string mask = " m" + std::to_string((1 << bones) - 1);
        // A single bone needs no weight, so its program reads only an index.
        if (bones == 1)
            inputs.push_back("BONEINDEX0" + next + mask + " 1");
        else
        {
            inputs.push_back("BLENDWEIGHT0" + next + mask + " 3");
            inputs.push_back("BLENDINDICES0 r" + std::to_string(inputs.size()) + mask + " 1");
        }
        EXPECT_EQ(Signature(program, kDxbcChunkInputSignature), inputs);
        EXPECT_EQ(Signature(program, kDxbcChunkOutputSignature), outputsByKind[kind]);

        // Shader model 4.0 vertex program; constant buffer 0 of three rows per bone, indexed by
        // register; the length word covers the program.
        const std::vector<std::uint32_t> words = ProgramWords(program);
        ASSERT_GE(words.size(), 6u);
        EXPECT_EQ(words[0], 0x00010040u);
        // The length token counts itself and the version token.
        EXPECT_EQ(words[1], words.size());
        EXPECT_EQ(std::vector<std::uint32_t>(words.begin() + 2, words.begin() + 6),
                  (std::vector<std::uint32_t>{0x04000859u, 0x00208E46u, 0, capacity * 3}));
        EXPECT_EQ(words.back(), 0x0100003Eu); // ret
        if (tools)
            EXPECT_EQ(CompileAndValidateWithOutsideTools(std::vector<std::uint8_t>(program.begin(), program.end())), "");
    }
    // Comes after the loop, so the container checks run even without the tools and only the
    // missing part is reported as skipped.
    if (!tools)
        GTEST_SKIP() << "vkd3d-compiler or spirv-val is not installed";
}
