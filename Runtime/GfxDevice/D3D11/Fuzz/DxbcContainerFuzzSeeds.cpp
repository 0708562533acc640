/*
 * Builds the starting inputs for fuzzing the container code. Hand-written chunks are packed into
 * containers of none, one and three chunks, and a last seed comes from the real builder, so that
 * it follows changes to the builder's output.
 */
#include "Runtime/GfxDevice/D3D11/DxbcContainer.h"
#include "Runtime/GfxDevice/D3D11/ShaderBytecodeBuilder.h"
#include "Tools/FuzzSeeds/FuzzSeeds.h"

#include <cstring>

namespace
{
// A chunk is its code, the byte size of its data and the data itself: three words give size 12 and
// 20 bytes in all. An empty list skips the copy, because its data pointer may be null.
std::vector<std::uint8_t> Chunk(std::uint32_t fourcc, const std::vector<std::uint32_t>& words)
{
    std::vector<std::uint8_t> chunk(8 + 4 * words.size());
    const std::uint32_t size = std::uint32_t(4 * words.size());
    std::memcpy(chunk.data(), &fourcc, 4);
    std::memcpy(chunk.data() + 4, &size, 4);
    if (!words.empty())
        std::memcpy(chunk.data() + 8, words.data(), size);
    return chunk;
}

std::vector<std::uint8_t> Container(const std::vector<std::vector<std::uint8_t>>& chunks)
{
    // Only pointers are gathered, so the chunk vectors must stay alive until the container is
    // built.
    std::vector<const std::uint8_t*> headers;
    for (const auto& chunk : chunks)
        headers.push_back(chunk.data());
    dynamic_array<std::uint8_t> out(kMemGfxDevice);
    BuildDxbcContainer(headers.data(), headers.size(), out);
    return std::vector<std::uint8_t>(out.begin(), out.end());
}

// A generated program with every chunk the builder writes, its level-9 form included.
std::vector<std::uint8_t> Generated()
{
    ShaderBytecodeBuilder* builder = CreateShaderBytecodeBuilder(4, 0, kShaderProgramPixel);
    AddInput(*builder, "TEXCOORD", 0, 0, 0x3);
    AddOutput(*builder, "SV_Target", 0, 0, 0xF);
    DeclareTexture(*builder, 0, kShaderTextureDimension2D);
    DualShaderWriter dual(*builder);
    // The sampler is passed through Dst; the level-9 form drops it and uses the texture operand
    // instead.
    dual.Op(69).Dst('r', 0, 15).Src('v', 0, 0x04).Src('t', 0, 0xE4).Dst('s', 0, 0);
    dual.OpSat(50, 0).Dst('o', 0, 15).Src('r', 0, 0xE4).Imm1(0.5f).Imm4(0, 0, 0, 1);
    dual.Op(62);
    std::size_t size = 0;
    std::uint8_t* container = FinishShaderBytecode(*builder, size);
    DestroyShaderBytecodeBuilder(builder);
    std::vector<std::uint8_t> bytes(container, container + size);
    MORVO_FREE(kMemGfxDevice, container);
    return bytes;
}
} // namespace

FuzzSeedList DxbcContainerFuzzerSeeds()
{
    const auto program = Chunk(kDxbcChunkShader4, {0x00000040, 3, 0x0100003E});
    // A level-9 program: a move and a declaration carrying partial-precision modifiers.
    const auto level9 = Chunk(kDxbcChunkLevel9, {0, 0, 0, 16, 0xFFFF0200, 0x02000001, 0x802F0000, 0x80E40000,
                                                 0x0200001F, 0x80000000, 0x902F0000, 0x0000FFFF});
    const auto input = Chunk(kDxbcChunkInputSignature, {0, 8});
    return {Container({}), Container({program}), Container({input, program, level9}), Generated()};
}
