/*
 * Collects one shader as token streams and packs them into a DXBC container that holds a shader
 * model 4 program and its level-9 counterpart. Callers create a builder, declare its resources,
 * inputs and outputs, and append instructions through chained writers, of which the dual writer
 * feeds both forms. Finishing turns the streams into two signature and two program chunks and
 * copies them into one block. Allocation failures while appending only set a flag, which the
 * finishing step checks. Outputs and pixel inputs must be declared before instructions use them,
 * because level-9 register tokens are looked up as each operand is written.
 */
#include "Runtime/GfxDevice/D3D11/ShaderBytecodeBuilder.h"

#include "Runtime/GfxDevice/D3D11/DxbcContainer.h"
#include "Runtime/GfxDevice/D3D11/ShaderSignature.h"

#include <bit>
#include <cstring>

namespace
{
// Level-9 register types.
constexpr std::uint32_t kLevel9Temporary = 0;
constexpr std::uint32_t kLevel9Input = 1;
constexpr std::uint32_t kLevel9Constant = 2;
constexpr std::uint32_t kLevel9Texture = 3;
constexpr std::uint32_t kLevel9RasteriserOutput = 4;
constexpr std::uint32_t kLevel9TextureCoordinateOutput = 6;
constexpr std::uint32_t kLevel9ColourOutput = 8;
constexpr std::uint32_t kLevel9Sampler = 10;

constexpr std::uint32_t kLevel9Dcl = 0x0200001F;
constexpr std::uint32_t kLevel9Def = 0x05000051;
constexpr std::uint32_t kLevel9OpcodeMax = 11;
constexpr std::uint32_t kLevel9OpcodeMin = 10;
constexpr std::uint32_t kSwizzleXyzw = 0xE4;

// First registers free for literals. The pixel constant buffer takes c0 to c9; the vertex one
// takes c0 to c62, and c64 receives the position adjustment.
constexpr std::uint32_t kFirstPixelConstant = 10;
constexpr std::uint32_t kFirstVertexConstant = 65;

// The type is split: its low three bits in 28-30, its upper two in 11-12.
std::uint32_t Level9Register(std::uint32_t type, std::uint32_t number)
{
    // Type 10, a sampler, splits into 2 for bits 28-30 and 1 for bits 11-12, so sampler 0 becomes
    // 0xA0000800. Bit 31 is set in every parameter token.
    return 0x80000000u | (type & 7) << 28 | (type >> 3 & 3) << 11 | (number & 0x7FF);
}

bool IsVertex(const ShaderBytecodeBuilder& builder)
{
    return builder.programType == kShaderProgramVertex;
}

// A failed push leaves the stream incomplete but lets the caller go on; the flag makes the
// finishing step return null.
void Push(ShaderBytecodeBuilder& builder, dynamic_array<std::uint32_t>& tokens, std::uint32_t token)
{
    if (!tokens.push_back(token))
        builder.outOfMemory = true;
}

void PushAll(ShaderBytecodeBuilder& builder, dynamic_array<std::uint32_t>& tokens, std::initializer_list<std::uint32_t> words)
{
    for (std::uint32_t word : words)
        Push(builder, tokens, word);
}

// A level-9 parameter token, counted in the current instruction's length field (bits 24-27).
void PushParameter(ShaderBytecodeBuilder& builder, std::uint32_t token)
{
    dynamic_array<std::uint32_t>& tokens = builder.level9Instructions;
    if (!tokens.push_back(token))
    {
        builder.outOfMemory = true;
        return;
    }
    // If the opcode token itself could not be stored, the recorded position is that of this
    // parameter, and the test keeps the length from being added to it. A mad with one destination
    // and three sources ends as 0x04000004.
    if (builder.level9InstructionPosition < tokens.size() - 1)
        tokens[builder.level9InstructionPosition] += 1u << 24;
}

std::uint32_t MappedRegister(const std::uint32_t (&map)[kShaderBuilderMappedRegisters], std::uint32_t registerIndex)
{
    return registerIndex < kShaderBuilderMappedRegisters ? map[registerIndex] : Level9Register(kLevel9Temporary, 0);
}

// The level-9 register token (without mask or swizzle) standing for a shader model 4 operand.
std::uint32_t Level9RegisterFor(const ShaderBytecodeBuilder& builder, char letter, std::uint32_t registerIndex)
{
    switch (letter)
    {
        case 'c': return Level9Register(kLevel9Constant, registerIndex & 0xFFFF); // the slot is dropped
        case 'o': return MappedRegister(builder.outputMap, registerIndex);
        case 'v':
            // Vertex inputs keep their number, while pixel inputs were renumbered by declaration
            // order and have to be looked up.
            return IsVertex(builder) ? Level9Register(kLevel9Input, registerIndex)
                                     : MappedRegister(builder.inputMap, registerIndex);
        case 't': return Level9Register(kLevel9Sampler, registerIndex);
        case 'x': return Level9Register(kLevel9RasteriserOutput, registerIndex);
        case 'y': return Level9Register(kLevel9TextureCoordinateOutput, registerIndex);
        default: return Level9Register(kLevel9Temporary, registerIndex);
    }
}

// A swizzle has two bits per channel. A single-channel mask gets that channel repeated, for
// example z (mask 4) gives 0xAA; with a wider mask each channel reads itself.
std::uint32_t ReplicateSwizzleFor(std::uint32_t mask)
{
    switch (mask)
    {
        case 1: return 0x00;
        case 2: return 0x55;
        case 4: return 0xAA;
        case 8: return 0xFF;
        default: return kSwizzleXyzw;
    }
}

// vs_2_x has no saturate modifier: clamp the saturation temporary into the real destination.
void CompleteVertexSaturation(ShaderBytecodeBuilder& builder)
{
    if (!IsVertex(builder) || !builder.saturatePending)
        return;
    // Cleared before anything is emitted: BeginLevel9Instruction calls this function again, and a
    // flag still set would recurse without end. The temporary and mask are copied to locals
    // because that call also resets the saturation temporary.
    builder.saturatePending = false;
    if (!builder.saturateDestinationSeen)
        return;
    builder.saturateDestinationSeen = false;
    // One constant serves both bounds: swizzle 0x00 reads the 0 for max and 0x55 the 1 for min.
    const std::uint32_t bounds = DefineLevel9Constant(builder, 0, 1, 0, 0);
    const std::uint32_t temp = builder.saturateTemp;
    const std::uint32_t mask = builder.savedMask;
    const std::uint32_t replicate = ReplicateSwizzleFor(mask);
    BeginLevel9Instruction(builder, kLevel9OpcodeMax, false, 0);
    AddLevel9Destination(builder, 'r', temp, mask);
    AddLevel9Source(builder, 'r', temp, replicate, false);
    AddLevel9Source(builder, 'c', bounds, 0x00, false);
    BeginLevel9Instruction(builder, kLevel9OpcodeMin, false, 0);
    AddLevel9Destination(builder, builder.savedLetter, builder.savedRegister, mask);
    AddLevel9Source(builder, 'r', temp, replicate, false);
    AddLevel9Source(builder, 'c', bounds, 0x55, false);
}

// Copies the name with its terminator into one shared array and stores an offset, since a pointer
// would dangle when the array grows. The returned pointer is into the list and holds only until
// the next element is added; callers just test it for null.
ShaderBuilderElement* AddElement(ShaderBytecodeBuilder& builder, dynamic_array<ShaderBuilderElement>& list, const char* name,
                                 std::uint32_t semanticIndex, std::uint32_t registerIndex, std::uint32_t mask)
{
    const std::size_t length = std::strlen(name) + 1;
    const std::size_t offset = builder.names.size();
    if (!builder.names.resize_uninitialized(offset + length))
    {
        builder.outOfMemory = true;
        return nullptr;
    }
    std::memcpy(builder.names.data() + offset, name, length);
    if (!list.push_back(ShaderBuilderElement{std::uint32_t(offset), semanticIndex, registerIndex, mask & 0xF}))
    {
        builder.outOfMemory = true;
        return nullptr;
    }
    return &list.back();
}

const char* ElementName(const ShaderBytecodeBuilder& builder, const ShaderBuilderElement& element)
{
    return builder.names.data() + element.nameOffset;
}

// Writes one signature chunk and the shader model 4 declarations of its elements.
bool WriteSignature(ShaderBytecodeBuilder& builder, bool outputs)
{
    const dynamic_array<ShaderBuilderElement>& list = outputs ? builder.outputs : builder.inputs;
    dynamic_array<ShaderSignatureElement> elements(kMemGfxDevice);
    // Reserved up front, so the unchecked push_back calls below do not need to allocate.
    if (!elements.reserve(list.size()))
        return false;
    for (const ShaderBuilderElement& element : list)
    {
        const char* name = ElementName(builder, element);
        elements.push_back(ShaderSignatureElement{name, element.semanticIndex, element.registerIndex, element.mask});
        // The component mask sits in bits 4-7: an output using all four channels gives 0x001020F2.
        const std::uint32_t operand = (outputs ? 0x00102002u : 0x00101002u) | element.mask << 4;
        if (!outputs)
        {
            // Pixel inputs are interpolated linearly.
            const std::uint32_t opcode = IsVertex(builder) ? 0x0300005Fu : 0x03001062u;
            PushAll(builder, builder.declarations, {opcode, operand, element.registerIndex});
        }
        else if (std::strcmp(name, "SV_POSITION") == 0)
            PushAll(builder, builder.declarations, {0x04000067u, operand, element.registerIndex, 1u});
        else
            PushAll(builder, builder.declarations, {0x03000065u, operand, element.registerIndex});
    }
    const std::uint32_t fourcc = outputs ? kDxbcChunkOutputSignature : kDxbcChunkInputSignature;
    return WriteShaderSignatureChunk(fourcc, elements.data(), elements.size(), outputs,
                                     outputs ? builder.outputSignature : builder.inputSignature);
}

bool AppendWords(dynamic_array<std::uint8_t>& chunk, const std::uint32_t* words, std::size_t count)
{
    const std::size_t at = chunk.size();
    if (!chunk.resize_uninitialized(at + 4 * count))
        return false;
    if (count != 0)
        std::memcpy(chunk.data() + at, words, 4 * count);
    return true;
}

bool AppendWords(dynamic_array<std::uint8_t>& chunk, std::initializer_list<std::uint32_t> words)
{
    return AppendWords(chunk, words.begin(), words.size());
}

bool AppendWords(dynamic_array<std::uint8_t>& chunk, const dynamic_array<std::uint32_t>& words)
{
    return AppendWords(chunk, words.data(), words.size());
}

bool WriteProgramChunk(ShaderBytecodeBuilder& builder)
{
    // The length word counts the version token and itself, hence the 2. The chunk header in front
    // is not part of it.
    const std::size_t total = builder.declarations.size() + builder.instructions.size() + 2;
    const std::uint32_t versionToken = std::uint32_t(builder.programType) << 16 | builder.version;
    dynamic_array<std::uint8_t>& chunk = builder.program;
    return chunk.reserve(8 + 4 * total) &&
           AppendWords(chunk, {kDxbcChunkShader4, std::uint32_t(4 * total), versionToken, std::uint32_t(total)}) &&
           AppendWords(chunk, builder.declarations) && AppendWords(chunk, builder.instructions);
}

// The level-9 chunk: a header of tables the runtime uses to bind samplers and constants (one sampler
// entry per texture, constant buffer 0 from c0 on, and for vertex programs the runtime constant in
// register 64 that receives the position adjustment), then the vs_2_x / ps_2_x program.
bool WriteLevel9Chunk(ShaderBytecodeBuilder& builder)
{
    const bool vertex = IsVertex(builder);
    const std::uint32_t n = builder.samplerCount;
    const std::uint32_t v = vertex ? 1 : 0;
    // Offsets count from the start of the chunk's data: 36 bytes of header, 4 per sampler, 12 for
    // the constant buffer entry and 4 for the runtime constant. A vertex program without samplers
    // starts at 52, a pixel program with two at 56. Table words hold the offset in the upper half
    // and the entry count in the lower.
    const std::uint32_t programOffset = 48 + 4 * n + 4 * v;
    const std::size_t programWords =
        1 + builder.level9Constants.size() + builder.level9Declarations.size() + builder.level9Instructions.size();
    const std::uint32_t programSize = std::uint32_t(4 * programWords);
    const std::uint32_t dataSize = programOffset + programSize;
    dynamic_array<std::uint8_t>& chunk = builder.level9Program;
    if (!chunk.reserve(8 + std::size_t(dataSize)))
        return false;
    bool written = AppendWords(chunk, {kDxbcChunkLevel9, dataSize, dataSize, vertex ? 0xFFFE0200u : 0xFFFF0200u, programSize,
                                       programOffset, (36 + 4 * n) << 16 | 1, programOffset << 16, programOffset << 16,
                                       36u << 16 | n, (48 + 4 * n) << 16 | v});
    for (std::uint32_t index = 0; index < n; ++index)
        written = written && AppendWords(chunk, {index | index << 8 | index << 16});
    // Buffer 0 is mapped from its first register on, with a fixed count of 63 or 10 whatever
    // DeclareConstantBuffer was given. Literal constants start above that range.
    written = written && AppendWords(chunk, {0u, vertex ? 63u : 10u, 0u});
    if (vertex)
        written = written && AppendWords(chunk, {0x00400000u});
    return written && AppendWords(chunk, {vertex ? 0xFFFE0201u : 0xFFFF0201u}) &&
           AppendWords(chunk, builder.level9Constants) && AppendWords(chunk, builder.level9Declarations) &&
           AppendWords(chunk, builder.level9Instructions);
}

// The program writers append to these arrays, so a chunk left from an earlier finish would end up
// in front of the new one.
void FreeChunks(ShaderBytecodeBuilder& builder)
{
    builder.inputSignature.clear();
    builder.outputSignature.clear();
    builder.program.clear();
    builder.level9Program.clear();
}
} // namespace

