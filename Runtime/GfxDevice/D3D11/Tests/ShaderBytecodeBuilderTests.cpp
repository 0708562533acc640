/*
 * Tests the shader bytecode builder by writing small programs and examining the containers it
 * produces. Most tests take a row of kPrograms, run its write function through Write, then pull a
 * chunk out of the finished container and compare its tokens. One set of writer calls yields both
 * a shader model 4 program and a level-9 program, so both are checked, the latter also through the
 * text decoder. Where the outside tools are installed, they judge whole containers as well.
 */
#include "Runtime/GfxDevice/D3D11/DxbcContainer.h"
#include "Runtime/GfxDevice/D3D11/ShaderBytecodeBuilder.h"
#include "Runtime/GfxDevice/D3D11/ShaderSignature.h"
#include "Runtime/GfxDevice/D3D11/Tests/Level9Decoder.h"
#include "Runtime/GfxDevice/D3D11/Tests/OutsideShaderCompiler.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint32_t>;
using Lines = std::vector<std::string>;

// These are shader model 4 opcode numbers, which the writer maps to level-9 ones: kMov is 54, seen
// as 0x36 in the shader model 4 tokens, while the level-9 mov is 1.
constexpr std::uint32_t kAdd = 0, kDiscard = 13, kDp3 = 16, kDp4 = 17, kExp = 25, kGe = 29, kLog = 47, kLt = 49,
                        kMad = 50, kMin = 51, kMax = 52, kMov = 54, kMul = 56, kRet = 62, kRsq = 68, kSample = 69;
// Two bits per component with x lowest, so 0x55 is 01 four times, which selects y everywhere.
constexpr std::uint32_t kXyzw = 0xE4, kXxxx = 0x00, kYyyy = 0x55, kZzzz = 0xAA, kWwww = 0xFF;

// Copies the container into a vector and frees the original at once, so tests have nothing to
// release. The builder stays with the caller and can be finished again.
Bytes Finish(ShaderBytecodeBuilder& builder)
{
    std::size_t size = 0;
    std::uint8_t* container = FinishShaderBytecode(builder, size);
    EXPECT_NE(container, nullptr);
    Bytes bytes(container, container + size);
    MORVO_FREE(kMemGfxDevice, container);
    return bytes;
}

// Returns the chunk's payload without its header, or an empty vector when the chunk is absent.
// Bytes beyond the last whole word are dropped.
Words ChunkWords(const Bytes& container, std::uint32_t fourcc)
{
    const std::uint8_t* chunk = FindDxbcChunk(container.data(), container.size(), fourcc);
    if (chunk == nullptr)
        return {};
    std::uint32_t size;
    std::memcpy(&size, chunk + 4, 4);
    Words words(size / 4);
    std::memcpy(words.data(), chunk + kDxbcChunkHeaderSize, size / 4 * 4);
    return words;
}

// The shader model 4 program split into instructions (declarations included), each with its tokens.
std::vector<Words> Sm4Instructions(const Bytes& container)
{
    const Words program = ChunkWords(container, kDxbcChunkShader4);
    std::vector<Words> instructions;
    // The first two tokens are the version and the program length, not instructions.
    std::size_t at = 2;
    while (at < program.size())
    {
        // Unlike the level-9 length, this one includes the instruction token itself: 0x0300005F
        // covers three tokens in all.
        const std::size_t length = program[at] >> 24 & 0x7F;
        // A zero length would never advance `at`, and an overlong one would copy past the end, so
        // both end the walk with a test failure.
        if (length == 0 || length > program.size() - at)
        {
            ADD_FAILURE() << "instruction length " << length << " at token " << at;
            break;
        }
        instructions.emplace_back(program.begin() + at, program.begin() + at + length);
        at += length;
    }
    return instructions;
}

bool HasSm4Opcode(const Bytes& container, std::uint32_t opcode)
{
    // The opcode is the low 11 bits. Index 0 exists because the split never yields an empty
    // instruction.
    for (const Words& instruction : Sm4Instructions(container))
        if ((instruction[0] & 0x7FF) == opcode)
            return true;
    return false;
}

Level9Listing DecodeLevel9(const Bytes& container)
{
    const Words words = ChunkWords(container, kDxbcChunkLevel9);
    Level9Listing listing;
    // Offsets in the level-9 header count from the start of the payload, which is what ChunkWords
    // returns. An absent chunk arrives as size 0 and fails here.
    EXPECT_TRUE(DecodeLevel9Chunk(reinterpret_cast<const std::uint8_t*>(words.data()), 4 * words.size(), listing));
    return listing;
}

