/*
 * Decodes shader text into a DXBC container and rewrites containers so that a program produces or
 * applies fog. Both patch functions take the same path: find the chunks, build an extended
 * signature, split the program into declarations and body, redirect the main output to a new
 * temporary, append instructions that finish the work, and assemble a new container. All edits are
 * made on copies, and the caller's bytes are swapped for the result as the last step, so a failure
 * at an earlier stage leaves them as they were. The signature element and the register declared in
 * the program must agree, which is why both use kFogRegister.
 */
#include "Runtime/GfxDevice/D3D11/D3D11ProgramBytecode.h"

#include "Runtime/GfxDevice/D3D11/DxbcContainer.h"
#include "Runtime/GfxDevice/D3D11/ShaderBytecodeBuilder.h"
#include "Runtime/GfxDevice/D3D11/ShaderOpcodes.h"

#include <cstring>

namespace
{
using namespace ShaderOpcodes;

// Goes through memcpy because chunk data is a byte stream, and a direct 32-bit load would need
// suitable alignment.
std::uint32_t ReadWord(const std::uint8_t* at)
{
    std::uint32_t value;
    std::memcpy(&value, at, 4);
    return value;
}

void WriteWord(std::uint8_t* at, std::uint32_t value)
{
    std::memcpy(at, &value, 4);
}

// A chunk starts with its four-character tag, followed by the size of its data. That size leaves
// out the header itself.
std::uint32_t ChunkDataSize(const std::uint8_t* chunk)
{
    return ReadWord(chunk + 4);
}

// One element is five words (name offset, semantic index, system value, component type, register)
// followed by the mask byte, the read/write mask byte and two bytes of padding.
constexpr std::uint32_t kSignatureElementSize = 24;

// A new signature chunk with the fog element after the old ones: float, register 14, mask x.
bool ExtendSignature(const std::uint8_t* chunk, bool output, dynamic_array<std::uint8_t>& out)
{
    const std::uint32_t oldSize = ChunkDataSize(chunk);
    const std::uint8_t* data = chunk + kDxbcChunkHeaderSize;
    if (oldSize < 8)
        return false;
    const std::uint32_t count = ReadWord(data);
    const std::uint32_t first = ReadWord(data + 4);
    // The table must directly follow the two leading words, since the code below computes element
    // positions from 8. Dividing the remaining size, instead of multiplying the count, keeps a
    // huge count from overflowing the check.
    if (first != 8 || count > (oldSize - 8) / kSignatureElementSize)
        return false;
    const std::uint32_t namesStart = 8 + count * kSignatureElementSize;
    for (std::uint32_t k = 0; k < count; ++k)
    {
        // Registers of 14 and above are refused here too, so the fog element comes last in
        // register order and cannot share a register with an existing one.
        const std::uint8_t* element = data + 8 + k * kSignatureElementSize;
        const std::uint32_t nameOffset = ReadWord(element);
        // Names must lie after the table, or moving the table would leave them behind.
        if (nameOffset < namesStart || nameOffset >= oldSize || ReadWord(element + 16) > kFogRegister - 1)
            return false;
    }
    // Room for one more element and the four bytes of "FOG" with its terminator, rounded up to a
    // whole word. With one element and 12 bytes of names, oldSize is 44, newSize is 72 and the
    // name lands at 68.
    const std::uint32_t newSize = (oldSize + kSignatureElementSize + 4 + 3) & ~3u;
    if (!out.resize_uninitialized(kDxbcChunkHeaderSize + newSize))
        return false;
    std::uint8_t* newChunk = out.data();
    // Filling first gives the rounding bytes at the end a fixed value, so equal input yields equal
    // output.
    std::memset(newChunk, 0xAB, out.size());
    std::memcpy(newChunk, chunk, 4);
    WriteWord(newChunk + 4, newSize);
    std::uint8_t* newData = newChunk + kDxbcChunkHeaderSize;
    WriteWord(newData, count + 1);
    WriteWord(newData + 4, 8);
    for (std::uint32_t k = 0; k < count; ++k)
    {
        std::uint8_t* element = newData + 8 + k * kSignatureElementSize;
        std::memcpy(element, data + 8 + k * kSignatureElementSize, kSignatureElementSize);
        // Name offsets count from the start of the chunk data, and the names move back by exactly
        // one element.
        WriteWord(element, ReadWord(element) + kSignatureElementSize);
    }
    std::uint8_t* fog = newData + namesStart;
    const std::uint32_t fogName = oldSize + kSignatureElementSize;
    const std::uint32_t fields[5] = {fogName, 0, 0, 3, kFogRegister};
    std::memcpy(fog, fields, sizeof(fields));
    fog[20] = 0x1;
    // This byte has opposite senses in the two signatures: for an output it marks components that
    // are never written (y, z and w), for an input those that are read (x).
    fog[21] = output ? 0xE : 0x1;
    fog[22] = fog[23] = 0;
    std::memcpy(newData + namesStart + kSignatureElementSize, data + namesStart, oldSize - namesStart);
    std::memcpy(newData + fogName, "FOG", 4);
    return true;
}

bool IsDeclaration(std::uint32_t opcode)
{
    // Custom data in the leading run is an immediate constant buffer: part of the declarations.
    return (opcode >= 88 && opcode <= 106) || (opcode >= 143 && opcode <= 162) || opcode == 206 || opcode == 53;
}

// The program's tokens after the version and length words, split at the end of the declarations.
struct ProgramTokens
{
    std::uint32_t fourcc = 0;
    std::uint32_t version = 0;
    // Parenthesised: a braced label would be read as a word of the array.
    dynamic_array<std::uint32_t> declarations = dynamic_array<std::uint32_t>(kMemGfxDevice);
    dynamic_array<std::uint32_t> body = dynamic_array<std::uint32_t>(kMemGfxDevice);
};

// The length of the instruction at `at`, or 0 when it runs past `count` or has none.
std::size_t InstructionLength(const std::uint32_t* tokens, std::size_t at, std::size_t count)
{
    // The length, in words, sits in bits 24 to 30 of the first token and includes that token.
    // Custom data can be longer than seven bits allow, so it carries its length in the second
    // word.
    std::size_t length = tokens[at] >> 24 & 0x7F;
    if ((tokens[at] & 0x7FF) == 53)
        length = at + 1 < count ? tokens[at + 1] : 0;
    // Returning 0 for both failures lets callers test one value, and it keeps their loops from
    // standing still or reading past the end.
    return length == 0 || length > count - at ? 0 : length;
}

bool SplitProgram(const std::uint8_t* chunk, ProgramTokens& program)
{
    const std::uint32_t size = ChunkDataSize(chunk);
    const std::uint8_t* data = chunk + kDxbcChunkHeaderSize;
    if (size < 8)
        return false;
    program.fourcc = ReadWord(chunk);
    program.version = ReadWord(data);
    const std::uint32_t length = ReadWord(data + 4);
    // The program's length counts the version and length words as well, so 2 is the minimum, and
    // it may not exceed the words the chunk holds.
    if (length < 2 || length > size / 4)
        return false;
    dynamic_array<std::uint32_t> tokens(kMemGfxDevice);
    if (!tokens.resize_uninitialized(length - 2))
        return false;
    if (length > 2)
        std::memcpy(tokens.data(), data + 8, 4 * (length - 2));
    std::size_t at = 0;
    bool inDeclarations = true;
    while (at < tokens.size())
    {
        const std::size_t instruction = InstructionLength(tokens.data(), at, tokens.size());
        if (instruction == 0)
            return false;
        // Once one ordinary instruction has been seen this stays false, so custom data further
        // down goes to the body and keeps its place there.
        inDeclarations = inDeclarations && IsDeclaration(tokens[at] & 0x7FF);
        dynamic_array<std::uint32_t>& into = inDeclarations ? program.declarations : program.body;
        for (std::size_t k = 0; k < instruction; ++k)
            if (!into.push_back(tokens[at + k]))
                return false;
        at += instruction;
    }
    return true;
}

// Calls `visit(at, length)` for every declaration.
template <typename Visit>
void ForEachInstruction(const dynamic_array<std::uint32_t>& tokens, Visit visit)
{
    for (std::size_t at = 0; at < tokens.size();)
    {
        const std::size_t length = InstructionLength(tokens.data(), at, tokens.size());
        if (length == 0)
            return;
        visit(at, length);
        at += length;
    }
}

// Finds the register of the first declaration with that opcode and length (and, when `word3` is
// not ~0, that value in its fourth token).
bool FindDeclaredRegister(const dynamic_array<std::uint32_t>& declarations, std::uint32_t opcode, std::size_t length,
                          std::uint32_t word3, std::uint32_t& registerIndex)
{
    bool found = false;
    ForEachInstruction(declarations, [&](std::size_t at, std::size_t size) {
        if (found || (declarations[at] & 0x7FF) != opcode || size != length)
            return;
        if (word3 != ~0u && declarations[at + 3] != word3)
            return;
        // In these declarations the second token describes the operand and the third holds its
        // register number. The lengths passed in are 3 or 4, so the token exists; `registerIndex`
        // is left unset when nothing matches.
        registerIndex = declarations[at + 2];
        found = true;
    });
    return found;
}

// Raises the temporary count by `extra` (declaring it when there is none); the first new temporary.
std::uint32_t TakeTemporaries(dynamic_array<std::uint32_t>& declarations, std::uint32_t extra, bool& ok)
{
    std::uint32_t first = 0;
    bool declared = false;
    ForEachInstruction(declarations, [&](std::size_t at, std::size_t size) {
        if (declared || (declarations[at] & 0x7FF) != 104 || size != 2)
            return;
        // The declared count is also the first unused index. With 3 temporaries and `extra` 2 the
        // count becomes 5 and the new registers are r3 and r4.
        first = declarations[at + 1];
        declarations[at + 1] = first + extra;
        declared = true;
    });
    // A program without temporaries gets its own declaration: opcode 104 with length 2, then the
    // count. New registers then start at r0.
    if (!declared)
        ok = ok && declarations.push_back(0x02000068u) && declarations.push_back(extra);
    return first;
}

// Makes every use of output register p in the body a use of temporary t.
void RedirectOutput(dynamic_array<std::uint32_t>& body, std::uint32_t p, std::uint32_t t)
{
    // Each instruction is walked operand by operand, because a plain search for the register
    // number would also hit literals and other operands' indices.
    ForEachInstruction(body, [&](std::size_t at, std::size_t length) {
        if ((body[at] & 0x7FF) == 53)
            return;
        const std::size_t end = at + length;
        std::size_t pos = at + 1;
        bool extended = (body[at] & 0x80000000u) != 0;
        // The top bit of a token says that another extension token follows, both for opcodes here
        // and for operands below.
        while (extended && pos < end)
            extended = (body[pos++] & 0x80000000u) != 0;
        while (pos < end)
        {
            const std::size_t operandAt = pos;
            const std::uint32_t operand = body[pos++];
            extended = (operand & 0x80000000u) != 0;
            while (extended && pos < end)
                extended = (body[pos++] & 0x80000000u) != 0;
            const std::uint32_t type = operand >> 12 & 0xFF;
            const std::uint32_t components = operand & 3;
            if (type == 4)
            {
                // Type 4 is a literal: its one or four values follow inline and must be stepped
                // over. Any other component count moves `pos` past the end and stops the walk of
                // this instruction.
                pos += components == 1 ? 1 : components == 2 ? 4 : end;
                continue;
            }
            if (type == 5)
            {
                if (components != 1)
                    return;
                pos += 2;
                continue;
            }
            const std::uint32_t dimensions = operand >> 20 & 3;
            // Three bits per dimension tell how an index is encoded, and 0 means one plain word.
            // Other encodings have a different length, so the next operand's position would be
            // unknown.
            for (std::uint32_t d = 0; d < dimensions; ++d)
                if ((operand >> (22 + 3 * d) & 7) != 0)
                    return;
            if (pos + dimensions > end)
                return;
            if (type == 2 && dimensions == 1 && body[pos] == p)
            {
                // Type 2 is an output and type 0 a temporary, so clearing the type bits is enough.
                // Write mask and swizzle stay: 0x001020F2 (o.xyzw) becomes 0x001000F2 (r.xyzw).
                body[operandAt] &= ~(0xFFu << 12);
                body[pos] = t;
            }
            pos += dimensions;
        }
    });
}

// The word is a plain `ret`. Instructions appended behind it would not run, so it is removed first
// and the callers add a new one at the end.
void DropTrailingRet(dynamic_array<std::uint32_t>& body)
{
    if (!body.empty() && body.back() == 0x0100003Eu)
        body.resize_uninitialized(body.size() - 1);
}

bool Append(dynamic_array<std::uint32_t>& to, const std::uint32_t* words, std::size_t count)
{
    for (std::size_t k = 0; k < count; ++k)
        if (!to.push_back(words[k]))
            return false;
    return true;
}

bool WriteProgramChunk(const ProgramTokens& program, const dynamic_array<std::uint32_t>& inserted,
                       dynamic_array<std::uint8_t>& out)
{
    // The count includes the version and length words, while the chunk size is in bytes and omits
    // the chunk header. With 10 words of declarations, 3 inserted and 20 of body, it is 35 words
    // and 140 bytes.
    const std::size_t tokens = 2 + program.declarations.size() + inserted.size() + program.body.size();
    if (!out.resize_uninitialized(kDxbcChunkHeaderSize + 4 * tokens))
        return false;
    std::uint8_t* at = out.data();
    WriteWord(at, program.fourcc);
    WriteWord(at + 4, std::uint32_t(4 * tokens));
    WriteWord(at + 8, program.version);
    WriteWord(at + 12, std::uint32_t(tokens));
    at += 16;
    // The new declarations go between the two halves, since a program has to declare its registers
    // before the first instruction.
    for (const dynamic_array<std::uint32_t>* part : {&program.declarations, &inserted, &program.body})
    {
        if (!part->empty())
            std::memcpy(at, part->data(), 4 * part->size());
        at += 4 * part->size();
    }
    return true;
}

// Owns the parsed chunk list and destroys it on every way out of a patch function. It must not be
// copied, as both copies would destroy the same list.
struct Patch
{
    DxbcChunkList* list = nullptr;
    const std::uint8_t* input = nullptr;
    const std::uint8_t* output = nullptr;
    const std::uint8_t* program = nullptr;
    ~Patch()
    {
        if (list != nullptr)
            list->Destroy();
    }
};

bool OpenPatch(const dynamic_array<std::uint8_t>& bytecode, Patch& patch)
{
    patch.list = ParseDxbcChunks(bytecode.data(), bytecode.size());
    if (patch.list == nullptr)
        return false;
    for (const std::uint8_t* chunk : patch.list->chunks)
    {
        const std::uint32_t fourcc = ReadWord(chunk);
        if (fourcc == kDxbcChunkInputSignature)
            patch.input = chunk;
        else if (fourcc == kDxbcChunkOutputSignature)
            patch.output = chunk;
        else if (fourcc == kDxbcChunkShader4 || fourcc == kDxbcChunkShader5)
            patch.program = chunk;
    }
    // All three chunks are required even though a patch extends one signature, so a container
    // lacking either signature is turned down.
    return patch.input != nullptr && patch.output != nullptr && patch.program != nullptr;
}

// Puts the new chunks in place of the old ones and replaces the bytes with the new container.
bool ClosePatch(Patch& patch, const std::uint8_t* oldSignature, const dynamic_array<std::uint8_t>& signature,
                const dynamic_array<std::uint8_t>& program, dynamic_array<std::uint8_t>& bytecode)
{
    // Iterating by reference swaps the pointers inside the list, which keeps the chunk order. The
    // new buffers must stay alive until the container has been built from them.
    for (const std::uint8_t*& chunk : patch.list->chunks)
    {
        if (chunk == oldSignature)
            chunk = signature.data();
        else if (chunk == patch.program)
            chunk = program.data();
    }
    dynamic_array<std::uint8_t> rebuilt(kMemGfxDevice);
    if (!BuildDxbcContainer(patch.list->chunks.data(), patch.list->chunks.size(), rebuilt))
        return false;
    // Reached after the rebuild has succeeded, so a failed build leaves the caller's bytes alone.
    bytecode.swap(rebuilt);
    return true;
}

// Instructions appended through the shader model 4 writer.
struct Appended
{
    // `writer` points at `tokens` and `dual` is built on `writer`, so the member order matters,
    // and a copy would still write into the original's array.
    dynamic_array<std::uint32_t> tokens = dynamic_array<std::uint32_t>(kMemGfxDevice);
    ShaderTokenWriter writer;
    DualShaderWriter dual{writer};
    Appended() { writer.tokens = &tokens; }
};

// The buffer slot sits in the upper 16 bits and the register in the lower ones, so `kFogCb | 1` is
// register 1 of slot 11.
constexpr std::uint32_t kFogCb = kFogConstantBufferSlot << 16;
} // namespace

