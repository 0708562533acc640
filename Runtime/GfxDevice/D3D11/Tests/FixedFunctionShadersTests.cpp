/*
 * Checks the shader containers generated for fixed-function states and the shader pairs built from
 * them. Helpers split a container into signatures, shader model 4 opcodes and a readable level-9
 * listing, so a test can fill in a state, generate both halves and compare exact instructions,
 * registers and constant offsets. Further tests build pairs on a recording Direct3D device to
 * check ownership, failure handling and the constants that reach the buffers. Byte offsets in the
 * parameter checks and register numbers in the listings describe the same layout, sixteen bytes to
 * a register, so a layout change touches both.
 */
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/D3D11/D3D11ConstantBuffers.h"
#include "Runtime/GfxDevice/D3D11/D3D11Context.h"
#include "Runtime/GfxDevice/D3D11/D3D11GfxDevice.h"
#include "Runtime/GfxDevice/D3D11/D3D11InputLayouts.h"
#include "Runtime/GfxDevice/D3D11/D3D11ShaderApi.h"
#include "Runtime/GfxDevice/D3D11/DxbcContainer.h"
#include "Runtime/GfxDevice/D3D11/FixedFunctionShadersD3D11.h"
#include "Runtime/GfxDevice/D3D11/Tests/Level9Decoder.h"
#include "Runtime/GfxDevice/D3D11/Tests/OutsideShaderCompiler.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/RecordingD3D11.h"
#include "Runtime/Shaders/FastPropertyName.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using Bytes = std::vector<std::uint8_t>;
using Lines = std::vector<std::string>;

// Combiner words as the shader system encodes them: sources 0 previous, 1 texture, 2 constant,
// 3 primary; modifiers bit 0 alpha, bit 1 one-minus.
std::uint32_t Combiner(int operation, int sourceA, int modifierA, int sourceB = 0, int modifierB = 0, int scale = 1)
{
    // Fields from the top: scale from bit 24, modifier A at 18, source A at 16, operation at 8,
    // modifier B at 2, source B at 0. Combiner(1, 1, 0, 0, 0) gives 0x01010100. Bit 15 must stay
    // clear, as it marks the three-operand forms.
    return std::uint32_t(scale) << 24 | std::uint32_t(modifierA) << 18 | std::uint32_t(sourceA) << 16 |
           std::uint32_t(operation) << 8 | std::uint32_t(modifierB) << 2 | std::uint32_t(sourceB);
}
// Three-operand forms: kind 0 lerp, 1 multiply-add, 2 signed multiply-add, 3 multiply-subtract.
std::uint32_t Combiner3(int kind, int sourceA, int sourceB, int sourceC, bool oneMinusC = false, int scale = 1)
{
    // Bit 15 marks the form, bits 13 and 14 hold the kind, bit 11 the one-minus of C and bit 8
    // upward source C. Combiner3(0, 1, 3, 2, false, 4) gives 0x04018203.
    return std::uint32_t(scale) << 24 | std::uint32_t(sourceA) << 16 | 0x8000u | std::uint32_t(kind) << 13 | (oneMinusC ? 1u << 11 : 0u) |
           std::uint32_t(sourceC) << 8 | std::uint32_t(sourceB);
}

const std::uint32_t kModulateTexturePrevious = Combiner(1, 1, 0, 0, 0);

// One entry of a shader's input or output signature. The index is the semantic index, as in
// TEXCOORD2, and the mask has one bit per component, x being 1 and w being 8.
struct SignatureElement
{
    std::string name;
    std::uint32_t index, registerIndex, mask;
};

// Linkage as the runtime checks it: the same semantics in the same registers, and every component
// the pixel half reads written by the vertex half.
void ExpectInterfacesMeet(const std::vector<SignatureElement>& outputs, const std::vector<SignatureElement>& inputs)
{
    // Must stop here on a mismatch, since the loop indexes both lists with the same k.
    ASSERT_EQ(outputs.size(), inputs.size());
    for (std::size_t k = 0; k < inputs.size(); ++k)
    {
        EXPECT_EQ(inputs[k].name, outputs[k].name) << k;
        EXPECT_EQ(inputs[k].index, outputs[k].index) << k;
        EXPECT_EQ(inputs[k].registerIndex, outputs[k].registerIndex) << k;
        // Leaves the components that are read but not written: reading 0x3 of 0xF leaves 0, while
        // reading 0xF of 0x7 leaves 0x8 and fails. Writing more than is read is allowed.
        EXPECT_EQ(inputs[k].mask & ~outputs[k].mask, 0u) << inputs[k].name;
    }
}

// Lets EXPECT_EQ compare whole signature vectors. It is stricter than ExpectInterfacesMeet,
// because the masks must be equal here.
bool operator==(const SignatureElement& a, const SignatureElement& b)
{
    return a.name == b.name && a.index == b.index && a.registerIndex == b.registerIndex && a.mask == b.mask;
}

// Found by GoogleTest through argument-dependent lookup, so a failed comparison prints readable
// elements instead of raw bytes.
void PrintTo(const SignatureElement& e, std::ostream* out)
{
    *out << e.name << e.index << " r" << e.registerIndex << " mask " << e.mask;
}

// Returns an empty list when the chunk is missing, so comparisons with an expected signature fail
// instead of reading through null.
std::vector<SignatureElement> ReadSignature(const Bytes& container, std::uint32_t fourcc)
{
    std::vector<SignatureElement> elements;
    const std::uint8_t* chunk = FindDxbcChunk(container.data(), container.size(), fourcc);
    if (chunk == nullptr)
        return elements;
    // The offsets in the signature, including those of the names, count from here, just behind the
    // chunk header.
    const std::uint8_t* data = chunk + kDxbcChunkHeaderSize;
    // Copies with memcpy because the bytes are not known to be aligned for 32-bit reads.
    const auto word = [&](std::size_t at) {
        std::uint32_t value;
        std::memcpy(&value, data + at, 4);
        return value;
    };
    for (std::uint32_t k = 0; k < word(0); ++k)
    {
        // Eight bytes come before the table and each entry takes 24, so entry 1 starts at 32.
        // Within an entry the name offset is at 0, the semantic index at 4, the register at 16 and
        // the mask in the single byte at 20.
        const std::size_t at = 8 + 24 * k;
        elements.push_back({reinterpret_cast<const char*>(data + word(at)), word(at + 4), word(at + 16), data[at + 20]});
    }
    return elements;
}