// One row of the table. An empty `level9` leaves the row out of the golden comparison, while the
// other tests can still use it.
struct Program
{
    const char* name;
    std::uint32_t type;
    // A plain function pointer suffices because the lambdas in the table capture nothing.
    void (*write)(ShaderBytecodeBuilder&, DualShaderWriter&);
    Words level9;  // the golden level-9 program, when the row has one
    Lines listing; // what our decoder reads back from it
};

// Runs a row from a new builder to a container. The builder is destroyed only after Finish has
// copied the result, and `dual` is not used after that.
Bytes Write(const Program& program)
{
    ShaderBytecodeBuilder* builder = CreateShaderBytecodeBuilder(4, 0, program.type);
    DualShaderWriter dual(*builder);
    program.write(*builder, dual);
    Bytes container = Finish(*builder);
    DestroyShaderBytecodeBuilder(builder);
    return container;
}

// Tests pick rows by position (0 to 3 and 5), so new rows belong at the end; inserting one earlier
// would silently change what those tests check.
const Program kPrograms[] = {
    {"pixel: texture sampling, saturate into the colour output", kShaderProgramPixel,
     [](ShaderBytecodeBuilder& b, DualShaderWriter& d) {
         // The arguments after the name are semantic index, register and component mask. Mask 0x3
         // becomes "dcl t0.xy" on the level-9 side, where a pixel input v0 turns into t0.
         AddInput(b, "TEXCOORD", 0, 0, 0x3);
         AddInput(b, "COLOR", 0, 1, 0xF);
         AddOutput(b, "SV_Target", 0, 0, 0xF);
         DeclareTexture(b, 0, kShaderTextureDimension2D);
         // The sampler is written as a destination: texld takes its sampler from the texture.
         d.Op(kSample).Dst('r', 0, 15).Src('v', 0, 0x04).Src('t', 0, kXyzw).Dst('s', 0, 0);
         // A pixel program can saturate in the instruction itself, so this stays one level-9
         // "mul_sat".
         d.OpSat(kMul, 0).Dst('o', 0, 15).Src('r', 0, kXyzw).Src('v', 1, kXyzw);
         // This ret becomes the closing "end" of the level-9 program; a test that writes no ret
         // gets a listing without one.
         d.Op(kRet);
     },
     {0xFFFF0201,
      0x0200001F, 0x80000000, 0xB0030000, // dcl t0.xy
      0x0200001F, 0x80000000, 0xB00F0001, // dcl t1
      0x0200001F, 0x90000000, 0xA00F0800, // dcl_2d s0
      0x03000042, 0x800F0000, 0xB0040000, 0xA0E40800,
      0x03000005, 0x801F0800, 0x80E40000, 0xB0E40001,
      0x0000FFFF},
     {"ps_2_x", "dcl t0.xy", "dcl t1", "dcl_2d s0", "texld r0, t0.xyxx, s0", "mul_sat oC0, r0, t1", "end"}},
    {"vertex: matrix transform with w of one, saturating last instruction", kShaderProgramVertex,
     [](ShaderBytecodeBuilder& b, DualShaderWriter& d) {
         DeclareConstantBuffer(b, 0, 8);
         AddInput(b, "POSITION", 0, 0, 0xF);
         AddInput(b, "NORMAL", 0, 1, 0x7);
         AddOutput(b, "COLOR", 0, 0, 0xF);
         // The level-9 position output has its own register, so o1 becomes oPos and the colour in
         // o0 becomes oT0.
         AddOutput(b, "SV_POSITION", 0, 1, 0xF);
         // The matrix is in c0 to c3, the point in v0, the result goes to o1 and r0 holds the
         // partial sums. Because w counts as one, the last step is a plain add of c3 instead of
         // another multiply and add.
         TransformByMatrix(d, 0, 'v', 0, 'o', 1, 0, true);
         // The level-9 vertex form has no saturate here: the dp3 goes to r1, the register named in
         // OpSat, then max with c65.xxxx (0) and min with c65.yyyy (1) clamp it on the way to oT0.
         d.OpSat(kDp3, 1).Dst('o', 0, 1).Src('v', 1, kXyzw).Src('c', 4, kXyzw);
         d.Op(kRet);
     },
     {0xFFFE0201,
      0x05000051, 0xA00F0041, 0, 0x3F800000, 0, 0, // def c65, 0, 1, 0, 0
      0x0200001F, 0x80000005, 0x900F0000,           // dcl_texcoord0 v0
      0x0200001F, 0x80010005, 0x90070001,           // dcl_texcoord1 v1.xyz
      0x03000005, 0x800F0000, 0x90550000, 0xA0E40001,
      0x04000004, 0x800F0000, 0xA0E40000, 0x90000000, 0x80E40000,
      0x04000004, 0x800F0000, 0xA0E40002, 0x90AA0000, 0x80E40000,
      0x03000002, 0xC00F0000, 0xA0E40003, 0x80E40000,
      0x03000008, 0x80010001, 0x90E40001, 0xA0E40004,
      0x0300000B, 0x80010001, 0x80000001, 0xA0000041,
      0x0300000A, 0xE0010000, 0x80000001, 0xA0550041,
      0x0000FFFF},
     {"vs_2_x", "def c65, 0, 1, 0, 0", "dcl_texcoord0 v0", "dcl_texcoord1 v1.xyz", "mul r0, v0.yyyy, c1",
      "mad r0, c0, v0.xxxx, r0", "mad r0, c2, v0.zzzz, r0", "add oPos, c3, r0", "dp3 r1.x, v1, c4",
      "max r1.x, r1.xxxx, c65.xxxx", "min oT0.x, r1.xxxx, c65.yyyy", "end"}},
    {"pixel: immediates, replicate selection, discard, negated source", kShaderProgramPixel,
     [](ShaderBytecodeBuilder& b, DualShaderWriter& d) {
         AddInput(b, "TEXCOORD", 0, 0, 0xF);
         AddOutput(b, "SV_Target", 0, 0, 0xF);
         // The four values become the level-9 constant c10, the first number used for pixel
         // immediates. The mad below asks for the same four and shares it.
         d.Op(kMov).Dst('r', 0, 15).Imm4(1, 0.5f, 0.25f, 1);
         // A single immediate is spread over all four components of c11 and read back as c11.xxxx.
         d.Op(kMul).Dst('r', 1, 15).Src('v', 0, kXyzw).Imm1(0.5f);
         d.Op(kAdd).Dst('r', 1, 1).Src('r', 1, kYyyy).Imm1(0.5f);
         // The tested register is written with Dst, and the level-9 texkill likewise carries a
         // mask: "texkill r1.x".
         d.Op(kDiscard).Dst('r', 1, 1);
         // 0x1B reverses the components and `true` negates, which reads back as "-t0.wzyx".
         d.Op(kMad).Dst('o', 0, 15).Src('r', 0, kXyzw).Src('v', 0, 0x1B, true).Imm4(1, 0.5f, 0.25f, 1);
         d.Op(kRet);
     },
     {0xFFFF0201,
      0x05000051, 0xA00F000A, 0x3F800000, 0x3F000000, 0x3E800000, 0x3F800000, // def c10
      0x05000051, 0xA00F000B, 0x3F000000, 0x3F000000, 0x3F000000, 0x3F000000, // def c11
      0x0200001F, 0x80000000, 0xB00F0000,                                     // dcl t0
      0x02000001, 0x800F0000, 0xA0E4000A,
      0x03000005, 0x800F0001, 0xB0E40000, 0xA000000B,
      0x03000002, 0x80010001, 0x80550001, 0xA000000B,
      0x01000041, 0x80010001,
      0x04000004, 0x800F0800, 0x80E40000, 0xB11B0000, 0xA0E4000A,
      0x0000FFFF},
     {"ps_2_x", "def c10, 1, 0.5, 0.25, 1", "def c11, 0.5, 0.5, 0.5, 0.5", "dcl t0", "mov r0, c10",
      "mul r1, t0, c11.xxxx", "add r1.x, r1.yyyy, c11.xxxx", "texkill r1.x", "mad oC0, r0, -t0.wzyx, c10", "end"}},
    {"pixel: masks and swizzles, arithmetic, cube and volume sampling", kShaderProgramPixel,
     [](ShaderBytecodeBuilder& b, DualShaderWriter& d) {
         AddInput(b, "TEXCOORD", 0, 0, 0x7);
         AddInput(b, "TEXCOORD", 1, 1, 0xF);
         AddOutput(b, "SV_Target", 0, 0, 0xF);
         DeclareTexture(b, 0, kShaderTextureDimensionCube);
         DeclareTexture(b, 1, kShaderTextureDimension3D);
         // 0x24 selects x, y, z, x, so the three-component input is never read at w.
         d.Op(kSample).Dst('r', 0, 15).Src('v', 0, 0x24).Src('t', 0, kXyzw).Dst('s', 0, 0);
         d.Op(kSample).Dst('r', 1, 15).Src('v', 0, 0x24).Src('t', 1, kXyzw).Dst('s', 1, 0);
         // 0xE1 swaps x and y. This move fills r2.xy and the next one r2.zw, so r2 is complete
         // before max reads all of it.
         d.Op(kMov).Dst('r', 2, 0x3).Src('v', 1, 0xE1);
         d.Op(kMov).Dst('r', 2, 0xC).Src('v', 1, kWwww, true);
         d.Op(kMax).Dst('r', 2, 15).Src('r', 2, kXyzw).Src('r', 0, kXyzw);
         d.Op(kMin).Dst('r', 2, 15).Src('r', 2, kXyzw).Src('r', 1, 0x1B);
         // The next four instructions each write one component of r3, with masks 1, 2, 4 and 8.
         // Their order matters: exp reads the x written here, log reads the y written by exp, and
         // the comparisons read the rest.
         d.Op(kRsq).Dst('r', 3, 1).Src('v', 1, kWwww);
         d.Op(kExp).Dst('r', 3, 2).Src('r', 3, kXxxx);
         d.Op(kLog).Dst('r', 3, 4).Src('r', 3, kYyyy);
         d.Op(kDp4).Dst('r', 3, 8).Src('r', 0, kXyzw).Src('r', 1, kXyzw);
         d.Op(kGe).Dst('r', 4, 15).Src('r', 2, kXyzw).Src('r', 3, kZzzz);
         d.Op(kLt).Dst('r', 5, 15).Src('r', 3, kXyzw).Imm1(0.25f);
         d.Op(kMad).Dst('o', 0, 15).Src('r', 4, kXyzw).Src('r', 5, kXyzw).Src('r', 2, kXyzw);
         d.Op(kRet);
     },
     {},
     {}},
    {"vertex: transform with a w read, constant buffers in two slots, texcoord output", kShaderProgramVertex,
     [](ShaderBytecodeBuilder& b, DualShaderWriter& d) {
         DeclareConstantBuffer(b, 0, 4);
         DeclareConstantBuffer(b, 1, 8);
         AddInput(b, "POSITION", 0, 0, 0xF);
         AddInput(b, "TEXCOORD", 0, 1, 0x3);
         AddOutput(b, "TEXCOORD", 0, 0, 0x3);
         AddOutput(b, "SV_POSITION", 0, 1, 0xF);
         // With `false` the w of v0 is read rather than taken as one. The result lands in r1, with
         // r2 for the partial sums, and a later mov takes it to the output.
         TransformByMatrix(d, 0x10000 + 4, 'v', 0, 'r', 1, 2, false);
         d.Op(kMul).Dst('o', 0, 0x3).Src('v', 1, 0x04).Src('c', 2, 0x04);
         d.Op(kMov).Dst('o', 1, 15).Src('r', 1, kXyzw);
         d.Op(kRet);
     },
     {},
     {}},
    {"vertex: no temporaries", kShaderProgramVertex,
     [](ShaderBytecodeBuilder& b, DualShaderWriter& d) {
         AddInput(b, "POSITION", 0, 0, 0xF);
         AddOutput(b, "SV_POSITION", 0, 0, 0xF);
         // Input goes straight to output without touching an r register, which is what the test
         // for the missing temporary declaration relies on.
         d.Op(kMov).Dst('o', 0, 15).Src('v', 0, kXyzw);
         d.Op(kRet);
     },
     {},
     {}},
};