ShaderBytecodeBuilder::ShaderBytecodeBuilder(std::uint32_t major, std::uint32_t minor, std::uint32_t type)
    : inputs(kMemGfxDevice), outputs(kMemGfxDevice), names(kMemGfxDevice), instructions(kMemGfxDevice),
      declarations(kMemGfxDevice), level9Declarations(kMemGfxDevice), level9Constants(kMemGfxDevice),
      level9Instructions(kMemGfxDevice), version(std::uint8_t((major & 0xF) << 4 | (minor & 0xF))),
      programType(std::uint16_t(type)), inputSignature(kMemGfxDevice), outputSignature(kMemGfxDevice),
      program(kMemGfxDevice), level9Program(kMemGfxDevice)
{
    // The token writer points into this same object, so a builder must not be copied or moved
    // bytewise. Declarations have their own stream and can still be added after instructions.
    writer.tokens = &instructions;
}

ShaderBytecodeBuilder* CreateShaderBytecodeBuilder(std::uint32_t major, std::uint32_t minor, std::uint32_t programType)
{
    return MORVO_NEW(ShaderBytecodeBuilder, kMemGfxDevice)(major, minor, programType);
}

void DestroyShaderBytecodeBuilder(ShaderBytecodeBuilder* builder)
{
    MORVO_DELETE(builder, kMemGfxDevice);
}