// The chunk's size is stored behind its four-character code. With no such chunk the size stays 0,
// and the result is empty without touching the null pointer.
std::vector<std::uint32_t> ProgramTokens(const Bytes& container)
{
    const std::uint8_t* chunk = FindDxbcChunk(container.data(), container.size(), kDxbcChunkShader4);
    std::uint32_t size = 0;
    if (chunk != nullptr)
        std::memcpy(&size, chunk + 4, 4);
    std::vector<std::uint32_t> words(size / 4);
    if (!words.empty())
        std::memcpy(words.data(), chunk + kDxbcChunkHeaderSize, 4 * words.size());
    return words;
}

// Walks the program by instruction length instead of decoding operands. Declarations are included,
// which is why HasOpcode can also tell whether a constant buffer is declared.
std::vector<std::uint32_t> Sm4Opcodes(const Bytes& container)
{
    const std::vector<std::uint32_t> words = ProgramTokens(container);
    std::vector<std::uint32_t> opcodes;
    // The first two words are the version and the program length, so instructions begin at index
    // 2.
    for (std::size_t at = 2; at < words.size();)
    {
        // Bits 24 to 30 hold the length in words and the low 11 bits the opcode: a first word with
        // length 5 and opcode 29 moves on by five words. A length of 0 ends the walk, since it
        // would otherwise stay on the same word for ever.
        const std::uint32_t length = words[at] >> 24 & 0x7F;
        if (length == 0)
            break;
        opcodes.push_back(words[at] & 0x7FF);
        at += length;
    }
    return opcodes;
}

bool HasOpcode(const Bytes& container, std::uint32_t opcode)
{
    const std::vector<std::uint32_t> opcodes = Sm4Opcodes(container);
    return std::find(opcodes.begin(), opcodes.end(), opcode) != opcodes.end();
}

Level9Listing Level9(const Bytes& container)
{
    Level9Listing listing;
    const std::uint8_t* chunk = FindDxbcChunk(container.data(), container.size(), kDxbcChunkLevel9);
    std::uint32_t size = 0;
    if (chunk != nullptr)
        std::memcpy(&size, chunk + 4, 4);
    // An EXPECT is used because ASSERT does not compile in a function that returns a value. After
    // a failure the listing is still returned.
    EXPECT_TRUE(chunk != nullptr && DecodeLevel9Chunk(chunk + kDxbcChunkHeaderSize, size, listing));
    return listing;
}

// The instructions of the level-9 listing, without version and declarations, with every defined
// constant shown by its values: l(v) when all four are equal.
Lines Level9Body(const Bytes& container)
{
    // Works in two passes: the first collects the def lines, the second rewrites the instructions
    // with those values. Expected listings therefore do not depend on which registers the
    // generator picks for its literals, while registers filled from the constant buffer, such as
    // c8, keep their names.
    const Lines lines = Level9(container).lines;
    std::map<std::string, std::string> defined;
    for (const std::string& line : lines)
    {
        if (line.rfind("def ", 0) != 0)
            continue;
        // Splits "def c30, 1, 1, 1, 1" at the commas and strips leading blanks, giving the
        // register name and four values; this one is stored as "l(1)". Four different values are
        // all written out.
        std::vector<std::string> parts;
        std::stringstream fields(line.substr(4));
        for (std::string part; std::getline(fields, part, ',');)
            parts.push_back(part.substr(part.find_first_not_of(' ')));
        const bool same = parts[1] == parts[2] && parts[2] == parts[3] && parts[3] == parts[4];
        defined[parts[0]] = same ? "l(" + parts[1] + ")" : "l(" + parts[1] + "," + parts[2] + "," + parts[3] + "," + parts[4] + ")";
    }
    Lines body;
    // Takes all the digits, so c1 is not found inside c10, and the lower-case c leaves the output
    // register oC0 alone. A swizzle after the match is kept, which yields forms such as
    // "l(1).xxxx".
    const std::regex constant(R"(\bc\d+)");
    for (const std::string& line : lines)
    {
        // The final "end" is not dropped, so expected bodies have to include it.
        if (line.rfind("dcl", 0) == 0 || line.rfind("def", 0) == 0 || line == "vs_2_x" || line == "ps_2_x")
            continue;
        std::string out;
        std::sregex_iterator at(line.begin(), line.end(), constant), end;
        std::size_t last = 0;
        for (; at != end; ++at)
        {
            // Copies the text between the previous match and this one; whatever follows the last
            // match is added after the loop.
            out += line.substr(last, std::size_t(at->position()) - last);
            const auto found = defined.find(at->str());
            out += found != defined.end() ? found->second : at->str();
            last = std::size_t(at->position() + at->length());
        }
        body.push_back(out + line.substr(last));
    }
    return body;
}

// Compares whole lines, so a different swizzle or register counts as missing.
bool Contains(const Lines& lines, const std::string& wanted)
{
    return std::find(lines.begin(), lines.end(), wanted) != lines.end();
}

struct Generated
{
    FixedFunctionShaderPair pair;
    Bytes vertex, pixel;
};

Bytes Take(std::uint8_t* bytes, std::size_t size)
{
    Bytes out(bytes, bytes + size);
    MORVO_FREE(kMemGfxDevice, bytes);
    return out;
}