TEST(ShaderBytecodeBuilder, WrittenProgramsCompileToValidSpirv)
{
    if (!OutsideShaderCompilerInstalled() || !OutsideSpirvValidatorInstalled())
        GTEST_SKIP() << "vkd3d-compiler or spirv-val is not installed";
    for (const Program& program : kPrograms)
    {
        const Bytes container = Write(program);
        EXPECT_EQ(CompileAndValidateWithOutsideTools(container), "") << program.name;
        // The outside compiler judges the checksum too.
        Bytes damaged = container;
        // The first four bytes are the container's magic and the checksum follows, so flipping a
        // bit in byte 4 leaves all the chunks intact.
        damaged[4] ^= 0x01;
        EXPECT_NE(CompileWithOutsideCompiler(damaged), 0) << program.name;
    }
}

TEST(ShaderBytecodeBuilder, Level9ProgramsMatchTheGoldenTokensAndDecodeToWhatWasWritten)
{
    for (const Program& program : kPrograms)
    {
        // Rows without golden tokens have nothing to compare against.
        if (program.level9.empty())
            continue;
        const Level9Listing listing = DecodeLevel9(Write(program));
        // The golden tokens link two checks: the builder must produce them exactly, and the
        // decoder must read the same tokens back as the expected text. A mistake shared by builder
        // and decoder would still differ from the golden row.
        EXPECT_EQ(listing.programTokens, program.level9) << program.name;
        Lines lines;
        EXPECT_TRUE(DecodeLevel9Program(program.level9.data(), program.level9.size(), lines)) << program.name;
        EXPECT_EQ(lines, program.listing) << program.name;
    }
}