int DecodeD3D11ProgramText(const char* text, bool belowFeatureLevel10, bool stripPartialPrecision,
                           dynamic_array<std::uint8_t>& bytes)
{
    bytes.clear();
    const std::size_t length = std::strlen(text);
    // The first letter, which names the shader stage, is stepped over so that one comparison
    // serves all stages.
    const char* rest = length > 0 ? text + 1 : text;
    std::size_t skip = 0;
    int model = 0;
    if (belowFeatureLevel10)
    {
        // 17 is the stage letter, the 14 characters compared, the final version digit and one
        // separator.
        if (std::strncmp(rest, "s_4_0_level_9_", 14) == 0)
            skip = 17, model = 3;
    }
    else if (std::strncmp(rest, "s_dx11", 6) == 0)
        skip = 7, model = 4;
    else if (std::strncmp(rest, "s_4_0", 5) == 0)
        skip = 6, model = 4;
    else if (std::strncmp(rest, "s_5_0", 5) == 0)
        skip = 6, model = 5;
    // Text that ends within the profile word would otherwise be read past its terminator:
    // "vs_4_0_level_9_" has 15 characters but asks to skip 17.
    skip = skip < length ? skip : length;
    if (!bytes.reserve((length - skip) / 2))
        return model;
    for (const char* at = text + skip; *at != '\0'; ++at)
    {
        const unsigned char c1 = static_cast<unsigned char>(*at);
        // Characters below 'a', such as line breaks and spaces, are passed over between pairs.
        if (c1 < 'a' || c1 >= 0x80)
            continue;
        if (at[1] == '\0')
            break; // a lone last letter carries no byte
        const unsigned char c2 = static_cast<unsigned char>(*++at);
        // The first letter is the high half of the byte: "eg" gives 4 * 16 + 6 = 70, or 0x46.
        if (!bytes.push_back(std::uint8_t((c1 - 'a') * 16 + (c2 - 'a'))))
            break;
    }
    if (model < 4 && stripPartialPrecision)
        StripLevel9PartialPrecision(bytes);
    return model;
}