// Runs both halves into one pair, as a real build does, and keeps copies of their bytes. It
// returns through a reference because ASSERT needs a void function.
void Generate(const FixedFunctionStateD3D11& state, Generated& out)
{
    std::size_t size = 0;
    std::uint8_t* vertex = GenerateFixedFunctionVertexShader(state, out.pair, out.pair.matrixBindings, size);
    ASSERT_NE(vertex, nullptr);
    out.vertex = Take(vertex, size);
    std::uint8_t* pixel = GenerateFixedFunctionPixelShader(state, out.pair, size);
    ASSERT_NE(pixel, nullptr);
    out.pixel = Take(pixel, size);
}

// Id, offset and size must all match, so a parameter at a wrong offset counts as absent.
bool HasParam(const dynamic_array<FixedFunctionParamD3D11>& params, int id, int offset, int size)
{
    return std::any_of(params.begin(), params.end(), [&](const FixedFunctionParamD3D11& p) {
        return p.builtinId == id && p.offset == offset && p.size == size;
    });
}

// Uses the same word for colour and alpha, so every unit can write all four channels at once. The
// unit count is not limited here, which lets Textured(5) build a state that the generators must
// refuse.
FixedFunctionStateD3D11 Textured(std::uint32_t units, std::uint32_t combiner = kModulateTexturePrevious)
{
    FixedFunctionStateD3D11 state;
    state.unitCount = units;
    for (std::uint32_t unit = 0; unit < units; ++unit)
        state.colorCombiners[unit] = state.alphaCombiners[unit] = combiner;
    return state;
}

struct StateCase
{
    const char* name;
    FixedFunctionStateD3D11 state;
};

// States chosen so that each group exercises another part of the generators. The names only label
// failures through SCOPED_TRACE, so several cases may share one.
std::vector<StateCase> StateCases()
{
    std::vector<StateCase> cases;
    cases.push_back({"unlit, untextured", {}});
    for (std::uint32_t fog = 1; fog <= 3; ++fog)
    {
        FixedFunctionStateD3D11 s;
        s.fogMode = fog;
        s.noVertexColor = true;
        cases.push_back({"fog alone, no vertex colour", s});
    }
    // Material 0 gets specular and eight lights, 1 gets two lights without specular, and 2 gets
    // two lights with specular.
    for (std::uint32_t material = 0; material <= 2; ++material)
    {
        FixedFunctionStateD3D11 s = Textured(1);
        s.lighting = true;
        s.specular = material != 1;
        s.lightCount = material == 0 ? 8 : 2;
        s.colorMaterial = material;
        s.fogMode = 1;
        cases.push_back({"lit with lights, colour material and specular", s});
    }
    {
        FixedFunctionStateD3D11 s;
        s.lighting = true;
        s.specular = true;
        cases.push_back({"lighting without lights", s});
    }
    {
        FixedFunctionStateD3D11 s = Textured(4);
        // One coordinate source per unit, four bits each. Unit 3 uses the cube reflection, and the
        // mask 0x8 below makes that same unit a cube map.
        s.texGenSources = kTexGenSphereMapD3D11 | kTexGenObjectLinearD3D11 << 4 | kTexGenEyeLinearD3D11 << 8 |
                          kTexGenCubeReflectD3D11 << 12;
        s.cubeMask = 0x8;
        s.fogMode = 2;
        s.alphaTest = 5;
        cases.push_back({"generated coordinates", s});
    }
    {
        FixedFunctionStateD3D11 s = Textured(4);
        // Units 0 and 1 both read coordinate set 3, unit 2 uses the normal and unit 3 reads set 1.
        // The masks follow: unit 2 is a cube, unit 1 a volume and unit 3 projected.
        s.texGenSources = 3 | 3 << 4 | kTexGenCubeNormalD3D11 << 8 | 1 << 12;
        s.cubeMask = 0x4;
        s.volumeMask = 0x2;
        s.projectedMask = 0x8;
        s.lighting = true;
        s.specular = true;
        s.lightCount = 1;
        s.fogMode = 3;
        s.alphaTest = 3;
        cases.push_back({"shared coordinate set, volume, cube and projected units, every output", s});
    }
    const std::uint32_t combiners[] = {
        Combiner(0, 1, 0),         Combiner(1, 1, 1, 2, 0, 2), Combiner(2, 1, 2, 3, 3), Combiner(3, 0, 0, 1, 0, 4),
        Combiner(4, 2, 0, 1, 1),   Combiner(6, 1, 0, 3, 0),    Combiner(7, 1, 0, 2, 2), Combiner3(0, 1, 0, 2),
        Combiner3(1, 1, 2, 3, true), Combiner3(2, 0, 1, 3),    Combiner3(3, 3, 1, 2),
    };
    for (std::uint32_t k = 0; k < std::size(combiners); ++k)
    {
        FixedFunctionStateD3D11 s = Textured(2, combiners[k]);
        // Unit 1 takes the next word for its alpha, wrapping to the first after the last, so every
        // case has one unit with equal words and one with separate rgb and alpha parts.
        s.alphaCombiners[1] = combiners[(k + 1) % std::size(combiners)];
        // Runs through the functions 2 to 8 and then starts again at 2: k = 6 gives 8 and k = 7
        // gives 2.
        s.alphaTest = 2 + k % 7;
        cases.push_back({"combiner operations and alpha tests", s});
    }
    return cases;
}