TEST(ShaderBytecodeBuilder, ContainerHoldsSignaturesProgramAndLevel9InOrder)
{
    const Program& program = kPrograms[1];
    const Bytes container = Write(program);
    DxbcChunkList* list = ParseDxbcChunks(container.data(), container.size());
    ASSERT_NE(list, nullptr);
    // The codes are copied out while the list is alive; it is destroyed before they are compared.
    std::vector<std::uint32_t> fourccs;
    for (const std::uint8_t* chunk : list->chunks)
    {
        std::uint32_t fourcc;
        std::memcpy(&fourcc, chunk, 4);
        fourccs.push_back(fourcc);
    }
    list->Destroy();
    EXPECT_EQ(fourccs, (std::vector<std::uint32_t>{kDxbcChunkInputSignature, kDxbcChunkOutputSignature, kDxbcChunkShader4,
                                                   kDxbcChunkLevel9}));

    // The signatures are the signature writer's, with the elements in the order added.
    const ShaderSignatureElement outputs[] = {{"COLOR", 0, 0, 15}, {"SV_POSITION", 0, 1, 15}};
    dynamic_array<std::uint8_t> expected(kMemGfxDevice);
    ASSERT_TRUE(WriteShaderSignatureChunk(kDxbcChunkOutputSignature, outputs, 2, true, expected));
    // The expected chunk begins with eight bytes of code and size, which ChunkWords leaves out, so
    // they are skipped here too.
    Words expectedWords((expected.size() - 8) / 4);
    std::memcpy(expectedWords.data(), expected.data() + 8, 4 * expectedWords.size());
    EXPECT_EQ(ChunkWords(container, kDxbcChunkOutputSignature), expectedWords);

    // Version, length, and the declarations: constant buffer, inputs, outputs (position as a system
    // value), temporaries last.
    const Words shader = ChunkWords(container, kDxbcChunkShader4);
    ASSERT_GE(shader.size(), 2u);
    // The high half is the program type, 1 for vertex; the low half 0x40 is major version 4, minor
    // 0.
    EXPECT_EQ(shader[0], 0x00010040u);
    // The length token counts the whole program in tokens, including itself and the version.
    EXPECT_EQ(shader[1], shader.size());
    const std::vector<Words> instructions = Sm4Instructions(container);
    // Six declarations are indexed below, and at least one instruction has to follow them.
    ASSERT_GE(instructions.size(), 7u);
    // Opcode 0x59 with length 4 declares a constant buffer: slot 0, eight registers.
    EXPECT_EQ(instructions[0], (Words{0x04000059, 0x00208002, 0, 8}));
    EXPECT_EQ(instructions[1], (Words{0x0300005F, 0x001010F2, 0}));
    // The component mask is in bits 4 to 7 of the operand token: 0x72 holds 7, the xyz of the
    // normal, where 0xF2 above holds all four.
    EXPECT_EQ(instructions[2], (Words{0x0300005F, 0x00101072, 1}));
    EXPECT_EQ(instructions[3], (Words{0x03000065, 0x001020F2, 0}));
    // The position output uses a different opcode with one more token, whose value 1 names the
    // position system value.
    EXPECT_EQ(instructions[4], (Words{0x04000067, 0x001020F2, 1, 1}));
    EXPECT_EQ(instructions[5], (Words{0x02000068, 1})); // the saturation temporary is level-9 only
    EXPECT_EQ(instructions.back(), (Words{0x0100003E}));
}

