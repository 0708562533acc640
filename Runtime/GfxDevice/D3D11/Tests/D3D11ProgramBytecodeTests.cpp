/*
 * Builds small vertex and pixel containers in memory, runs them through the fog patcher and the
 * program text decoder, and reads the results back word by word. A test describes a program with
 * an options struct, copies its container into the dynamic_array that the patcher edits in place,
 * and converts it back to compare. Reading goes in layers: a chunk is found by its code, its words
 * are split into instructions, and signature entries are read by offset. The text tests spell the
 * same containers as letters and compare what the decoder returns. The tests share no state, so
 * their order does not matter.
 */
#include "Runtime/GfxDevice/D3D11/D3D11ProgramBytecode.h"
#include "Runtime/GfxDevice/D3D11/DxbcContainer.h"
#include "Runtime/GfxDevice/D3D11/FixedFunctionShadersD3D11.h"
#include "Runtime/GfxDevice/D3D11/ShaderBytecodeBuilder.h"
#include "Runtime/GfxDevice/D3D11/ShaderOpcodes.h"
#include "Runtime/GfxDevice/D3D11/Tests/OutsideShaderCompiler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
using namespace ShaderOpcodes;
using Bytes = std::vector<std::uint8_t>;
using Words = std::vector<std::uint32_t>;

Bytes ToBytes(const dynamic_array<std::uint8_t>& bytes)
{
    return Bytes(bytes.begin(), bytes.end());
}

dynamic_array<std::uint8_t> ToArray(const Bytes& bytes)
{
    dynamic_array<std::uint8_t> out(kMemGfxDevice);
    out.assign(bytes.begin(), bytes.end());
    return out;
}

// Takes over the builder: it is destroyed here, so a caller must not use it, or a writer bound to
// it, afterwards. The container is a separate allocation that outlives the builder. It is copied
// into a vector and then freed, which leaves the tests with nothing to release.
Bytes Finish(ShaderBytecodeBuilder* builder)
{
    std::size_t size = 0;
    std::uint8_t* container = FinishShaderBytecode(*builder, size);
    DestroyShaderBytecodeBuilder(builder);
    EXPECT_NE(container, nullptr);
    Bytes bytes(container, container + size);
    MORVO_FREE(kMemGfxDevice, container);
    return bytes;
}

// An immediate constant buffer of one register, as compilers put it among the declarations.
void DeclareLookupTable(ShaderBytecodeBuilder& b)
{
    // The first word has 53 in its low 11 bits (0x1835 & 0x7FF = 0x35) and zero in its length
    // bits, so the second word gives the length: 6 words, two of header and four for the register.
    // A walker that takes lengths from the first word alone would get stuck or go astray here.
    for (std::uint32_t word : {0x00001835u, 6u, 0u, 0x3F800000u, 0u, 0u})
        b.declarations.push_back(word);
}

// The defaults describe a program that the fog patch accepts; tests change fields to reach an edge
// case.
struct VertexOptions
{
    // How many temporaries the body writes, from r0 upwards. The patch is expected to take the
    // next one, so 3 leads to r3 and 0 to r0.
    std::uint32_t temporaries = 3;
    bool position = true;
    std::uint32_t extraOutputRegister = 0; // a TEXCOORD output there when not 0
    bool lookupTable = false;
};

// A vertex program: o0 a colour, o1 the position computed through temporaries.
Bytes VertexProgram(const VertexOptions& options)
{
    ShaderBytecodeBuilder* b = CreateShaderBytecodeBuilder(4, 0, kShaderProgramVertex);
    DualShaderWriter d(b->writer);
    if (options.lookupTable)
        DeclareLookupTable(*b);
    DeclareConstantBuffer(*b, 0, 4);
    AddInput(*b, "POSITION", 0, 0, 0xF);
    AddOutput(*b, "COLOR", 0, 0, 0xF);
    if (options.position)
        AddOutput(*b, "SV_POSITION", 0, 1, 0xF);
    else
        AddOutput(*b, "TEXCOORD", 0, 1, 0xF);
    if (options.extraOutputRegister != 0)
        AddOutput(*b, "TEXCOORD", 1, options.extraOutputRegister, 0xF);
    // The constant index wraps at 4 because the buffer declared above has four registers; a fifth
    // temporary would read register 0 again.
    for (std::uint32_t t = 0; t < options.temporaries; ++t)
        d.Op(kMul).Dst('r', t, kMaskXyzw).Src('v', 0, kXyzw).Src('c', t % 4, kXyzw);
    d.Op(kMov).Dst('o', 0, kMaskXyzw).Src('v', 0, kXyzw);
    // The position comes from the last temporary, or straight from the input when there is none,
    // so a program that uses no temporaries can be built too.
    if (options.temporaries == 0)
        d.Op(kMov).Dst('o', 1, kMaskXyzw).Src('v', 0, kXyzw);
    else
        d.Op(kMov).Dst('o', 1, kMaskXyzw).Src('r', options.temporaries - 1, kXyzw);
    // A second, partial write to o1 after the full one. The patch has to redirect both: if it
    // caught just the first, the temporary would miss the final x and y.
    d.Op(kMul).Dst('o', 1, kMaskXy).Src('v', 0, kXyxx).Imm1(0.5f);
    if (options.extraOutputRegister != 0)
        d.Op(kMov).Dst('o', options.extraOutputRegister, kMaskXyzw).Src('v', 0, kXyzw);
    d.Op(kRet);
    return Finish(b);
}