// Declares the buffer for shader model 4 only; the level-9 table assumes slot 0, so another slot
// would not be reflected there.
void DeclareConstantBuffer(ShaderBytecodeBuilder& builder, std::uint32_t slot, std::uint32_t registerCount)
{
    PushAll(builder, builder.declarations, {0x04000059u, 0x00208002u, slot, registerCount});
}

void DeclareTexture(ShaderBytecodeBuilder& builder, std::uint32_t slot, std::uint32_t dimension)
{
    // The sampler, then the resource with a float return type in all four components.
    PushAll(builder, builder.declarations,
            {0x0300005Au, 0x00106000u, slot, (dimension & 0x1F) << 11 | 0x04000058u, 0x00107000u, slot, 0x00005555u});
    std::uint32_t samplerType;
    switch (dimension)
    {
        case kShaderTextureDimension2D: samplerType = 0x90000000u; break;
        case kShaderTextureDimension3D: samplerType = 0xA0000000u; break;
        case kShaderTextureDimensionCube: samplerType = 0x98000000u; break;
        default: samplerType = 0x80000000u; break;
    }
    PushAll(builder, builder.level9Declarations, {kLevel9Dcl, samplerType, 0xA00F0800u | (slot & 0x7FF)});
    // The level-9 table lists samplers 0 to samplerCount - 1, so slots have to be declared without
    // gaps: slots 0 and 2 would be listed as 0 and 1.
    ++builder.samplerCount;
}