TEST(ShaderBytecodeBuilder, PixelInputsAreLinearAndTexturesDeclareSamplerThenResource)
{
    const Bytes container = Write(kPrograms[3]);
    const std::vector<Words> instructions = Sm4Instructions(container);
    ASSERT_GE(instructions.size(), 6u);
    EXPECT_EQ(instructions[0], (Words{0x0300005A, 0x00106000, 0}));
    // The dimension starts at bit 11: 0x3000 >> 11 is 6 for a cube, and 0x2800 >> 11 below is 5
    // for a volume. Each 5 in the last token marks one component as float.
    EXPECT_EQ(instructions[1], (Words{0x04003058, 0x00107000, 0, 0x00005555})); // cube
    EXPECT_EQ(instructions[2], (Words{0x0300005A, 0x00106000, 1}));
    EXPECT_EQ(instructions[3], (Words{0x04002858, 0x00107000, 1, 0x00005555})); // three-dimensional
    // Pixel inputs have their own opcode, 0x62, and 0x1000 >> 11 is 2, linear interpolation.
    EXPECT_EQ(instructions[4], (Words{0x03001062, 0x00101072, 0}));
    EXPECT_EQ(instructions[5], (Words{0x03001062, 0x001010F2, 1}));
}

TEST(ShaderBytecodeBuilder, ProgramWithoutTemporariesHasNoTemporaryDeclaration)
{
    EXPECT_FALSE(HasSm4Opcode(Write(kPrograms[5]), 0x68));
    // The counterpart shows that the search does find 0x68 in a program that uses r0.
    EXPECT_TRUE(HasSm4Opcode(Write(kPrograms[0]), 0x68));
}