struct PixelOptions
{
    // When false, the program has no colour output and no arithmetic, just a depth declaration and
    // a return.
    bool colour = true;
    std::uint32_t constantSlot = 0;
    bool lookupTable = false;
};

Bytes PixelProgram(const PixelOptions& options)
{
    ShaderBytecodeBuilder* b = CreateShaderBytecodeBuilder(4, 0, kShaderProgramPixel);
    DualShaderWriter d(*b);
    if (options.lookupTable)
        DeclareLookupTable(*b);
    DeclareConstantBuffer(*b, options.constantSlot, 2);
    AddInput(*b, "COLOR", 0, 0, 0xF);
    if (options.colour)
    {
        AddOutput(*b, "SV_Target", 0, 0, 0xF);
        // The buffer slot sits in the upper 16 bits of the index and the register in the lower, so
        // slot 11 gives 0x000B0000: register 0 of that buffer.
        d.Op(kMul).Dst('o', 0, kMaskXyzw).Src('v', 0, kXyzw).Src('c', options.constantSlot << 16, kXyzw);
        // Replaces alpha alone after the full write, so o0 reaches its final value in two steps
        // and a fog blend has to come after both.
        d.Op(kAdd).Dst('o', 0, kMaskW).Src('v', 0, kWwww).Imm1(0.25f);
    }
    else
    {
        // Depth alone: dcl_output oDepth, which has no register index.
        b->declarations.push_back(0x02000065u);
        b->declarations.push_back(0x0000C001u);
    }
    d.Op(kRet);
    return Finish(b);
}

// The word count comes from the chunk's size field, four bytes into its header, and not from the
// length word inside the program. If the chunk is missing, the test is marked as failed and an
// empty list is returned, which Instructions then reads as a program with no instructions.
Words ProgramWords(const Bytes& container)
{
    const std::uint8_t* chunk = FindDxbcChunk(container.data(), container.size(), kDxbcChunkShader4);
    EXPECT_NE(chunk, nullptr);
    if (chunk == nullptr)
        return {};
    std::uint32_t size;
    std::memcpy(&size, chunk + 4, 4);
    Words words(size / 4);
    std::memcpy(words.data(), chunk + kDxbcChunkHeaderSize, 4 * words.size());
    return words;
}

std::vector<Words> Instructions(const Bytes& container)
{
    const Words words = ProgramWords(container);
    std::vector<Words> out;
    // The first two words are the program's own header, its version and its length, so the
    // instructions start at word 2.
    for (std::size_t at = 2; at < words.size();)
    {
        // Bits 24 to 30 hold the length in words, counting the opcode word itself: 0x05000036 is
        // five words long and has opcode 0x36. Bit 31 is masked off because it is a flag and not
        // part of the length.
        std::size_t length = words[at] >> 24 & 0x7F;
        if ((words[at] & 0x7FF) == 53)
            length = words[at + 1];
        // A zero length would keep the loop on the same word for ever, and a length past the end
        // would copy from outside the program. Either one records a failure and ends the walk, and
        // the instructions found so far are returned.
        if (length == 0 || at + length > words.size())
        {
            ADD_FAILURE() << "bad instruction at " << at;
            break;
        }
        out.emplace_back(words.begin() + at, words.begin() + at + length);
        at += length;
    }
    return out;
}

// Returns the first match in program order, or null. The pointer leads into the list that was
// passed in, so that list must stay alive and unchanged while the result is used.
const Words* FindInstruction(const std::vector<Words>& instructions, std::uint32_t opcode)
{
    for (const Words& instruction : instructions)
        if ((instruction[0] & 0x7FF) == opcode)
            return &instruction;
    return nullptr;
}