void AddInput(ShaderBytecodeBuilder& builder, const char* name, std::uint32_t semanticIndex, std::uint32_t registerIndex,
              std::uint32_t mask)
{
    // Taken before the element is added, so k is its own place in the list. The third vertex input
    // becomes texture-coordinate usage 2 whatever its semantic name.
    const std::uint32_t k = std::uint32_t(builder.inputs.size());
    if (AddElement(builder, builder.inputs, name, semanticIndex, registerIndex, mask) == nullptr)
        return;
    mask &= 0xF;
    if (IsVertex(builder))
    {
        // Every vertex input is a texture-coordinate usage numbered by its place in the list.
        PushAll(builder, builder.level9Declarations,
                {kLevel9Dcl, 0x80000005u | (k & 0xF) << 16, Level9Register(kLevel9Input, registerIndex) | mask << 16});
        return;
    }
    // A pixel input becomes t register k, and inputMap lets later 'v' operands find it by their
    // shader model 4 number.
    const std::uint32_t texture = Level9Register(kLevel9Texture, k);
    PushAll(builder, builder.level9Declarations, {kLevel9Dcl, 0x80000000u, texture | mask << 16});
    if (registerIndex < kShaderBuilderMappedRegisters)
        builder.inputMap[registerIndex] = texture;
}