TEST(ShaderBytecodeBuilder, Level9HeaderTables)
{
    struct Case
    {
        const char* name;
        const Program& program;
        // `vertex` is 0 or 1 because it also counts the table entry that the vertex row has and
        // the pixel rows lack.
        std::uint32_t profile, samplers, vertex;
    };
    const Case cases[] = {
        {"pixel without textures", kPrograms[2], 0xFFFF0200, 0, 0},
        {"pixel with one texture", kPrograms[0], 0xFFFF0200, 1, 0},
        {"pixel with two textures", kPrograms[3], 0xFFFF0200, 2, 0},
        {"vertex", kPrograms[1], 0xFFFE0200, 0, 1},
    };
    for (const Case& test : cases)
    {
        const Words chunk = ChunkWords(Write(test.program), kDxbcChunkLevel9);
        const std::uint32_t n = test.samplers, v = test.vertex;
        // 36 header bytes, four per sampler, a 12-byte constant table entry and four more for a
        // vertex program. One texture in a pixel program gives 52, and so does a vertex program
        // without textures.
        const std::uint32_t programOffset = 48 + 4 * n + 4 * v;
        // The last word read below is at programOffset / 4, so this bound covers every index used
        // in the loop.
        ASSERT_GE(chunk.size(), programOffset / 4 + 1) << test.name;
        EXPECT_EQ(chunk[0], 4 * chunk.size()) << test.name;
        // The profile word ends in 0200, while the program's own version token, checked last, ends
        // in 0201.
        EXPECT_EQ(chunk[1], test.profile) << test.name;
        EXPECT_EQ(chunk[2], 4 * chunk.size() - programOffset) << test.name;
        EXPECT_EQ(chunk[3], programOffset) << test.name;
        // Table words hold the offset in the high half and the entry count in the low half. With
        // one sampler this is 40 << 16 | 1.
        EXPECT_EQ(chunk[4], (36 + 4 * n) << 16 | 1) << test.name;
        // This table and the next are empty: their count is 0 and their offset points at the
        // program.
        EXPECT_EQ(chunk[5], programOffset << 16) << test.name;
        EXPECT_EQ(chunk[6], programOffset << 16) << test.name;
        EXPECT_EQ(chunk[7], 36u << 16 | n) << test.name;
        EXPECT_EQ(chunk[8], (48 + 4 * n) << 16 | v) << test.name;
        // Sampler entries repeat the slot number in their three low bytes: slot 1 gives 0x010101.
        for (std::uint32_t index = 0; index < n; ++index)
            EXPECT_EQ(chunk[9 + index], index * 0x010101u) << test.name;
        // The single constant table entry takes three words right after the samplers.
        EXPECT_EQ(chunk[9 + n], 0u) << test.name;
        EXPECT_EQ(chunk[10 + n], v ? 63u : 10u) << test.name;
        EXPECT_EQ(chunk[11 + n], 0u) << test.name;
        if (v)
        {
            // The register number is in the high half: 0x0040 is 64. Vertex immediates start just
            // past it, at c65.
            EXPECT_EQ(chunk[12 + n], 0x00400000u) << test.name; // register 64
        }
        EXPECT_EQ(chunk[programOffset / 4], v ? 0xFFFE0201u : 0xFFFF0201u) << test.name;
    }
}