// One signature entry. For an input, readWrite holds the components that are read; for an output
// it holds those that are not written, so an output with mask 0x1 has 0xE there.
struct Element
{
    std::string name;
    std::uint32_t registerIndex, mask, readWrite;
};

// A container without the chunk gives an empty list and records no failure, unlike ProgramWords.
std::vector<Element> Signature(const Bytes& container, std::uint32_t fourcc)
{
    std::vector<Element> elements;
    const std::uint8_t* chunk = FindDxbcChunk(container.data(), container.size(), fourcc);
    if (chunk == nullptr)
        return elements;
    // Offsets inside a signature count from here, just after the chunk header. Entries begin at
    // byte 8 and take 24 bytes each, so entry 2 starts at byte 56. Within an entry the name's
    // offset is at byte 0, the register at 16 and the two component masks at 20 and 21.
    const std::uint8_t* data = chunk + kDxbcChunkHeaderSize;
    std::uint32_t count;
    std::memcpy(&count, data, 4);
    for (std::uint32_t k = 0; k < count; ++k)
    {
        std::uint32_t name, reg;
        std::memcpy(&name, data + 8 + 24 * k, 4);
        std::memcpy(&reg, data + 8 + 24 * k + 16, 4);
        elements.push_back({reinterpret_cast<const char*>(data + name), reg, data[8 + 24 * k + 20], data[8 + 24 * k + 21]});
    }
    return elements;
}

// Needs both outside tools. Where either is missing this checks nothing and passes, so the
// word-level checks in the tests have to hold up without it. An empty string from the tools means
// that the container was accepted.
void ExpectAccepted(const Bytes& container)
{
    if (OutsideShaderCompilerInstalled() && OutsideSpirvValidatorInstalled())
        EXPECT_EQ(CompileAndValidateWithOutsideTools(container), "");
}

// The tail of the patched program as (opcode, destination register type) pairs.
std::vector<std::uint32_t> TailOpcodes(const Bytes& container, std::size_t count)
{
    // The result holds just the opcodes, in program order. A program shorter than count gives its
    // whole list, so a comparison with a longer expectation fails instead of reading before the
    // start.
    const std::vector<Words> instructions = Instructions(container);
    std::vector<std::uint32_t> tail;
    for (std::size_t k = instructions.size() >= count ? instructions.size() - count : 0; k < instructions.size(); ++k)
        tail.push_back(instructions[k][0] & 0x7FF);
    return tail;
}