void AddOutput(ShaderBytecodeBuilder& builder, const char* name, std::uint32_t semanticIndex, std::uint32_t registerIndex,
               std::uint32_t mask)
{
    // k counts every output, the position included. Were the position declared first, the first
    // colour would go to coordinate 1 while the pixel shader reads it from 0.
    const std::uint32_t k = std::uint32_t(builder.outputs.size());
    if (AddElement(builder, builder.outputs, name, semanticIndex, registerIndex, mask) == nullptr)
        return;
    if (registerIndex >= kShaderBuilderMappedRegisters)
        return;
    std::uint32_t& mapped = builder.outputMap[registerIndex];
    if (IsVertex(builder))
    {
        // The k-th vertex output meets the k-th pixel input: generated pairs declare their
        // interpolated values in the same order, with the position last.
        mapped = std::strstr(name, "POSITION") != nullptr ? Level9Register(kLevel9RasteriserOutput, semanticIndex)
                                                          : Level9Register(kLevel9TextureCoordinateOutput, k);
    }
    else if (std::strcmp(name, "SV_Target") == 0)
        mapped = Level9Register(kLevel9ColourOutput, semanticIndex);
}

void BeginLevel9Instruction(ShaderBytecodeBuilder& builder, std::uint32_t opcode9, bool saturate, std::uint32_t saturateTemp)
{
    // The previous instruction's clamp must go out first, because the lines below overwrite the
    // state it needs and its tokens belong before the new opcode.
    CompleteVertexSaturation(builder);
    builder.level9Opcode = opcode9;
    builder.level9InstructionPosition = builder.level9Instructions.size();
    // The length field starts at zero and grows with each parameter, so operands must follow
    // directly, with no other instruction begun in between.
    Push(builder, builder.level9Instructions, opcode9 & 0x00FFFFFF);
    builder.saturatePending = saturate;
    builder.saturateDestinationSeen = false;
    builder.saturateTemp = saturateTemp;
}