TEST(ShaderBytecodeBuilder, Level9ConstantsAreSharedByValueAndNumberedPerProgramType)
{
    for (std::uint32_t type : {kShaderProgramPixel, kShaderProgramVertex})
    {
        ShaderBytecodeBuilder* builder = CreateShaderBytecodeBuilder(4, 0, type);
        // Immediates are numbered upward from here, and the golden rows show the same starts in
        // "def c65" and "def c10".
        const std::uint32_t first = type == kShaderProgramVertex ? 65 : 10;
        EXPECT_EQ(DefineLevel9Constant(*builder, 0.5f, 0.5f, 0.5f, 0.5f), first);
        EXPECT_EQ(DefineLevel9Constant(*builder, 1, 2, 3, 4), first + 1);
        // A value already defined returns its old register and adds no new definition.
        EXPECT_EQ(DefineLevel9Constant(*builder, 0.5f, 0.5f, 0.5f, 0.5f), first);
        // Bit patterns decide: -0 is not 0.
        EXPECT_EQ(DefineLevel9Constant(*builder, 1, 2, 3, -0.0f), first + 2);
        // Three distinct constants at six tokens each: the def token, the register and four
        // values. The repeated request added nothing.
        EXPECT_EQ(builder->level9Constants.size(), 18u);
        DestroyShaderBytecodeBuilder(builder);
    }
}

TEST(ShaderBytecodeBuilder, VertexSaturationIsCompletedBeforeTheNextInstructionOrAtFinish)
{
    // Without ret: the pair is written at finish. With a following instruction: before it.
    for (bool following : {false, true})
    {
        ShaderBytecodeBuilder* builder = CreateShaderBytecodeBuilder(4, 0, kShaderProgramVertex);
        AddInput(*builder, "POSITION", 0, 0, 0xF);
        AddOutput(*builder, "TEXCOORD", 0, 0, 0x3);
        DualShaderWriter dual(*builder);
        // The 3 names the scratch register that takes the unclamped sum, so the program must not
        // keep a live value in r3. The mask .xy carries through to the max and min.
        dual.OpSat(kAdd, 3).Dst('o', 0, 0x3).Src('v', 0, kXyzw).Src('v', 0, kWwww);
        if (following)
            dual.Op(kMov).Dst('r', 0, 15).Src('v', 0, kXyzw);
        const Lines lines = DecodeLevel9(Finish(*builder)).lines;
        DestroyShaderBytecodeBuilder(builder);
        Lines expected = {"vs_2_x", "def c65, 0, 1, 0, 0", "dcl_texcoord0 v0", "add r3.xy, v0, v0.wwww",
                          "max r3.xy, r3, c65.xxxx", "min oT0.xy, r3, c65.yyyy"};
        // The mov has to come after the clamp pair; if it came before, the following instruction
        // could run ahead of the finished output.
        if (following)
            expected.push_back("mov r0, v0");
        EXPECT_EQ(lines, expected) << following;
    }
}