// The patch sends the position to a new temporary, then copies that to both the position and the
// fog output before the return. The detour is needed because output registers cannot be read back
// in shader model 4.
TEST(FogPatch, VertexProgramWritesItsDepthToTheFogOutput)
{
    struct Case
    {
        const char* name;
        VertexOptions options;
        std::uint32_t temporary; // the temporary that takes the position
    };
    // The expected temporary is the first one the body does not use, which equals the number it
    // already uses.
    const Case cases[] = {
        {"three temporaries declared", {3, true, 0, false}, 3},
        {"no temporaries declared", {0, true, 0, false}, 0},
        {"a lookup table among the declarations", {2, true, 0, true}, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Bytes original = VertexProgram(c.options);
        dynamic_array<std::uint8_t> bytes = ToArray(original);
        ASSERT_TRUE(PatchVertexShaderForFog(bytes));
        const Bytes patched = ToBytes(bytes);
        ExpectAccepted(patched);
        const std::vector<Words> instructions = Instructions(patched);
        const Words* temps = FindInstruction(instructions, 104);
        ASSERT_NE(temps, nullptr);
        // The declaration holds a count and not an index, so taking r3 must raise it to 4. The
        // program without temporaries must gain a declaration with a count of 1.
        EXPECT_EQ((*temps)[1], c.temporary + 1);
        const std::vector<Element> outputs = Signature(patched, kDxbcChunkOutputSignature);
        // The fog element is appended, so the outputs that were there keep their order and a
        // following stage still matches them.
        ASSERT_EQ(outputs.size(), 3u);
        EXPECT_EQ(outputs[0].name, "COLOR");
        EXPECT_EQ(outputs[1].name, "SV_POSITION");
        EXPECT_EQ(outputs[2].name, "FOG");
        EXPECT_EQ(outputs[2].registerIndex, 14u);
        EXPECT_EQ(outputs[2].mask, 0x1u);
        EXPECT_EQ(outputs[2].readWrite, 0xEu);
        // The body now writes and reads the temporary; the last three instructions move it out.
        const std::size_t n = instructions.size();
        const Words movPosition = {0x05000036u, 0x001020F2u, 1u, 0x00100E46u, c.temporary};
        const Words movFog = {0x05000036u, 0x00102012u, 14u, 0x0010002Au, c.temporary};
        EXPECT_EQ(instructions[n - 3], movPosition);
        EXPECT_EQ(instructions[n - 2], movFog);
        EXPECT_EQ(instructions[n - 1], Words{0x0100003Eu});
        // Bits 12 to 19 of the destination operand hold the register type. An output such as
        // 0x001020F2 gives 2 there and a temporary gives 0, so this shows that neither body write
        // reaches o1 any more.
        for (const std::size_t k : {n - 5, n - 4})
        {
            // mov o1, ... and mul o1.xy, ... now write the temporary.
            EXPECT_EQ(instructions[k][1] >> 12 & 0xFF, 0u) << k;
            EXPECT_EQ(instructions[k][2], c.temporary) << k;
        }
        // The colour output is untouched.
        EXPECT_NE(std::find(instructions.begin(), instructions.end(), Words{0x05000036u, 0x001020F2u, 0u, 0x00101E46u, 0u}),
                  instructions.end());
    }
}

// The modes run with and without the lookup table, because the patch adds declarations of its own
// and must step over that block correctly to place them.
TEST(FogPatch, PixelProgramBlendsItsColourTowardsTheFogColour)
{
    for (int mode = 1; mode <= 3; ++mode)
    {
        for (bool lookupTable : {false, true})
        {
            SCOPED_TRACE(std::to_string(mode) + (lookupTable ? " with a lookup table" : ""));
            PixelOptions options;
            options.lookupTable = lookupTable;
            dynamic_array<std::uint8_t> bytes = ToArray(PixelProgram(options));
            ASSERT_TRUE(PatchPixelShaderForFog(bytes, mode));
            const Bytes patched = ToBytes(bytes);
            ExpectAccepted(patched);
            const std::vector<Element> inputs = Signature(patched, kDxbcChunkInputSignature);
            ASSERT_EQ(inputs.size(), 2u);
            EXPECT_EQ(inputs[1].name, "FOG");
            EXPECT_EQ(inputs[1].readWrite, 0x1u);
            const std::vector<Words> instructions = Instructions(patched);
            bool fogBuffer = false;
            // The new buffer has two registers at slot 11. The whole instruction is compared, but
            // its place among the declarations is left open.
            for (const Words& i : instructions)
                fogBuffer = fogBuffer || i == Words{0x04000059u, 0x00208002u, 11u, 2u};
            EXPECT_TRUE(fogBuffer);
            EXPECT_EQ((*FindInstruction(instructions, 104))[1], 2u); // none before: r0 colour, r1 factor
            // Mode 1 starts with one mad, mode 2 with mul and exp, mode 3 with two muls and exp.
            // The common add, mad, mov and return follow, so the tails have 5, 6 and 7
            // instructions.
            std::vector<std::uint32_t> expected = {kMad};
            if (mode >= 2)
                expected = mode == 2 ? std::vector<std::uint32_t>{kMul, kExp} : std::vector<std::uint32_t>{kMul, kMul, kExp};
            expected.insert(expected.end(), {kAdd, kMad, kMov, kRet});
            EXPECT_EQ(TailOpcodes(patched, expected.size()), expected);
        }
    }
}

// A refusal must be complete: the result is false and the bytes equal the input, so a patch that
// gives up halfway through its edits fails here.
TEST(FogPatch, ProgramsThatCannotTakeTheFogElementAreLeftAlone)
{
    PixelOptions slot11;
    slot11.constantSlot = 11;
    PixelOptions depthOnly;
    depthOnly.colour = false;
    VertexOptions noPosition;
    noPosition.position = false;
    VertexOptions register14;
    register14.extraOutputRegister = 14;
    const Bytes vertex = VertexProgram(VertexOptions{});
    // Dropping the last 8 bytes leaves the total size in the container's header larger than the
    // data.
    Bytes truncated(vertex.begin(), vertex.end() - 8);
    Bytes lyingLength = vertex;
    {
        // The program's length word claims more tokens than its chunk holds.
        const std::uint8_t* chunk = FindDxbcChunk(lyingLength.data(), lyingLength.size(), kDxbcChunkShader4);
        // The length is the second word of the program, hence the extra 4 after the chunk header.
        // The value written claims 65536 words, or 256 KB, while the chunk's own size field stays
        // right.
        const std::size_t at = std::size_t(chunk - lyingLength.data()) + kDxbcChunkHeaderSize + 4;
        const std::uint32_t huge = 0x10000;
        std::memcpy(lyingLength.data() + at, &huge, 4);
    }
    struct Case
    {
        const char* name;
        Bytes bytes;
        bool vertex;
    };
    const Case cases[] = {
        {"vertex without a position output", VertexProgram(noPosition), true},
        {"vertex with an output at register 14", VertexProgram(register14), true},
        {"truncated container", truncated, true},
        {"program length past its chunk", lyingLength, true},
        {"pixel already using slot 11", PixelProgram(slot11), false},
        {"pixel writing only depth", PixelProgram(depthOnly), false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        dynamic_array<std::uint8_t> bytes = ToArray(c.bytes);
        EXPECT_FALSE(c.vertex ? PatchVertexShaderForFog(bytes) : PatchPixelShaderForFog(bytes, 1));
        EXPECT_EQ(ToBytes(bytes), c.bytes);
    }
    // This program is accepted in modes 1 to 3, so the two refusals come from the mode alone; 0
    // and 4 are the nearest values outside the range.
    dynamic_array<std::uint8_t> bytes = ToArray(PixelProgram(PixelOptions{}));
    EXPECT_FALSE(PatchPixelShaderForFog(bytes, 0));
    EXPECT_FALSE(PatchPixelShaderForFog(bytes, 4));
}

// Damages one byte at a time in three ways, so a container of n bytes gives 3n attempts. Whether a
// damaged program is accepted is left open: a refusal must not alter the bytes, and a success must
// leave a program chunk that can still be found.
TEST(FogPatch, DamagedBytesAnywhereGiveASoundContainerOrNone)
{
    VertexOptions withTable;
    withTable.lookupTable = true;
    const Bytes programs[] = {VertexProgram(withTable), PixelProgram(PixelOptions{})};
    for (std::size_t which = 0; which < 2; ++which)
    {
        const Bytes& original = programs[which];
        for (std::size_t at = 0; at < original.size(); ++at)
        {
            for (std::uint8_t flip : {0x01, 0x80, 0xFF})
            {
                dynamic_array<std::uint8_t> bytes = ToArray(original);
                bytes[at] ^= flip;
                // Taken after the flip, since a refusal must keep the damaged bytes as they are
                // and not bring back the original.
                const Bytes damaged = ToBytes(bytes);
                const bool patched = which == 0 ? PatchVertexShaderForFog(bytes) : PatchPixelShaderForFog(bytes, 3);
                if (!patched)
                    EXPECT_EQ(ToBytes(bytes), damaged) << at;
                else
                    EXPECT_NE(FindDxbcChunk(bytes.data(), bytes.size(), kDxbcChunkShader4), nullptr) << at;
            }
        }
    }
}

// Applies the patch to shaders from the fixed-function generators instead of the hand-built ones
// above. Both stages are made from the same state and pair, and both must end up with the fog
// element as the last entry of the signature where they meet.
TEST(FogPatch, PatchedFixedFunctionPairStillMeets)
{
    FixedFunctionStateD3D11 state;
    state.unitCount = 1;
    state.colorCombiners[0] = state.alphaCombiners[0] = 0x01000100u | 1u << 16; // texture x previous
    FixedFunctionShaderPair pair;
    std::size_t size = 0;
    std::uint8_t* vs = GenerateFixedFunctionVertexShader(state, pair, pair.matrixBindings, size);
    dynamic_array<std::uint8_t> vertex(kMemGfxDevice);
    vertex.assign(vs, vs + size);
    MORVO_FREE(kMemGfxDevice, vs);
    std::uint8_t* ps = GenerateFixedFunctionPixelShader(state, pair, size);
    dynamic_array<std::uint8_t> pixel(kMemGfxDevice);
    pixel.assign(ps, ps + size);
    MORVO_FREE(kMemGfxDevice, ps);
    ASSERT_TRUE(PatchVertexShaderForFog(vertex));
    ASSERT_TRUE(PatchPixelShaderForFog(pixel, 2));
    ExpectAccepted(ToBytes(vertex));
    ExpectAccepted(ToBytes(pixel));
    EXPECT_EQ(Signature(ToBytes(vertex), kDxbcChunkOutputSignature).back().name, "FOG");
    EXPECT_EQ(Signature(ToBytes(pixel), kDxbcChunkInputSignature).back().name, "FOG");
}

// A byte becomes two letters from a to p, high half first, so 0x3F gives "dp". The line break
// after the first 64 letters makes the decoder meet a character that carries no data.
std::string Encode(const Bytes& bytes)
{
    std::string text;
    for (std::uint8_t b : bytes)
    {
        text += char('a' + (b >> 4));
        text += char('a' + (b & 15));
        if (text.size() % 64 == 0)
            text += '\n';
    }
    return text;
}

// The model follows the profile and not the container: the same model 4 vertex bytes are expected
// to give 5 under ps_5_0 and 3 under a level-9 profile.
TEST(ProgramText, ProfileDecidesModelAndWhereTheBytesBegin)
{
    const Bytes container = VertexProgram(VertexOptions{});
    const std::string letters = Encode(container);
    struct Case
    {
        std::string text;
        bool level9Device;
        int model;
        bool decodesContainer;
    };
    // Decoding has to begin right after the profile. In the vs_dx11 case no line break separates
    // the two, so the decoder must know where the profile itself ends.
    const Case cases[] = {
        {"vs_4_0\n" + letters, false, 4, true},
        {"ps_5_0\n" + letters, false, 5, true},
        {"vs_dx11" + letters, false, 4, true},
        {"vs_4_0_level_9_1\n" + letters, true, 3, true},
        {"vs_4_0_level_9_3\n" + letters, true, 3, true},
        {"vs_4_0\n" + letters, true, 0, false},     // not a level-9 profile on a level-9 device
        {"xs_9_9\n" + letters, false, 0, false},    // unknown profile: decoded from the first letter
        {"vs_4_0\n" + letters + "q", false, 4, true}, // a lone last letter carries nothing
        {"vs_4_0\n\x90\xff" + letters, false, 4, true}, // bytes above 0x7f are skipped
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text.substr(0, 20));
        // A new array for each case keeps an earlier container from making a failed decode look
        // right.
        dynamic_array<std::uint8_t> bytes(kMemGfxDevice);
        EXPECT_EQ(DecodeD3D11ProgramText(c.text.c_str(), c.level9Device, false, bytes), c.model);
        EXPECT_EQ(ToBytes(bytes) == container, c.decodesContainer);
    }
    dynamic_array<std::uint8_t> bytes(kMemGfxDevice);
    EXPECT_EQ(DecodeD3D11ProgramText("", false, false, bytes), 0);
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(DecodeD3D11ProgramText("vs", false, false, bytes), 0);
}

TEST(ProgramText, Level9ProgramsLosePartialPrecisionWhenAsked)
{
    const Bytes container = PixelProgram(PixelOptions{});
    Bytes marked = container;
    // Mark the destination of the level-9 program's first mul as partial precision.
    const std::uint8_t* chunk = FindDxbcChunk(marked.data(), marked.size(), kDxbcChunkLevel9);
    ASSERT_NE(chunk, nullptr);
    std::size_t at = std::size_t(chunk - marked.data());
    bool markedOne = false;
    // Steps of 4 from the chunk's start stay on word boundaries. The bound of 8 keeps the
    // following word inside the data too, because that is where the mark goes.
    for (; at + 8 <= marked.size() && !markedOne; at += 4)
    {
        std::uint32_t word;
        std::memcpy(&word, marked.data() + at, 4);
        if (word == 0x03000005u)
        {
            // Bit 5 of byte 2 is bit 21 of the destination word, so the register number and the
            // write mask stay as they were.
            marked[at + 4 + 2] |= 0x20;
            markedOne = true;
        }
    }
    ASSERT_TRUE(markedOne);
    const std::string text = "ps_4_0_level_9_1\n" + Encode(marked);
    dynamic_array<std::uint8_t> bytes(kMemGfxDevice);
    // Whole containers are compared, so removing the mark must clear that one bit and change
    // nothing else.
    EXPECT_EQ(DecodeD3D11ProgramText(text.c_str(), true, true, bytes), 3);
    EXPECT_EQ(ToBytes(bytes), container);
    // Without the request the mark survives. The array still holds the first result, so this also
    // shows that decoding replaces old contents instead of adding to them.
    EXPECT_EQ(DecodeD3D11ProgramText(text.c_str(), true, false, bytes), 3);
    EXPECT_EQ(ToBytes(bytes), marked);
}
} // namespace