void AddLevel9Destination(ShaderBytecodeBuilder& builder, char letter, std::uint32_t registerIndex, std::uint32_t mask)
{
    mask &= 0xF;
    if (!IsVertex(builder))
    {
        // texld takes its sampler from the texture source.
        if (letter == 's')
            return;
        std::uint32_t token = Level9RegisterFor(builder, letter, registerIndex) | mask << 16;
        // Pixel programs have a saturate modifier, bit 20 of the destination token, so nothing is
        // left to complete afterwards.
        if (builder.saturatePending)
        {
            token |= 1u << 20;
            builder.saturatePending = false;
        }
        PushParameter(builder, token);
        return;
    }
    // The result goes to the saturation temporary first, and the real destination is remembered
    // for the clamp. The clamp's own instructions are begun without saturation, so they pass this
    // test and write where they are told.
    if (builder.saturatePending && !builder.saturateDestinationSeen)
    {
        builder.saturateDestinationSeen = true;
        builder.savedLetter = letter;
        builder.savedRegister = registerIndex;
        builder.savedMask = mask;
        PushParameter(builder, Level9Register(kLevel9Temporary, builder.saturateTemp) | mask << 16);
        return;
    }
    PushParameter(builder, Level9RegisterFor(builder, letter, registerIndex) | mask << 16);
}

void AddLevel9Source(ShaderBytecodeBuilder& builder, char letter, std::uint32_t registerIndex, std::uint32_t swizzle, bool negate)
{
    if (letter == 's' || letter == 't')
    {
        swizzle = kSwizzleXyzw;
        negate = false;
    }
    PushParameter(builder,
                  Level9RegisterFor(builder, letter, registerIndex) | (swizzle & 0xFF) << 16 | (negate ? 1u << 24 : 0u));
}

// Returns the constant register holding these four values, adding a definition if none matches.
// Definitions have a stream of their own, so this can be called in the middle of an instruction.
// In a vertex program the first distinct value gets c65 and the second c66.
std::uint32_t DefineLevel9Constant(ShaderBytecodeBuilder& builder, float x, float y, float z, float w)
{
    const std::uint32_t values[4] = {std::bit_cast<std::uint32_t>(x), std::bit_cast<std::uint32_t>(y),
                                     std::bit_cast<std::uint32_t>(z), std::bit_cast<std::uint32_t>(w)};
    const std::uint32_t first = IsVertex(builder) ? kFirstVertexConstant : kFirstPixelConstant;
    const dynamic_array<std::uint32_t>& constants = builder.level9Constants;
    // A definition is six words: opcode, register and four values.
    const std::size_t count = constants.size() / 6;
    for (std::size_t index = 0; index < count; ++index)
    {
        // Bit patterns, so that 0 and -0 (and NaNs) stay apart.
        if (std::memcmp(constants.data() + 6 * index + 2, values, sizeof(values)) == 0)
            return first + std::uint32_t(index);
    }
    const std::uint32_t registerNumber = first + std::uint32_t(count);
    PushAll(builder, builder.level9Constants,
            {kLevel9Def, 0xA00F0000u | registerNumber, values[0], values[1], values[2], values[3]});
    return registerNumber;
}