TEST(FixedFunctionShaders, GeneratedPairsCompileToValidSpirvAndTheirInterfacesMeet)
{
    // The outside tools are optional. Without them the opcode, signature and level-9 checks still
    // run for each state, and the test is reported as skipped at its end.
    const bool tools = OutsideShaderCompilerInstalled() && OutsideSpirvValidatorInstalled();
    for (const StateCase& c : StateCases())
    {
        SCOPED_TRACE(c.name);
        Generated g;
        Generate(c.state, g);
        if (tools)
        {
            EXPECT_EQ(CompileAndValidateWithOutsideTools(g.vertex), "");
            EXPECT_EQ(CompileAndValidateWithOutsideTools(g.pixel), "");
        }
        // Shader model 4.0 has no reciprocal instruction.
        EXPECT_FALSE(HasOpcode(g.vertex, 129));
        EXPECT_FALSE(HasOpcode(g.pixel, 129));
        // The pixel half reads what the vertex half writes, in the same registers (the position aside).
        std::vector<SignatureElement> outputs = ReadSignature(g.vertex, kDxbcChunkOutputSignature);
        ASSERT_FALSE(outputs.empty());
        // The position has to be the last output. The pixel half does not list it, so at any other
        // place it would shift the registers of the outputs behind it and the two halves would no
        // longer meet.
        EXPECT_EQ(outputs.back().name, "SV_POSITION");
        outputs.pop_back();
        ExpectInterfacesMeet(outputs, ReadSignature(g.pixel, kDxbcChunkInputSignature));
        // Both level-9 forms read back to the end.
        EXPECT_EQ(Level9(g.vertex).lines.back(), "end");
        EXPECT_EQ(Level9(g.pixel).lines.back(), "end");
    }
    if (!tools)
        GTEST_SKIP() << "vkd3d-compiler or spirv-val is not installed";
}

// Pins down the smallest program: position and colour in, colour and position out, one matrix, and
// a pixel half that copies the colour.
TEST(FixedFunctionShaders, PlainStateReadsOnlyTheTransformAndNeedsNoPixelConstants)
{
    Generated g;
    Generate(FixedFunctionStateD3D11{}, g);
    const std::vector<SignatureElement> inputs = ReadSignature(g.vertex, kDxbcChunkInputSignature);
    const std::vector<SignatureElement> expectedInputs = {{"POSITION", 0, 0, 0xF}, {"COLOR", 0, 1, 0xF}};
    EXPECT_EQ(inputs, expectedInputs);
    const std::vector<SignatureElement> outputs = ReadSignature(g.vertex, kDxbcChunkOutputSignature);
    const std::vector<SignatureElement> expectedOutputs = {{"COLOR", 0, 0, 0xF}, {"SV_POSITION", 0, 1, 0xF}};
    EXPECT_EQ(outputs, expectedOutputs);
    // The transform fills c0 to c3, and 1008 bytes are 63 registers, so 4 to 62 are the rest of
    // the buffer. Literals do not interfere, because Level9Body has already replaced them by their
    // values.
    for (const std::string& line : Level9Body(g.vertex))
        for (int c = 4; c < 63; ++c)
            EXPECT_EQ(line.find("c" + std::to_string(c) + ","), std::string::npos) << line;
    EXPECT_EQ(g.pair.vertexParams.size(), 0u);
    // The binding's index is a byte offset: entry 0 sits at 0 with four rows, so the next matrix,
    // entry 1, would start at 64. It is unused without lighting or fog.
    EXPECT_EQ(g.pair.matrixBindings.entries[0].index, 0);
    EXPECT_EQ(g.pair.matrixBindings.entries[0].rows, 4);
    EXPECT_EQ(g.pair.matrixBindings.entries[0].constantBuffer, FastPropertyName("MorvoFFVertex").index);
    EXPECT_FALSE(g.pair.matrixBindings.IsUsed(1));
    EXPECT_EQ(g.pair.vertexBufferSize, 1008);
    EXPECT_EQ(g.pair.pixelBufferName, FastPropertyName("MorvoFFPixel").index);
    // The pixel program is the primary colour, and declares neither samplers nor constants.
    EXPECT_EQ(Level9Body(g.pixel), (Lines{"mov r0, t0", "mov oC0, r0", "end"}));
    EXPECT_TRUE(Level9(g.pixel).samplerEntries.empty());
    // Opcode 89 declares a constant buffer; with nothing to read, the pixel program must not
    // declare one.
    EXPECT_FALSE(HasOpcode(g.pixel, 89));
    EXPECT_EQ(g.pair.pixelParams.size(), 0u);
}

TEST(FixedFunctionShaders, WhatTheVertexHalfComputesFollowsTheState)
{
    FixedFunctionStateD3D11 fog;
    fog.fogMode = 1;
    Generated g;
    Generate(fog, g);
    // The eye distance needs the model-view matrix even without lighting.
    EXPECT_EQ(g.pair.matrixBindings.entries[1].index, 64);
    // The fog vector takes the last 16 bytes of the vertex buffer: 992 + 16 = 1008.
    EXPECT_TRUE(HasParam(g.pair.vertexParams, 117, 992, 16));
    EXPECT_EQ(ReadSignature(g.vertex, kDxbcChunkOutputSignature)[1].name, "FOG");

    FixedFunctionStateD3D11 shared = Textured(3);
    // Units 0 and 1 share coordinate set 2 and unit 2 reads set 0. A shared set is declared once,
    // and sets are numbered by first use, so TEXCOORD2 gets register 2 and TEXCOORD0 register 3.
    shared.texGenSources = 2 | 2 << 4 | 0 << 8;
    Generated h;
    Generate(shared, h);
    const std::vector<SignatureElement> inputs = ReadSignature(h.vertex, kDxbcChunkInputSignature);
    const std::vector<SignatureElement> expected = {
        {"POSITION", 0, 0, 0xF}, {"COLOR", 0, 1, 0xF}, {"TEXCOORD", 2, 2, 0xF}, {"TEXCOORD", 0, 3, 0xF}};
    EXPECT_EQ(inputs, expected);
    // Each unit keeps its own matrix even when coordinates are shared: 736, 800 and 864. A fourth
    // would sit at 928 and end at 992, where the fog vector starts.
    for (int unit = 0; unit < 3; ++unit)
        EXPECT_EQ(h.pair.matrixBindings.entries[6 + unit].index, 736 + 64 * unit);
    EXPECT_FALSE(h.pair.matrixBindings.IsUsed(9));

    FixedFunctionStateD3D11 lit;
    lit.lighting = true;
    lit.specular = true;
    lit.lightCount = 8;
    Generated l;
    Generate(lit, l);
    // Four arrays of eight 16-byte vectors. Ids and offsets do not run in the same order: ids 16
    // to 23 lie at 544, behind ids 24 to 31 at 416, so an offset cannot be computed from the id
    // alone.
    for (int i = 0; i < 8; ++i)
    {
        EXPECT_TRUE(HasParam(l.pair.vertexParams, i, 160 + 16 * i, 16));
        EXPECT_TRUE(HasParam(l.pair.vertexParams, 8 + i, 288 + 16 * i, 16));
        EXPECT_TRUE(HasParam(l.pair.vertexParams, 16 + i, 544 + 16 * i, 16));
        EXPECT_TRUE(HasParam(l.pair.vertexParams, 24 + i, 416 + 16 * i, 16));
    }
    // Specular is passed on as xyz only, giving the mask 0x7.
    EXPECT_EQ(ReadSignature(l.vertex, kDxbcChunkOutputSignature)[1].mask, 0x7u);

    FixedFunctionStateD3D11 dark;
    dark.lighting = true;
    Generated d;
    Generate(dark, d);
    // No lights: ambient plus emission, no normal input.
    EXPECT_TRUE(HasParam(d.pair.vertexParams, 32, 144, 16));
    EXPECT_TRUE(HasParam(d.pair.vertexParams, 110, 720, 16));
    // The two inputs are position and colour; a normal would have been a third.
    EXPECT_EQ(ReadSignature(d.vertex, kDxbcChunkInputSignature).size(), 2u);
}