bool PatchVertexShaderForFog(dynamic_array<std::uint8_t>& bytecode)
{
    Patch patch;
    ProgramTokens program;
    dynamic_array<std::uint8_t> signature(kMemGfxDevice);
    if (!OpenPatch(bytecode, patch) || !ExtendSignature(patch.output, true, signature) ||
        !SplitProgram(patch.program, program))
        return false;
    std::uint32_t p;
    // Looks for an output declared with system value 1, the clip-space position.
    if (!FindDeclaredRegister(program.declarations, 103, 4, 1, p))
        return false;
    bool ok = true;
    const std::uint32_t t = TakeTemporaries(program.declarations, 1, ok);
    // Declares o14.x: opcode 101 with length 3, the operand token with mask x, then the register
    // number.
    const std::uint32_t fogOutput[3] = {0x03000065u, 0x00102012u, kFogRegister};
    dynamic_array<std::uint32_t> inserted(kMemGfxDevice);
    ok = ok && Append(inserted, fogOutput, 3);
    // Shader outputs cannot be read back, so the position is collected in a temporary from which
    // both the real output and the depth are copied.
    RedirectOutput(program.body, p, t);
    DropTrailingRet(program.body);
    Appended code;
    code.dual.Op(kMov).Dst('o', p, kMaskXyzw).Src('r', t, kXyzw);
    code.dual.Op(kMov).Dst('o', kFogRegister, kMaskX).Src('r', t, kZzzz);
    code.dual.Op(kRet);
    ok = ok && !code.writer.outOfMemory && Append(program.body, code.tokens.data(), code.tokens.size());
    dynamic_array<std::uint8_t> chunk(kMemGfxDevice);
    return ok && WriteProgramChunk(program, inserted, chunk) && ClosePatch(patch, patch.output, signature, chunk, bytecode);
}