std::uint8_t* FinishShaderBytecode(ShaderBytecodeBuilder& builder, std::size_t& size)
{
    size = 0;
    FreeChunks(builder);
    // The signature and temporary declarations are the finished program's only: a second finish
    // writes the same container.
    const std::size_t callerDeclarations = builder.declarations.size();
    bool written = WriteSignature(builder, false) && WriteSignature(builder, true);
    // Comes after the signatures and before the program chunk, which copies the declarations
    // stream as it stands.
    if (builder.writer.temporaryCount > 0)
        PushAll(builder, builder.declarations, {0x02000068u, builder.writer.temporaryCount});
    written = written && WriteProgramChunk(builder);
    // A clamp is normally written when the next instruction begins; this covers a saturating
    // instruction at the very end. It must precede the level-9 chunk, which takes its sizes from
    // the stream.
    CompleteVertexSaturation(builder);
    written = written && WriteLevel9Chunk(builder);
    std::uint8_t* container = nullptr;
    if (written && !builder.outOfMemory && !builder.writer.outOfMemory)
    {
        const std::uint8_t* chunks[4] = {builder.inputSignature.data(), builder.outputSignature.data(),
                                         builder.program.data(), builder.level9Program.data()};
        // Each chunk costs its data, its header and a 4-byte entry in the container's offset
        // table. The sum is 64 bits wide so that it cannot wrap before the comparison with the
        // 32-bit limit.
        std::uint64_t total = kDxbcHeaderSize;
        for (const std::uint8_t* chunk : chunks)
        {
            std::uint32_t dataSize;
            std::memcpy(&dataSize, chunk + 4, 4);
            total += 4 + kDxbcChunkHeaderSize + dataSize;
        }
        if (total <= UINT32_MAX)
            container = static_cast<std::uint8_t*>(MORVO_MALLOC_NULL(kMemGfxDevice, std::size_t(total)));
        if (container != nullptr)
        {
            WriteDxbcContainer(4, container, chunks, std::uint32_t(total));
            size = std::size_t(total);
        }
    }
    FreeChunks(builder);
    builder.declarations.resize_uninitialized(callerDeclarations);
    return container;
}

// Translates a shader model 4 opcode for the dual writer. An opcode missing here would still be
// written to level 9, as 0 followed by its operands, so such instructions need sm4Only and a
// separate level-9 version.
std::uint32_t Level9OpcodeFor(std::uint32_t opcode)
{
    switch (opcode)
    {
        case 0: return 2;      // add
        case 13: return 65;    // discard -> texkill
        case 16: return 8;     // dp3
        case 17: return 9;     // dp4
        case 25: return 14;    // exp
        case 29: return 13;    // ge -> sge
        case 47: return 15;    // log
        // The level-9 comparison yields 1.0 where shader model 4 yields a mask of all ones, so
        // code using the result has to differ between the forms.
        case 49: return 12;    // lt -> slt
        case 50: return 4;     // mad
        case 51: return 10;    // min
        case 52: return 11;    // max
        case 54: return 1;     // mov
        case 56: return 5;     // mul
        case 62: return kLevel9OpcodeEnd; // ret -> end
        case 68: return 7;     // rsq
        case 69: return 66;    // sample -> texld
        case 129: return 6;    // rcp
        default: return 0;     // not written through the dual writer
    }
}

DualShaderWriter::DualShaderWriter(ShaderBytecodeBuilder& owner) : builder(&owner), writer(&owner.writer) {}

DualShaderWriter::DualShaderWriter(ShaderTokenWriter& tokens) : writer(&tokens) {}

DualShaderWriter& DualShaderWriter::Op(std::uint32_t opcode)
{
    BeginInstruction(*writer, opcode, false);
    if (WritesLevel9())
        BeginLevel9Instruction(*builder, Level9OpcodeFor(opcode), false, 0);
    return *this;
}

// Level-9 vertex programs compute into saturateTemp before clamping, so it must hold nothing still
// needed. Pixel programs ignore it.
DualShaderWriter& DualShaderWriter::OpSat(std::uint32_t opcode, std::uint32_t saturateTemp)
{
    BeginInstruction(*writer, opcode, true);
    if (WritesLevel9())
        BeginLevel9Instruction(*builder, Level9OpcodeFor(opcode), true, saturateTemp);
    return *this;
}

DualShaderWriter& DualShaderWriter::Dst(char letter, std::uint32_t registerIndex, std::uint32_t mask)
{
    AddDestination(*writer, letter, registerIndex, mask);
    if (WritesLevel9())
        AddLevel9Destination(*builder, letter, registerIndex, mask);
    return *this;
}

DualShaderWriter& DualShaderWriter::Src(char letter, std::uint32_t registerIndex, std::uint32_t swizzle, bool negate)
{
    AddSource(*writer, letter, registerIndex, swizzle, negate);
    if (WritesLevel9())
        AddLevel9Source(*builder, letter, registerIndex, swizzle, negate);
    return *this;
}