// The cut-off multiplies two flags. r4.x is 1 when the squared distance in r4.w exceeds c26.w, and
// r4.z is 1 when the light position's w, c18.w, is not 0. The mad then gives y - x * y, which
// clears the attenuation if both flags are 1 and leaves it alone otherwise. The registers follow
// from the offsets: 288 / 16 = 18 and 416 / 16 = 26.
TEST(FixedFunctionShaders, LightRangeAppliesToPositionalLightsOnlyAtBothLevels)
{
    FixedFunctionStateD3D11 lit;
    lit.lighting = true;
    lit.lightCount = 1;
    Generated g;
    Generate(lit, g);
    // Temporaries: r0 eye position, r1 normal, r2 lit colour, then L = r3, T = r4.
    const Lines body = Level9Body(g.vertex);
    for (const char* line : {"slt r4.x, c26.wwww, r4.wwww", "mul r4.z, c18.wwww, c18.wwww", "slt r4.z, -r4.zzzz, r4.zzzz",
                             "mul r4.x, r4.xxxx, r4.zzzz", "mad r4.y, r4.xxxx, -r4.yyyy, r4.yyyy"})
        EXPECT_TRUE(Contains(body, line)) << line;
    // Shader model 4: lt, ne against 0, and, movc.
    const std::vector<std::uint32_t> opcodes = Sm4Opcodes(g.vertex);
    const std::vector<std::uint32_t> range = {49, 57, 1, 55};
    // std::search needs the four opcodes next to each other and in this order; finding them
    // scattered through the program would not do.
    EXPECT_NE(std::search(opcodes.begin(), opcodes.end(), range.begin(), range.end()), opcodes.end());
}

