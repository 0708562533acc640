// Method bodies: the header, the code's extent, the exception clauses, and the instruction stream
// decoded once from start to end, so every instruction is whole, every branch lands on the start of
// one, every token names an existing row and every argument or local index exists.
#include "Runtime/Mono/ManagedILCode.h"

#include "Runtime/Mono/ManagedAssemblyTables.h"

#include <array>
#include <initializer_list>
#include <utility>
#include <cstdio>
#include <cstring>
#include <vector>

namespace ManagedAssembly
{
namespace
{
// The kind of operand that follows an opcode. Invalid has to stay first, because zero-filled table
// entries mean an unknown opcode, and kOperandSize in DecodeOperand is indexed by these values, so
// both must change together.
enum class Operand : std::uint8_t
{
    Invalid, None, Byte, Int32, Int64, Arg8, Local8, Arg16, Local16, Branch8, Branch32, Switch,
    Method, Field, Type, Token, Signature, String
};

// One entry per opcode byte. Two-byte opcodes use the second table, indexed by the byte after
// 0xFE; as it has 32 entries, a second byte of 0x20 or more is refused in Decode.
struct OpcodeTables
{
    std::array<Operand, 256> single{};
    std::array<Operand, 32> prefixed{};  // after 0xFE
};

// Opcodes not listed here, such as 0x24 or 0x77, keep the value Invalid and make a body fail. The
// prefix 0xFE is also left Invalid in the first table, since Decode replaces its entry with the
// one from the second.
constexpr OpcodeTables MakeOpcodeTables()
{
    OpcodeTables t{};
    auto range = [&t](int first, int last, Operand operand) {
        for (int code = first; code <= last; ++code)
            t.single[code] = operand;
    };
    range(0x00, 0x0D, Operand::None);      // nop .. stloc.3
    range(0x0E, 0x10, Operand::Arg8);      // ldarg.s ldarga.s starg.s
    range(0x11, 0x13, Operand::Local8);    // ldloc.s ldloca.s stloc.s
    range(0x14, 0x1E, Operand::None);      // ldnull, ldc.i4.m1 .. ldc.i4.8
    t.single[0x1F] = Operand::Byte;        // ldc.i4.s
    t.single[0x20] = Operand::Int32;       // ldc.i4
    t.single[0x21] = Operand::Int64;       // ldc.i8
    // A float is listed as Int32 and a double as Int64 because just the width matters: the
    // constant is stepped over, not interpreted.
    t.single[0x22] = Operand::Int32;       // ldc.r4
    t.single[0x23] = Operand::Int64;       // ldc.r8
    range(0x25, 0x26, Operand::None);      // dup pop
    range(0x27, 0x28, Operand::Method);    // jmp call
    t.single[0x29] = Operand::Signature;   // calli
    t.single[0x2A] = Operand::None;        // ret
    range(0x2B, 0x37, Operand::Branch8);   // br.s .. blt.un.s
    range(0x38, 0x44, Operand::Branch32);  // br .. blt.un
    // The fixed operand is the target count alone; the targets behind it are read separately in
    // DecodeOperand.
    t.single[0x45] = Operand::Switch;
    range(0x46, 0x6E, Operand::None);      // ldind.*, stind.*, arithmetic, conv.*
    t.single[0x6F] = Operand::Method;      // callvirt
    range(0x70, 0x71, Operand::Type);      // cpobj ldobj
    t.single[0x72] = Operand::String;      // ldstr
    t.single[0x73] = Operand::Method;      // newobj
    range(0x74, 0x75, Operand::Type);      // castclass isinst
    t.single[0x76] = Operand::None;        // conv.r.un
    t.single[0x79] = Operand::Type;        // unbox
    t.single[0x7A] = Operand::None;        // throw
    range(0x7B, 0x80, Operand::Field);     // ldfld .. stsfld
    t.single[0x81] = Operand::Type;        // stobj
    range(0x82, 0x8B, Operand::None);      // conv.ovf.*.un
    range(0x8C, 0x8D, Operand::Type);      // box newarr
    t.single[0x8E] = Operand::None;        // ldlen
    t.single[0x8F] = Operand::Type;        // ldelema
    range(0x90, 0xA2, Operand::None);      // ldelem.* stelem.*
    range(0xA3, 0xA5, Operand::Type);      // ldelem stelem unbox.any
    range(0xB3, 0xBA, Operand::None);      // conv.ovf.*
    t.single[0xC2] = Operand::Type;        // refanyval
    t.single[0xC3] = Operand::None;        // ckfinite
    t.single[0xC6] = Operand::Type;        // mkrefany
    t.single[0xD0] = Operand::Token;       // ldtoken
    range(0xD1, 0xDC, Operand::None);      // conv.*, *.ovf, endfinally
    t.single[0xDD] = Operand::Branch32;    // leave
    t.single[0xDE] = Operand::Branch8;     // leave.s
    range(0xDF, 0xE0, Operand::None);      // stind.i conv.u

    auto prefixed = [&t](int first, int last, Operand operand) {
        for (int code = first; code <= last; ++code)
            t.prefixed[code] = operand;
    };
    prefixed(0x00, 0x05, Operand::None);    // arglist ceq cgt cgt.un clt clt.un
    prefixed(0x06, 0x07, Operand::Method);  // ldftn ldvirtftn
    prefixed(0x09, 0x0B, Operand::Arg16);   // ldarg ldarga starg
    prefixed(0x0C, 0x0E, Operand::Local16); // ldloc ldloca stloc
    prefixed(0x0F, 0x0F, Operand::None);    // localloc
    prefixed(0x11, 0x11, Operand::None);    // endfilter
    prefixed(0x12, 0x12, Operand::Byte);    // unaligned.
    prefixed(0x13, 0x14, Operand::None);    // volatile. tail.
    prefixed(0x15, 0x16, Operand::Type);    // initobj constrained.
    prefixed(0x17, 0x18, Operand::None);    // cpblk initblk
    prefixed(0x19, 0x19, Operand::Byte);    // no.
    prefixed(0x1A, 0x1A, Operand::None);    // rethrow
    prefixed(0x1C, 0x1C, Operand::Type);    // sizeof
    prefixed(0x1D, 0x1E, Operand::None);    // refanytype readonly.
    return t;
}

constexpr OpcodeTables kOpcodes = MakeOpcodeTables();

// Operands and clause fields can sit at any address, so the value is copied out rather than read
// through a cast pointer.
std::uint32_t Read32(const std::uint8_t* at)
{
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

std::string Offset(std::size_t offset)
{
    char text[16];
    std::snprintf(text, sizeof text, "IL_%04zx", offset);
    return text;
}

// Upper limits for the indices a body may use: with two arguments, 0 and 1 are valid and 2 is
// refused.
struct Frame
{
    std::uint32_t arguments = 0;
    std::uint32_t locals = 0;
};

// Checks one method after another with shared scratch space. Decode refills m_Starts and m_Targets
// for each body, and the clause checks read the marks it left. A failing step writes its reason to
// m_Problem and returns false, and CheckMethod then puts the method's row in front of it.
class BodyCheck
{
public:
    // Both references are kept, so the layout and the string must outlive the checker.
    BodyCheck(const Layout& layout, std::string& problem) : m_Layout(layout), m_Problem(problem) {}

    bool CheckMethod(std::uint32_t row)
    {
        constexpr std::uint16_t kCodeTypeMask = 0x0003;  // 0: IL; native and runtime code is not ours to read
        const std::uint32_t rva = m_Layout.Cell(kMethodDef, row, 0);
        // An RVA of 0 means the method has no body, as with abstract methods, so there is nothing
        // to check and the row passes.
        if (rva == 0 || (m_Layout.Cell(kMethodDef, row, 1) & kCodeTypeMask) != 0)
            return true;
        MethodBody body;
        Frame frame;
        if (!ReadMethodBody(m_Layout, rva, body, m_Problem))
            return Fail(row, "'s body " + m_Problem);
        if (body.codeSize == 0)
            return Fail(row, "'s body has no code");
        // The frame has to be read first, because decoding compares argument and local indices
        // with its counts.
        if (!ReadFrame(row, body, frame) || !Decode(body, frame))
            return Fail(row, m_Problem);
        // Clauses come last, since their ranges are compared with the instruction starts marked by
        // Decode.
        if (body.moreSections && !CheckSections(rva, body))
            return Fail(row, m_Problem);
        return true;
    }

private:
    // The reasons begin with a space or an apostrophe so that they read on from the row, as in
    // "row 12 of its MethodDef table's body has no code".
    bool Fail(std::uint32_t row, const std::string& text)
    {
        // The text may be m_Problem itself; the whole message is built in a temporary before the
        // assignment, so it is not overwritten while being read.
        m_Problem = "row " + std::to_string(row) + " of its MethodDef table" + text;
        return false;
    }

    bool Problem(std::string text)
    {
        m_Problem = std::move(text);
        return false;
    }

    std::uint32_t Rows(std::uint8_t table) const { return m_Layout.tables[table].rows; }

    // How many arguments the signature gives (the instance counts as one) and how many locals.
    bool ReadFrame(std::uint32_t row, const MethodBody& body, Frame& frame)
    {
        constexpr std::uint8_t kGeneric = 0x10;
        constexpr std::uint8_t kHasThis = 0x20;
        std::size_t at = 0;
        std::uint32_t length = 0;
        std::uint32_t count = 0;
        std::size_t used = 0;
        std::string ignored;
        if (!BlobAt(m_Layout, m_Layout.Cell(kMethodDef, row, 4), at, length, ignored) || length == 0)
            return Problem("'s signature is empty");
        // The blob starts with the calling convention, then a generic parameter count if flagged,
        // then the parameter count. For 20 01 01 08 the count is 1 and the instance bit is set,
        // which gives 2 arguments.
        const std::uint8_t convention = m_Layout.data[at];
        std::size_t read = 1;
        // The generic count is read just to step over it; the parameter count then overwrites it.
        if ((convention & kGeneric) != 0)
        {
            if (!ReadCompressed(m_Layout.data + at + read, length - read, count, used))
                return Problem("'s signature is cut off");
            read += used;
        }
        if (!ReadCompressed(m_Layout.data + at + read, length - read, count, used))
            return Problem("'s signature is cut off");
        frame.arguments = count + ((convention & kHasThis) != 0 ? 1 : 0);
        frame.locals = 0;
        const std::uint32_t token = body.localSignatureToken;
        // No locals signature means a count of 0, so an instruction that names a local fails in
        // CheckVariable.
        if (token == 0)
            return true;
        constexpr std::uint8_t kLocalSignature = 0x07;
        const std::uint32_t sigRow = token & 0x00FFFFFF;
        // A token holds its table in the top byte and the row in the low 24 bits. The row is
        // tested here because the cell lookup below relies on it.
        if ((token >> 24) != kStandAloneSig || sigRow == 0 || sigRow > Rows(kStandAloneSig))
            return Problem("'s body names locals " + std::to_string(token >> 24) + ":" + std::to_string(sigRow) +
                           " that do not exist");
        // After the marker byte comes the number of locals, which the last condition stores in the
        // frame. The types that follow are not examined.
        if (!BlobAt(m_Layout, m_Layout.Cell(kStandAloneSig, sigRow, 0), at, length, ignored) || length == 0 ||
            m_Layout.data[at] != kLocalSignature ||
            !ReadCompressed(m_Layout.data + at + 1, length - 1, frame.locals, used))
            return Problem("'s locals signature is not one");
        return true;
    }

    // Rows count from 1, so row 0 names nothing. With ten MethodDef rows, 0x0600000A passes and
    // 0x0600000B fails.
    bool TokenNames(std::uint32_t token, std::initializer_list<std::uint8_t> tables) const
    {
        const std::uint32_t table = token >> 24;
        const std::uint32_t row = token & 0x00FFFFFF;
        for (const std::uint8_t allowed : tables)
            if (table == allowed)
                return row != 0 && row <= Rows(allowed);
        return false;
    }

    // Here the low 24 bits are a byte offset into the user string heap, not a row. In a heap of 20
    // bytes, a string at 10 with a one-byte length prefix may hold up to 9 bytes. Without a heap
    // the size is 0 and no string exists.
    bool UserStringExists(std::uint32_t token) const
    {
        constexpr std::uint32_t kUserStringTable = 0x70;
        if ((token >> 24) != kUserStringTable)
            return false;
        const std::uint32_t index = token & 0x00FFFFFF;
        const std::uint32_t size = m_Layout.userStrings.present ? m_Layout.userStrings.size : 0;
        std::uint32_t length = 0;
        std::size_t used = 0;
        // The offset is tested first, because size - index would wrap around for an offset past
        // the end.
        return index < size &&
               ReadCompressed(m_Layout.data + m_Layout.userStrings.offset + index, size - index, length, used) &&
               length <= size - index - used;
    }

    bool CheckToken(Operand operand, std::uint32_t token) const
    {
        switch (operand)
        {
        case Operand::Method: return TokenNames(token, {kMethodDef, kMemberRef, kMethodSpec});
        case Operand::Field: return TokenNames(token, {kField, kMemberRef});
        case Operand::Type: return TokenNames(token, {kTypeDef, kTypeRef, kTypeSpec});
        // ldtoken can load a type, a method or a field, so it accepts the tables of all three.
        case Operand::Token:
            return TokenNames(token, {kTypeDef, kTypeRef, kTypeSpec, kMethodDef, kMemberRef, kMethodSpec, kField});
        case Operand::Signature: return TokenNames(token, {kStandAloneSig});
        case Operand::String: return UserStringExists(token);
        // Operands without a token, such as constants, arrive here from the default case of
        // DecodeOperand and pass.
        default: return true;
        }
    }

    // One pass marks where each instruction starts and collects branch targets; targets are checked
    // against the marks once the whole stream is known.
    bool Decode(const MethodBody& body, const Frame& frame)
    {
        const std::uint8_t* code = m_Layout.data + body.codeOffset;
        const std::size_t size = body.codeSize;
        // The extra entry stands for the position just past the code, where an exception range may
        // end.
        m_Starts.assign(size + 1, 0);
        m_Targets.clear();
        std::size_t at = 0;
        while (at < size)
        {
            const std::size_t start = at;
            m_Starts[start] = 1;
            const std::uint8_t first = code[at++];
            Operand operand = kOpcodes.single[first];
            // A 0xFE as the last byte has no second byte to look up and counts as an unknown
            // instruction.
            if (first == 0xFE)
                operand = at < size && code[at] < kOpcodes.prefixed.size() ? kOpcodes.prefixed[code[at]] : Operand::Invalid;
            if (first == 0xFE && at < size)
                ++at;
            if (operand == Operand::Invalid)
                return Problem(" has an unknown instruction at " + Offset(start));
            // DecodeOperand moves the position past the operand, so the next round begins at the
            // next instruction.
            if (!DecodeOperand(code, size, start, first, operand, frame, at))
                return false;
        }
        // Marks the end for exception ranges. Branches still cannot go there, since a target equal
        // to the size is refused below.
        m_Starts[size] = 1;
        // The size is compared first because a collected target can be as large as 0xFFFFFFFF, far
        // beyond the marks.
        for (const auto& [from, target] : m_Targets)
            if (target >= size || m_Starts[target] == 0)
                return Problem(" branches at " + Offset(from) + " to " + Offset(target) +
                               ", which is not the start of an instruction");
        return true;
    }

    // Displacements count from the end of the branching instruction. A two-byte branch at 4 has
    // next at 6, so -6 leads to 0 and -7 is refused; the signed 64-bit sum keeps a negative result
    // visible.
    bool Branch(std::size_t from, std::size_t next, std::int64_t displacement)
    {
        const std::int64_t target = static_cast<std::int64_t>(next) + displacement;
        if (target < 0 || target > static_cast<std::int64_t>(0xFFFFFFFF))
            return Problem(" branches at " + Offset(from) + " outside its code");
        m_Targets.emplace_back(from, static_cast<std::size_t>(target));
        return true;
    }

    bool DecodeOperand(const std::uint8_t* code, std::size_t size, std::size_t start, std::uint8_t first,
                       Operand operand, const Frame& frame, std::size_t& at)
    {
        static constexpr std::uint8_t kOperandSize[] = {0, 0, 1, 4, 8, 1, 1, 2, 2, 1, 4, 4, 4, 4, 4, 4, 4, 4};
        const std::size_t width = kOperandSize[static_cast<int>(operand)];
        // The position never exceeds the size here, so the subtraction cannot wrap around.
        if (width > size - at)
            return Problem(" has an instruction at " + Offset(start) + " cut off by the end of its code");
        std::uint32_t value = 0;
        // Bytes are joined lowest first, so 34 12 gives 0x1234. Reading stops after four: an
        // eight-byte constant is skipped in full, but its value is not needed.
        for (std::size_t i = 0; i < width && i < 4; ++i)
            value |= std::uint32_t(code[at + i]) << (8 * i);
        at += width;
        // The short forms that name an argument or local in the opcode itself.
        if (first >= 0x02 && first <= 0x05 && operand == Operand::None)
            return CheckVariable(start, first - 0x02u, frame.arguments, "argument");
        // Opcodes 0x06 to 0x09 load locals 0 to 3 and 0x0A to 0x0D store them, hence the
        // remainder: 0x0B gives 5 % 4, local 1.
        if (first >= 0x06 && first <= 0x0D && operand == Operand::None)
            return CheckVariable(start, (first - 0x06u) % 4, frame.locals, "local");
        switch (operand)
        {
        case Operand::Arg8:
        case Operand::Arg16: return CheckVariable(start, value, frame.arguments, "argument");
        case Operand::Local8:
        case Operand::Local16: return CheckVariable(start, value, frame.locals, "local");
        // The cast restores the sign lost when the bytes were joined, so 0xFE becomes -2.
        case Operand::Branch8: return Branch(start, at, static_cast<std::int8_t>(value));
        case Operand::Branch32: return Branch(start, at, static_cast<std::int32_t>(value));
        case Operand::Switch:
        {
            // Multiplied in 64 bits, since a count of 0x40000000 would wrap to 0 in 32 bits and
            // pass.
            if (std::uint64_t(value) * 4 > size - at)
                return Problem(" has a switch at " + Offset(start) + " whose targets run past its code");
            // Switch targets count from the end of the whole table. For a switch at 0 with two
            // targets, the table starts at 5 and next is 13 for both.
            const std::size_t next = at + std::size_t(value) * 4;
            for (std::uint32_t i = 0; i < value; ++i, at += 4)
                if (!Branch(start, next, static_cast<std::int32_t>(Read32(code + at))))
                    return false;
            return true;
        }
        default:
            if (!CheckToken(operand, value))
                return Problem(" has an instruction at " + Offset(start) + " whose token 0x" + HexToken(value) +
                               " names nothing it may name");
            return true;
        }
    }

    static std::string HexToken(std::uint32_t token)
    {
        char text[12];
        std::snprintf(text, sizeof text, "%08x", token);
        return text;
    }

    bool CheckVariable(std::size_t start, std::uint32_t index, std::uint32_t count, const char* what)
    {
        if (index >= count)
            return Problem(" uses " + std::string(what) + " " + std::to_string(index) + " at " + Offset(start) +
                           " of " + std::to_string(count));
        return true;
    }

    // The offset is compared before the marks are indexed. Unlike the end of a range, a filter may
    // not start at the end of the code.
    bool OnInstruction(std::uint64_t offset, std::uint32_t codeSize) const
    {
        return offset < codeSize && m_Starts[offset] != 0;
    }

    // A range may end at the end of the code; both ends fall on instruction starts.
    bool RangeOnInstructions(std::uint64_t offset, std::uint64_t length, std::uint32_t codeSize) const
    {
        // The sum is formed in 64 bits, so two 32-bit fields cannot wrap around. In 10 bytes of
        // code, offset 6 with length 4 ends at 10 and is allowed; an empty range is not.
        return offset < codeSize && length != 0 && offset + length <= codeSize && m_Starts[offset] != 0 &&
               m_Starts[offset + length] != 0;
    }

    // Reads both clause layouts through one helper. A fat clause has six 4-byte fields, 24 bytes
    // in all; a small one packs them into 2, 2, 1, 2, 1 and 4 bytes, 12 in all.
    bool CheckClause(const std::uint8_t* clause, bool fat, std::uint32_t codeSize)
    {
        auto field = [&](std::size_t fatAt, std::size_t smallAt, std::size_t smallWidth) -> std::uint32_t {
            if (fat)
                return Read32(clause + fatAt);
            std::uint32_t value = 0;
            for (std::size_t i = 0; i < smallWidth; ++i)
                value |= std::uint32_t(clause[smallAt + i]) << (8 * i);
            return value;
        };
        const std::uint32_t flags = field(0, 0, 2);
        const std::uint32_t tryOffset = field(4, 2, 2);
        const std::uint32_t tryLength = field(8, 4, 1);
        const std::uint32_t handlerOffset = field(12, 5, 2);
        const std::uint32_t handlerLength = field(16, 7, 1);
        const std::uint32_t classOrFilter = field(20, 8, 4);
        constexpr std::uint32_t kCatch = 0, kFilter = 1, kFinally = 2, kFault = 4;
        // The kinds are compared as whole values, so a combination such as 3 is refused.
        if (flags != kCatch && flags != kFilter && flags != kFinally && flags != kFault)
            return Problem(" has an exception clause of an unknown kind");
        if (!RangeOnInstructions(tryOffset, tryLength, codeSize) ||
            !RangeOnInstructions(handlerOffset, handlerLength, codeSize))
            return Problem(" has an exception clause whose ranges are not on its instructions");
        // The last field depends on the kind: a code offset for a filter, a type token for a
        // catch. For finally and fault it is not looked at.
        if (flags == kFilter && !OnInstruction(classOrFilter, codeSize))
            return Problem(" has an exception filter that is not on its instructions");
        if (flags == kCatch && !TokenNames(classOrFilter, {kTypeDef, kTypeRef, kTypeSpec}))
            return Problem(" catches a type that does not exist");
        return true;
    }

    // The sections after the code, each 4-byte aligned: exception clauses, small or fat.
    bool CheckSections(std::uint32_t rva, const MethodBody& body)
    {
        constexpr std::uint8_t kExceptionTable = 0x01, kFatFormat = 0x40, kMoreSections = 0x80;
        // The 12 is the size of the fat method header, and adding 3 before masking rounds up to a
        // multiple of 4. RVA 0x2050 with 10 bytes of code ends at 0x2066, so the section starts at
        // 0x2068.
        std::uint64_t sectionRva = (std::uint64_t(rva) + 12 + body.codeSize + 3) & ~std::uint64_t(3);
        for (bool more = true; more;)
        {
            std::size_t at = 0;
            // The four header bytes are mapped first, because the section's full size is not known
            // until they are read.
            if (!m_Layout.MapRva(sectionRva, 4, at))
                return Problem("'s exception clauses lie outside its section");
            const std::uint8_t kind = m_Layout.data[at];
            const bool fat = (kind & kFatFormat) != 0;
            // A fat section keeps its size in the 24 bits above the kind byte, a small one in the
            // single byte after it.
            const std::uint32_t dataSize =
                fat ? (Read32(m_Layout.data + at) >> 8) : m_Layout.data[at + 1];
            const std::uint32_t clauseSize = fat ? 24 : 12;
            // The size includes the 4 header bytes: 28 in a fat section means one clause of 24.
            // Testing for less than 4 first keeps the subtraction from wrapping around.
            if ((kind & 0x3F) != kExceptionTable || dataSize < 4 || (dataSize - 4) % clauseSize != 0)
                return Problem("'s extra section after the code is of an unknown kind or size");
            // Maps the section again with its real size before the clauses inside it are read.
            if (!m_Layout.MapRva(sectionRva, dataSize, at))
                return Problem("'s exception clauses run past its section");
            for (std::uint32_t offset = 4; offset < dataSize; offset += clauseSize)
                if (!CheckClause(m_Layout.data + at + offset, fat, body.codeSize))
                    return false;
            // The next section begins at the next multiple of 4. As a section has at least 4
            // bytes, the position moves forward each round and no section is read twice.
            more = (kind & kMoreSections) != 0;
            sectionRva = (sectionRva + dataSize + 3) & ~std::uint64_t(3);
        }
        return true;
    }

    const Layout& m_Layout;
    std::string& m_Problem;
    // One byte per code position plus one for the end, set to 1 where an instruction starts.
    std::vector<std::uint8_t> m_Starts;
    // The start of the branching instruction, kept for the message, and the target it names.
    std::vector<std::pair<std::size_t, std::size_t>> m_Targets;
};
} // namespace

// Stops at the first method that fails, whose reason is then in problem. Rows count from 1, and an
// empty MethodDef table passes.
bool CheckMethodBodies(const Layout& layout, std::string& problem)
{
    BodyCheck check(layout, problem);
    for (std::uint32_t row = 1; row <= layout.tables[kMethodDef].rows; ++row)
        if (!check.CheckMethod(row))
            return false;
    return true;
}
} // namespace ManagedAssembly