// Shader model 4 embeds the value in the instruction; level 9 has to read it from a defined
// constant, whose x is repeated across the channels.
DualShaderWriter& DualShaderWriter::Imm1(float x)
{
    AddImmediate1(*writer, x);
    if (WritesLevel9())
        AddLevel9Source(*builder, 'c', DefineLevel9Constant(*builder, x, x, x, x), 0x00, false);
    return *this;
}

DualShaderWriter& DualShaderWriter::Imm4(float x, float y, float z, float w)
{
    AddImmediate4(*writer, x, y, z, w);
    if (WritesLevel9())
        AddLevel9Source(*builder, 'c', DefineLevel9Constant(*builder, x, y, z, w), kSwizzleXyzw, false);
    return *this;
}

// Writes to level 9 alone, whatever the dual writer's sm4Only says. Beginning an instruction here
// also completes a clamp the dual writer left pending.
Level9ShaderWriter& Level9ShaderWriter::Op(std::uint32_t opcode9)
{
    BeginLevel9Instruction(*builder, opcode9, false, 0);
    return *this;
}

Level9ShaderWriter& Level9ShaderWriter::OpSat(std::uint32_t opcode9, std::uint32_t saturateTemp)
{
    BeginLevel9Instruction(*builder, opcode9, true, saturateTemp);
    return *this;
}

Level9ShaderWriter& Level9ShaderWriter::Dst(char letter, std::uint32_t registerIndex, std::uint32_t mask)
{
    AddLevel9Destination(*builder, letter, registerIndex, mask);
    return *this;
}

Level9ShaderWriter& Level9ShaderWriter::Src(char letter, std::uint32_t registerIndex, std::uint32_t swizzle, bool negate)
{
    AddLevel9Source(*builder, letter, registerIndex, swizzle, negate);
    return *this;
}

Level9ShaderWriter& Level9ShaderWriter::Const(float x, float y, float z, float w, std::uint32_t swizzle)
{
    AddLevel9Source(*builder, 'c', DefineLevel9Constant(*builder, x, y, z, w), swizzle, false);
    return *this;
}

// Sums the matrix columns weighted by the source's y, x, z and w. With identity axes and a fourth
// column of (5, 0, 0, 1) the point (1, 2, 3, 1) becomes (6, 2, 3, 1). The scratch register is
// written while the source is still being read, so it must not be the source. The destination is
// written only by the last instruction and not read, so it may be an output or the scratch
// register itself.
void TransformByMatrix(DualShaderWriter& dual, std::uint32_t matrixRegister, char srcLetter, std::uint32_t srcRegister,
                       char dstLetter, std::uint32_t dstRegister, std::uint32_t scratch, bool wIsOne)
{
    constexpr std::uint32_t kAdd = 0, kMad = 50, kMul = 56;
    dual.Op(kMul).Dst('r', scratch, 15).Src(srcLetter, srcRegister, 0x55).Src('c', matrixRegister + 1, kSwizzleXyzw);
    dual.Op(kMad).Dst('r', scratch, 15).Src('c', matrixRegister, kSwizzleXyzw).Src(srcLetter, srcRegister, 0x00).Src('r', scratch, kSwizzleXyzw);
    dual.Op(kMad).Dst('r', scratch, 15).Src('c', matrixRegister + 2, kSwizzleXyzw).Src(srcLetter, srcRegister, 0xAA).Src('r', scratch, kSwizzleXyzw);
    // With wIsOne the source's w is not read, so it may hold anything.
    if (wIsOne)
        dual.Op(kAdd).Dst(dstLetter, dstRegister, 15).Src('c', matrixRegister + 3, kSwizzleXyzw).Src('r', scratch, kSwizzleXyzw);
    else
        dual.Op(kMad).Dst(dstLetter, dstRegister, 15).Src('c', matrixRegister + 3, kSwizzleXyzw).Src(srcLetter, srcRegister, 0xFF).Src('r', scratch, kSwizzleXyzw);
}