TEST(ShaderBytecodeBuilder, Dp3ReadsThreeComponentsAndSingleComponentMovesSelect)
{
    ShaderBytecodeBuilder* builder = CreateShaderBytecodeBuilder(4, 0, kShaderProgramPixel);
    AddInput(*builder, "TEXCOORD", 0, 0, 0xF);
    AddOutput(*builder, "SV_Target", 0, 0, 0xF);
    DualShaderWriter dual(*builder);
    // dp3 reads three components, so the shader model 4 operand ends up with the swizzle xyzx
    // (0x24) although xyzw was passed.
    dual.Op(kDp3).Dst('r', 0, 15).Src('v', 0, kXyzw).Src('v', 0, kXyzw);
    dual.Op(kMov).Dst('o', 0, 4).Src('r', 0, kWwww);
    // The same replicated source as above with a wider mask, to tell the two operand encodings
    // apart.
    dual.Op(kMov).Dst('o', 0, 3).Src('r', 0, kWwww);
    const Bytes container = Finish(*builder);
    DestroyShaderBytecodeBuilder(builder);
    const std::vector<Words> instructions = Sm4Instructions(container);
    ASSERT_GE(instructions.size(), 3u);
    // No ret was written, so the three instructions are the last three whatever number of
    // declarations precede them.
    const Words& dp3 = instructions[instructions.size() - 3];
    EXPECT_EQ(dp3, (Words{0x07000010, 0x001000F2, 0, 0x00101246, 0, 0x00101246, 0}));
    // One component written: the replicated source selects component w (mode 2, component 3).
    EXPECT_EQ(instructions[instructions.size() - 2], (Words{0x05000036, 0x00102042, 0, 0x0010003A, 0}));
    // Two components written: the swizzle stays a swizzle.
    EXPECT_EQ(instructions.back(), (Words{0x05000036, 0x00102032, 0, 0x00100FF6, 0}));
    // The level-9 side keeps the caller's swizzles.
    const Lines lines = DecodeLevel9(container).lines;
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "dp3 r0, t0, t0");
    EXPECT_EQ(lines[lines.size() - 2], "mov oC0.z, r0.wwww");
}

TEST(ShaderBytecodeBuilder, FinishingTwiceGivesTheSameContainer)
{
    ShaderBytecodeBuilder* builder = CreateShaderBytecodeBuilder(4, 0, kShaderProgramVertex);
    DualShaderWriter dual(*builder);
    kPrograms[1].write(*builder, dual);
    // Finish is called directly rather than through Write, which destroys its builder. The second
    // call must not pick up declarations or clamp instructions added by the first.
    const Bytes first = Finish(*builder);
    EXPECT_EQ(Finish(*builder), first);
    DestroyShaderBytecodeBuilder(builder);
}

TEST(ShaderBytecodeBuilder, IncompleteProgramGivesNoContainer)
{
    // A token the writer could not append leaves a program that must not be handed out.
    ShaderBytecodeBuilder* builder = CreateShaderBytecodeBuilder(4, 0, kShaderProgramPixel);
    DualShaderWriter dual(*builder);
    dual.Op(kRet);
    // Sets the flag by hand to stand for a failed append, without having to exhaust memory.
    builder->writer.outOfMemory = true;
    // Starts at 1 so that the zero checked below must come from the call.
    std::size_t size = 1;
    EXPECT_EQ(FinishShaderBytecode(*builder, size), nullptr);
    EXPECT_EQ(size, 0u);
    DestroyShaderBytecodeBuilder(builder);
}

TEST(ShaderBytecodeBuilder, Sm4OnlyWriterLeavesTheLevel9ProgramAlone)
{
    ShaderBytecodeBuilder* builder = CreateShaderBytecodeBuilder(4, 0, kShaderProgramPixel);
    DualShaderWriter dual(*builder);
    dual.sm4Only = true;
    dual.Op(kMov).Dst('r', 0, 15).Imm1(2);
    EXPECT_TRUE(builder->level9Instructions.empty());
    EXPECT_TRUE(builder->level9Constants.empty());
    // Opcode, destination operand, its register index, immediate operand and the value make five
    // tokens. Declarations are not among them.
    EXPECT_EQ(builder->instructions.size(), 5u);
    DestroyShaderBytecodeBuilder(builder);

    // The writer can also be built over a bare token array with no builder, and the same mov then
    // gives the same five tokens without setting sm4Only.
    dynamic_array<std::uint32_t> tokens(kMemGfxDevice);
    ShaderTokenWriter* writer = CreateShaderTokenWriter(tokens);
    DualShaderWriter alone(*writer);
    alone.Op(kMov).Dst('r', 0, 15).Imm1(2);
    EXPECT_EQ(tokens.size(), 5u);
    DestroyShaderTokenWriter(writer);
}

TEST(Level9Decoder, StopsAtTheProgramEnd)
{
    // An instruction claiming three parameters with one left.
    const Words program = {0xFFFF0201, 0x02000001, 0x800F0000, 0xA0E4000A, 0x03000005, 0x800F0000};
    Lines lines;
    EXPECT_FALSE(DecodeLevel9Program(program.data(), program.size(), lines));
    // The add is refused before its line is built, since its length 3 exceeds the one token left,
    // but the mov before it stays in the output.
    EXPECT_EQ(lines, (Lines{"ps_2_x", "mov r0, c10"}));
}
} // namespace