bool PatchPixelShaderForFog(dynamic_array<std::uint8_t>& bytecode, int fogMode)
{
    Patch patch;
    ProgramTokens program;
    dynamic_array<std::uint8_t> signature(kMemGfxDevice);
    if (fogMode < 1 || fogMode > 3 || !OpenPatch(bytecode, patch) || !ExtendSignature(patch.input, false, signature) ||
        !SplitProgram(patch.program, program))
        return false;
    std::uint32_t p;
    // Takes the first plain output declaration as the colour. ~0 turns off the fourth-token check,
    // which a declaration of three tokens could not satisfy.
    if (!FindDeclaredRegister(program.declarations, 101, 3, ~0u, p))
        return false;
    // Slot 11 can hold one buffer at a time, so a program that declares it for its own data cannot
    // also receive the fog constants there.
    bool usesFogSlot = false;
    ForEachInstruction(program.declarations, [&](std::size_t at, std::size_t size) {
        usesFogSlot = usesFogSlot || ((program.declarations[at] & 0x7FF) == 89 && size == 4 &&
                                      program.declarations[at + 2] == kFogConstantBufferSlot);
    });
    if (usesFogSlot)
        return false;
    bool ok = true;
    // Two temporaries: t collects the colour and u holds the fog factor.
    const std::uint32_t t = TakeTemporaries(program.declarations, 2, ok);
    const std::uint32_t u = t + 1;
    // Two declarations in one run: the interpolated input v14.x, three words long, and constant
    // buffer 11 with two registers, four words long.
    const std::uint32_t declarations[7] = {0x03001062u, 0x00101012u, kFogRegister, 0x04000059u, 0x00208002u,
                                           kFogConstantBufferSlot, 2};
    dynamic_array<std::uint32_t> inserted(kMemGfxDevice);
    ok = ok && Append(inserted, declarations, 7);
    RedirectOutput(program.body, p, t);
    DropTrailingRet(program.body);
    Appended code;
    DualShaderWriter& d = code.dual;
    // Linear fog evaluates (end - depth) / (end - start) as one multiply-add. With start 10 and
    // end 110 the constants are -0.01 and 1.1, so depth 60 gives 0.5; saturation holds the factor
    // within 0 to 1.
    if (fogMode == 1)
        d.OpSat(kMad, 0).Dst('r', u, kMaskX).Src('v', kFogRegister, kXxxx).Src('c', kFogCb | 1, kZzzz).Src('c', kFogCb | 1, kWwww);
    else
    {
        d.Op(kMul).Dst('r', u, kMaskX).Src('c', kFogCb | 1, kXxxx).Src('v', kFogRegister, kXxxx);
        if (fogMode == 3)
            d.Op(kMul).Dst('r', u, kMaskX).Src('r', u, kXxxx).Src('r', u, kXxxx);
        d.OpSat(kExp, 0).Dst('r', u, kMaskX).Src('r', u, kXxxx, true);
    }
    // These two steps compute fog + u * (colour - fog), so factor 1 keeps the colour and 0 gives
    // pure fog. Colour 0.8, fog 0.2 and factor 0.5 give 0.6 * 0.5 + 0.2 = 0.5. Alpha is outside
    // the mask and passes through unchanged.
    d.Op(kAdd).Dst('r', t, kMaskXyz).Src('r', t, kXyzx).Src('c', kFogCb, kXyzx, true);
    d.Op(kMad).Dst('r', t, kMaskXyz).Src('r', t, kXyzx).Src('r', u, kXxxx).Src('c', kFogCb, kXyzx);
    d.Op(kMov).Dst('o', p, kMaskXyzw).Src('r', t, kXyzw);
    d.Op(kRet);
    ok = ok && !code.writer.outOfMemory && Append(program.body, code.tokens.data(), code.tokens.size());
    dynamic_array<std::uint8_t> chunk(kMemGfxDevice);
    return ok && WriteProgramChunk(program, inserted, chunk) && ClosePatch(patch, patch.input, signature, chunk, bytecode);
}