TEST(FixedFunctionShaders, StatesTheConstantsCannotHoldAreRefused)
{
    FixedFunctionShaderPair pair;
    // Starts at 1 so that the check below proves a refusal resets the size to 0.
    std::size_t size = 1;
    EXPECT_EQ(GenerateFixedFunctionVertexShader(Textured(5), pair, pair.matrixBindings, size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(GenerateFixedFunctionPixelShader(Textured(5), pair, size), nullptr);
    FixedFunctionStateD3D11 lights;
    lights.lighting = true;
    // One more than the eight slots in each light array; five units likewise exceed the four
    // texture matrices.
    lights.lightCount = 9;
    EXPECT_EQ(GenerateFixedFunctionVertexShader(lights, pair, pair.matrixBindings, size), nullptr);
}

// The flag says whether the stage reads the constant colour, and so whether its parameter and a
// constant buffer declaration are expected.
struct CombinerCase
{
    const char* name;
    std::uint32_t color, alpha;
    Lines body;   // the level-9 combiner instructions, after the sample
    bool constant;
};

// Equal colour and alpha words give one full write to r0; different words give an .xyz write
// followed by a .w write. Modifiers are applied to a copy in r2, so r1 keeps the sample for the
// alpha part. The dot3 lines compute 4 * dot(a - 0.5, b - 0.5), and the lerp computes (r1 - t0) *
// c0.w + t0 before it is scaled.
TEST(FixedFunctionShaders, CombinersAtStageZero)
{
    // Level 9 names the primary colour t0, the sample r1; the constant colour of stage 0 is c0.
    const CombinerCase cases[] = {
        {"previous at stage 0 is the primary colour", Combiner(0, 0, 0), Combiner(0, 0, 0), {"mov r0, t0"}, false},
        {"different words write rgb then alpha", Combiner(1, 1, 0, 3, 0), Combiner(0, 2, 1),
         {"mul r0.xyz, r1, t0", "mov r0.w, c0.wwww"}, true},
        {"one-minus alpha feeds rgb from a full temporary", Combiner(1, 1, 3, 3, 0), Combiner(0, 1, 0),
         {"add r2, -r1, l(1).xxxx", "mul r0.xyz, r2.wwww, t0", "mov r0.w, r1"}, false},
        {"temporaries leave the sample for the alpha part", Combiner(0, 2, 2), Combiner(0, 1, 1),
         {"add r2, -c0, l(1).xxxx", "mov r0.xyz, r2", "mov r0.w, r1.wwww"}, true},
        {"dot3 keeps the first source's alpha; its alpha word writes nothing", Combiner(6, 1, 0, 3, 0), Combiner(6, 3, 0, 1, 0),
         {"add r2, r1, l(-0.5)", "add r3, t0, l(-0.5)", "dp3 r0.xyz, r2, r3", "mul r0.xyz, r0, l(4)", "mov r0.w, r1.wwww"}, false},
        {"dot3rgba puts the product in every channel", Combiner(7, 1, 0, 3, 0), Combiner(7, 1, 0, 3, 0),
         {"add r2, r1, l(-0.5)", "add r3, t0, l(-0.5)", "dp3 r0, r2, r3", "mul r0, r0, l(4)"}, false},
        {"lerp by the constant's alpha, scaled by 4", Combiner3(0, 1, 3, 2, false, 4), Combiner3(0, 1, 3, 2, false, 4),
         {"add r2, r1, -t0", "mad r0, r2, c0.wwww, t0", "mul r0, r0, l(4)"}, true},
        {"multiply-subtract, add-signed, doubled", Combiner3(3, 1, 3, 1), Combiner(3, 1, 0, 3, 0, 2),
         {"mad r0.xyz, r1, r1.wwww, -t0", "add r0.w, r1, t0", "add r0.w, r0, l(-0.5)", "add r0.w, r0, r0"}, false},
    };
    for (const CombinerCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        FixedFunctionStateD3D11 state = Textured(1);
        state.colorCombiners[0] = c.color;
        state.alphaCombiners[0] = c.alpha;
        Generated g;
        Generate(state, g);
        Lines body = Level9Body(g.pixel);
        // The slice below drops one line at the front, the sample, and two at the back, the colour
        // output and "end", so fewer than three lines would give an invalid range.
        ASSERT_GE(body.size(), 3u);
        EXPECT_EQ(body.front(), "texld r1, t1.xyxx, s0");
        EXPECT_EQ(Lines(body.begin() + 1, body.end() - 2), c.body);
        // The parameter and the buffer declaration must appear together, and only when a word
        // reads the constant; the constant colour of stage 0 lies at offset 0.
        EXPECT_EQ(HasParam(g.pair.pixelParams, 102, 0, 16), c.constant);
        EXPECT_EQ(HasOpcode(g.pixel, 89), c.constant);
    }
}

TEST(FixedFunctionShaders, AlphaTests)
{
    // Expected code for one alpha function. Equality at level 9 goes through a square: function 3
    // computes d = alpha - reference and tests -(d * d), which reaches 0 only for d = 0. Alpha
    // 0.75 against 0.5 gives -0.0625, so cmp picks -1 and the fragment is dropped. Function 6
    // swaps the two results.
    struct Case
    {
        std::uint32_t function;
        Lines level9; // between the combiner and the colour output
        std::vector<std::uint32_t> sm4; // the shader model 4 opcodes there
    };
    // Level 9 keeps a fragment where cmp gives 0 and drops it where cmp gives -1.
    const Case cases[] = {
        {0, {}, {}},
        {8, {}, {}},
        {1, {"texkill l(-1)"}, {13}},
        {2, {"add r1.x, c8.xxxx, -r0.wwww", "cmp r1, r1.xxxx, l(0), l(-1)", "texkill r1"}, {29, 13}},
        {3, {"add r1.x, -c8.xxxx, r0.wwww", "mul r1.x, r1.xxxx, r1.xxxx", "cmp r1, -r1.xxxx, l(0), l(-1)", "texkill r1"}, {57, 13}},
        {4, {"add r1.x, -c8.xxxx, r0.wwww", "cmp r1, r1.xxxx, l(-1), l(0)", "texkill r1"}, {49, 13}},
        {5, {"add r1.x, -c8.xxxx, r0.wwww", "cmp r1, r1.xxxx, l(0), l(-1)", "texkill r1"}, {29, 13}},
        {6, {"add r1.x, -c8.xxxx, r0.wwww", "mul r1.x, r1.xxxx, r1.xxxx", "cmp r1, -r1.xxxx, l(-1), l(0)", "texkill r1"}, {24, 13}},
        {7, {"add r1.x, c8.xxxx, -r0.wwww", "cmp r1, r1.xxxx, l(-1), l(0)", "texkill r1"}, {49, 13}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.function);
        FixedFunctionStateD3D11 state;
        state.alphaTest = c.function;
        Generated g;
        Generate(state, g);
        Lines body = Level9Body(g.pixel);
        // The state has no textures, so the combiner part is the single copy of the primary
        // colour, and the test must sit between it and the output.
        Lines expected = {"mov r0, t0"};
        expected.insert(expected.end(), c.level9.begin(), c.level9.end());
        expected.insert(expected.end(), {"mov oC0, r0", "end"});
        EXPECT_EQ(body, expected);
        std::vector<std::uint32_t> opcodes = Sm4Opcodes(g.pixel);
        std::vector<std::uint32_t> tested;
        // Keeps the comparisons and the discard, 13, and ignores moves and declarations. This
        // state uses no comparison for anything else, so what remains belongs to the alpha test.
        for (std::uint32_t opcode : opcodes)
            if (opcode == 13 || opcode == 24 || opcode == 29 || opcode == 49 || opcode == 57)
                tested.push_back(opcode);
        EXPECT_EQ(tested, c.sm4);
        // The reference lies at byte 128, which is c8 in the listings. It is expected for function
        // 1 as well, although that function's level-9 code does not read it.
        EXPECT_EQ(HasParam(g.pair.pixelParams, 115, 128, 4), !c.sm4.empty());
    }
}

// Specular is added first and fog comes last, so the highlight is fogged too. The final lines
// compute (colour - fog) * t2.x + fog: a factor of 1 leaves the colour and 0 gives the fog colour.
// Writing .xyz alone keeps alpha unchanged. Offset 144 is register c9.
TEST(FixedFunctionShaders, SpecularAndFogFinishThePixelColour)
{
    FixedFunctionStateD3D11 state;
    state.lighting = true;
    state.specular = true;
    state.fogMode = 2;
    Generated g;
    Generate(state, g);
    EXPECT_EQ(Level9Body(g.pixel), (Lines{"mov r0, t0", "add r0.xyz, r0.xyzx, t1.xyzx", "add r0.xyz, r0.xyzx, -c9.xyzx",
                                          "mad r0.xyz, r0.xyzx, t2.xxxx, c9.xyzx", "mov oC0, r0", "end"}));
    EXPECT_TRUE(HasParam(g.pair.pixelParams, 116, 144, 16));
}

TEST(FixedFunctionShaders, StatesAreTheSameWhenTheirUsedFieldsAre)
{
    // With two units in use, the combiner words from index 2 on must not influence the comparison.
    const FixedFunctionStateD3D11 base = Textured(2);
    FixedFunctionStateD3D11 unusedCombiner = base;
    unusedCombiner.colorCombiners[2] = 77;
    unusedCombiner.alphaCombiners[5] = 78;
    EXPECT_TRUE(base == unusedCombiner);
    const FixedFunctionStateLessD3D11 less;
    // Neither state comes before the other, which is how std::map recognises equal keys. This has
    // to agree with operator==, or the cache would treat the same state as two.
    EXPECT_FALSE(less(base, unusedCombiner) || less(unusedCombiner, base));

    // Each entry alters one field. Some have no effect on their own, such as a light count with
    // lighting off, but still have to give a different state.
    const auto changes = std::vector<void (*)(FixedFunctionStateD3D11&)>{
        [](FixedFunctionStateD3D11& s) { s.colorCombiners[1] = 5; },
        [](FixedFunctionStateD3D11& s) { s.alphaCombiners[0] = 5; },
        [](FixedFunctionStateD3D11& s) { s.texGenSources = 1ull << 60; },
        [](FixedFunctionStateD3D11& s) { s.cubeMask = 1; },
        [](FixedFunctionStateD3D11& s) { s.volumeMask = 1; },
        [](FixedFunctionStateD3D11& s) { s.projectedMask = 1; },
        [](FixedFunctionStateD3D11& s) { s.unitCount = 3; },
        [](FixedFunctionStateD3D11& s) { s.alphaTest = 8; },
        [](FixedFunctionStateD3D11& s) { s.noVertexColor = true; },
        [](FixedFunctionStateD3D11& s) { s.lighting = true; },
        [](FixedFunctionStateD3D11& s) { s.specular = true; },
        [](FixedFunctionStateD3D11& s) { s.lightCount = 1; },
        [](FixedFunctionStateD3D11& s) { s.colorMaterial = 2; },
        [](FixedFunctionStateD3D11& s) { s.fogMode = 3; },
    };
    std::map<FixedFunctionStateD3D11, int, FixedFunctionStateLessD3D11> cache;
    cache[base] = -1;
    for (std::size_t k = 0; k < changes.size(); ++k)
    {
        FixedFunctionStateD3D11 changed = base;
        changes[k](changed);
        EXPECT_FALSE(base == changed) << k;
        // Inserting succeeds only for a key not yet present, so each change must differ from the
        // base and also from all changes before it.
        EXPECT_TRUE(cache.emplace(changed, int(k)).second) << k;
    }
    EXPECT_FALSE(cache.emplace(unusedCombiner, 0).second);
}

TEST(FixedFunctionShaderPair, ShadersAreMadeFromTheGeneratedBytesNamedBySizeAndReleasedWithThePair)
{
    D3D11Recorder recorder;
    ID3D11ShaderCreator* device = recorder.ShaderCreator();
    const int before = recorder.LiveObjectCount();
    ConstantBuffersD3D11 buffers;
    InputLayoutCacheD3D11 layouts;
    FixedFunctionStateD3D11 state = Textured(1);
    state.fogMode = 1;
    // Generated separately to serve as the reference; the pair built on the device must hold
    // exactly these bytes.
    Generated expected;
    Generate(state, expected);
    {
        FixedFunctionShaderPair pair;
        ASSERT_TRUE(BuildFixedFunctionShaderPair(*device, buffers, layouts, state, pair));
        const RecordedD3DObject* vs = recorder.Find(pair.vertexShader);
        const RecordedD3DObject* ps = recorder.Find(pair.pixelShader);
        ASSERT_TRUE(vs != nullptr && ps != nullptr);
        EXPECT_EQ(vs->bytes, expected.vertex);
        EXPECT_EQ(ps->bytes, expected.pixel);
        EXPECT_EQ(vs->debugName, "FixedFunctionVS-" + std::to_string(expected.vertex.size()));
        EXPECT_EQ(ps->debugName, "FixedFunctionPS-" + std::to_string(expected.pixel.size()));
        EXPECT_TRUE(HasParam(pair.vertexParams, 117, 992, 16));
        EXPECT_TRUE(HasParam(pair.pixelParams, 116, 144, 16));
        EXPECT_EQ(pair.matrixBindings.entries[6].index, 736);
        // Looking up the same vertex bytes again must return the signature already held by the
        // pair, so pairs with equal inputs can share it.
        EXPECT_EQ(pair.inputSignature, layouts.GetInputSignature(expected.vertex.data(), expected.vertex.size()));
        EXPECT_GE(buffers.Find(pair.vertexBufferName, 1, -1, 1008), 0);
        // The pixel buffer has 160 bytes because the fog colour at 144 is its last vector.
        EXPECT_GE(buffers.Find(pair.pixelBufferName, 2, -1, 160), 0);
    }
    // The pair went out of scope just above, so both shaders must have been released by its
    // destructor.
    EXPECT_EQ(recorder.LiveObjectCount(), before);
    EXPECT_TRUE(recorder.errors.empty());
}

// Whichever half is made second, its failure comes when the other shader already exists. The null
// pointers and the unchanged object count show that this one is released as well.
TEST(FixedFunctionShaderPair, AFailedHalfLeavesBothNull)
{
    D3D11Recorder recorder;
    ID3D11ShaderCreator* device = recorder.ShaderCreator();
    const int before = recorder.LiveObjectCount();
    ConstantBuffersD3D11 buffers;
    InputLayoutCacheD3D11 layouts;
    for (const char* failing : {"CreateVertexShader", "CreatePixelShader"})
    {
        SCOPED_TRACE(failing);
        recorder.FailCall(failing, 1);
        FixedFunctionShaderPair pair;
        EXPECT_FALSE(BuildFixedFunctionShaderPair(*device, buffers, layouts, FixedFunctionStateD3D11{}, pair));
        EXPECT_EQ(pair.vertexShader, nullptr);
        EXPECT_EQ(pair.pixelShader, nullptr);
        EXPECT_EQ(recorder.LiveObjectCount(), before);
    }
    // A state the generators refuse makes no shader at all.
    FixedFunctionShaderPair refused;
    // A refused state must be noticed before the device is used, so the number of recorded calls
    // may not change.
    const std::size_t calls = recorder.calls.size();
    EXPECT_FALSE(BuildFixedFunctionShaderPair(*device, buffers, layouts, Textured(5), refused));
    EXPECT_EQ(recorder.calls.size(), calls);
    EXPECT_TRUE(recorder.errors.empty());
}

// Returns zeros when the range does not fit into the bytes, so a buffer that is too small shows up
// as wrong values instead of a read past its end.
std::vector<float> Floats(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t count)
{
    std::vector<float> out(count);
    if (offset + 4 * count <= bytes.size())
        std::memcpy(out.data(), bytes.data() + offset, 4 * count);
    return out;
}

TEST(FixedFunctionShaderPair, ConstantsComeFromTheBuiltinVectorsAtTheirOffsets)
{
    // Has to exist before the device is created and outlive it, since device creation goes through
    // the recorded entry points.
    D3D11Recorder recorder;
    // Keeps what device creation prints out of the test output.
    testing::internal::CaptureStdout();
    D3D11GfxDevice* gfx = static_cast<D3D11GfxDevice*>(CreateD3D11GfxDevice());
    testing::internal::GetCapturedStdout();
    ASSERT_NE(gfx, nullptr);
    {
        // The inner scope ends the pair's life before the device that made its shaders is deleted.
        FixedFunctionStateD3D11 state = Textured(1, Combiner(1, 1, 0, 2, 0)); // texture x constant colour
        state.fogMode = 1;
        state.noVertexColor = true;
        state.alphaTest = 3;
        ConstantBuffersD3D11& buffers = gfx->GetConstantBuffers();
        FixedFunctionShaderPair pair;
        ASSERT_TRUE(BuildFixedFunctionShaderPair(*GetD3D11Device(), buffers, gfx->GetInputLayouts(), state, pair));
        BuiltinShaderValues& values = gfx->GetBuiltinValues();
        // The odd values are traps. The 99s follow the alpha reference, whose parameter is 4 bytes
        // long, so they must not be copied; the 77s belong to a constant colour that this one-unit
        // state does not use.
        const struct
        {
            int id;
            float value[4];
        } vectors[] = {{101, {1, 2, 3, 4}},     {117, {5, 6, 7, 8}},        {102, {9, 10, 11, 12}},
                       {115, {0.5f, 99, 99, 99}}, {116, {13, 14, 15, 16}}, {103, {77, 77, 77, 77}}};
        for (const auto& v : vectors)
            std::memcpy(values.vectors[v.id], v.value, sizeof(v.value));
        // Forgets the calls made during creation, so the binding checks at the end see just the
        // calls made from here on.
        recorder.calls.clear();
        // Only writes the values into the buffers' own storage by parameter offset; UpdateAndBind
        // must follow before the recorded buffer contents can be compared.
        ApplyFixedFunctionConstants(pair, values, buffers);
        buffers.UpdateAndBind();
        // Goes from name and size to an index, from the index to the device buffer, and from there
        // to the recorded bytes. The sizes must match those the pair was built with.
        const RecordedD3DObject* vertex = recorder.Find(buffers.GetBuffer(buffers.Find(pair.vertexBufferName, 0, -1, 1008)));
        const RecordedD3DObject* pixel = recorder.Find(buffers.GetBuffer(buffers.Find(pair.pixelBufferName, 0, -1, 160)));
        ASSERT_TRUE(vertex != nullptr && pixel != nullptr);
        EXPECT_EQ(Floats(vertex->bytes, 128, 4), (std::vector<float>{1, 2, 3, 4}));
        EXPECT_EQ(Floats(vertex->bytes, 992, 4), (std::vector<float>{5, 6, 7, 8}));
        // Reads two slots at once: the first four floats are unit 0's constant and the next four
        // must still be zero.
        EXPECT_EQ(Floats(pixel->bytes, 0, 8), (std::vector<float>{9, 10, 11, 12, 0, 0, 0, 0})); // unit 1 unused
        EXPECT_EQ(Floats(pixel->bytes, 128, 4), (std::vector<float>{0.5f, 0, 0, 0})); // the reference alone
        EXPECT_EQ(Floats(pixel->bytes, 144, 4), (std::vector<float>{13, 14, 15, 16}));
        EXPECT_FALSE(recorder.CallsNamed("VSSetConstantBuffers").empty());
        EXPECT_FALSE(recorder.CallsNamed("PSSetConstantBuffers").empty());
    }
    DeleteWithLabel(gfx, kMemGfxDevice);
    // The capabilities are global, so they are put back to their starting values for the tests
    // that run afterwards in this process.
    gGraphicsCaps.ResetToStartValues();
}
} // namespace
