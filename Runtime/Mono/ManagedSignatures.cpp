// The signatures in the blob heap that the tables point at: fields, methods, member references,
// properties, locals, type and method instantiations. Each is read with the type grammar, so every
// element is known, every type reference inside it names an existing row and nothing runs past the
// blob.
#include "Runtime/Mono/ManagedILCode.h"

#include "Runtime/Mono/ManagedAssemblyTables.h"

namespace ManagedAssembly
{
namespace
{
// Element bytes as they appear inside a type. They are kept apart from the convention bytes below
// because the same value means different things in the two places: 0x10 is kByRef here and
// kGeneric there.
enum : std::uint8_t
{
    kVoid = 0x01, kLastPrimitive = 0x0E, kPointer = 0x0F, kByRef = 0x10, kValueType = 0x11, kClass = 0x12,
    kVar = 0x13, kArray = 0x14, kGenericInstance = 0x15, kTypedByRef = 0x16, kNativeInt = 0x18,
    kNativeUInt = 0x19, kFunctionPointer = 0x1B, kObject = 0x1C, kSingleArray = 0x1D, kMethodVar = 0x1E,
    kRequiredModifier = 0x1F, kOptionalModifier = 0x20, kSentinel = 0x41, kPinned = 0x45,
};

// The first byte of a signature. Its low four bits (kConventionMask) give the kind, while kGeneric
// is a separate flag that can be set beside it.
enum : std::uint8_t
{
    kConventionMask = 0x0F, kVarArg = 0x05, kFieldSignature = 0x06, kLocalSignature = 0x07,
    kPropertySignature = 0x08, kUnmanaged = 0x09, kMethodInstance = 0x0A, kGeneric = 0x10,
};

// Types nest through pointers, arrays and instances; a blob that nests deeper than any real type
// is damage, and the limit keeps the reader's own stack small.
constexpr int kMaxDepth = 64;

// A cursor over one blob. Each method moves past what it accepts and returns false at the first
// thing it refuses, leaving the cursor wherever it stopped, so a reader that has failed is of no
// further use. The cursor never passes m_End: a direct step forward comes only after Byte or Peek
// has seen a byte there. Type, Parameter and Method call one another for nested types, and depth
// bounds that recursion.
class SignatureReader
{
public:
    // Does no range check; offset and length must already describe bytes inside the layout's data,
    // as those from BlobAt do.
    SignatureReader(const Layout& layout, std::size_t offset, std::uint32_t length)
        : m_Layout(layout), m_At(layout.data + offset), m_End(layout.data + offset + length)
    {
    }

    bool Number(std::uint32_t& value)
    {
        std::size_t used = 0;
        // The decoder is told how many bytes remain, so a number cut off by the end of the blob
        // fails and the cursor stays put.
        if (!ReadCompressed(m_At, static_cast<std::size_t>(m_End - m_At), value, used))
            return false;
        m_At += used;
        return true;
    }

    bool Byte(std::uint8_t& value)
    {
        if (m_At == m_End)
            return false;
        value = *m_At++;
        return true;
    }

    bool Peek(std::uint8_t& value) const
    {
        if (m_At == m_End)
            return false;
        value = *m_At;
        return true;
    }

    // The low two bits choose the table and the rest is the row: 9 is binary 1001, so tag 1
    // (kTypeRef) and row 2. Tag 3 has no table, and rows count from 1. The row is only checked to
    // exist; its own signature is not followed, so type specifications that refer to each other
    // cannot cause a loop here.
    bool TypeReference()
    {
        static constexpr std::uint8_t kTables[] = {kTypeDef, kTypeRef, kTypeSpec};
        std::uint32_t value = 0;
        if (!Number(value) || (value & 3) == 3)
            return false;
        const std::uint32_t row = value >> 2;
        return row != 0 && row <= m_Layout.tables[kTables[value & 3]].rows;
    }

    bool Modifiers()
    {
        std::uint8_t next = 0;
        while (Peek(next) && (next == kRequiredModifier || next == kOptionalModifier))
        {
            ++m_At;
            if (!TypeReference())
                return false;
        }
        return true;
    }

    // Sizes and bounds may be given for fewer dimensions than the rank but not for more: rank 2
    // with one size and no bounds passes, rank 2 with three sizes is refused.
    bool ArrayShape()
    {
        std::uint32_t rank = 0, sizes = 0, bounds = 0, ignored = 0;
        if (!Number(rank) || rank == 0 || !Number(sizes) || sizes > rank)
            return false;
        for (std::uint32_t i = 0; i < sizes; ++i)
            if (!Number(ignored))
                return false;
        if (!Number(bounds) || bounds > rank)
            return false;
        // Lower bounds are signed, but their encoding has the same lengths.
        for (std::uint32_t i = 0; i < bounds; ++i)
            if (!Number(ignored))
                return false;
        return true;
    }

    bool Type(int depth)
    {
        std::uint8_t element = 0;
        // Depth starts at 0 and the limit itself is allowed, so 64 pointer marks before a
        // primitive pass and 65 fail.
        if (depth > kMaxDepth || !Modifiers() || !Byte(element))
            return false;
        std::uint32_t count = 0;
        switch (element)
        {
        case kPointer:
        {
            std::uint8_t next = 0;
            if (!Modifiers() || !Peek(next))
                return false;
            // A pointer's target may be void, which the default case below refuses, so it is
            // consumed here.
            if (next == kVoid)
                return Byte(next);
            return Type(depth + 1);
        }
        case kByRef:
        case kSingleArray: return Type(depth + 1);
        case kValueType:
        case kClass: return TypeReference();
        case kVar:
        case kMethodVar: return Number(count);
        case kArray: return Type(depth + 1) && ArrayShape();
        // The bytes 15 12 05 01 08 read as an instance of a class, kTypeRef row 1 (5 is tag 1, row
        // 1), with one argument, the primitive 0x08.
        case kGenericInstance:
        {
            std::uint8_t kind = 0;
            if (!Byte(kind) || (kind != kClass && kind != kValueType) || !TypeReference() || !Number(count) ||
                count == 0)
                return false;
            for (std::uint32_t i = 0; i < count; ++i)
                if (!Type(depth + 1))
                    return false;
            return true;
        }
        // Passing the raised depth on keeps function pointers nested in each other's parameters
        // under the same limit.
        case kFunctionPointer: return Method(depth + 1, true);
        case kTypedByRef:
        case kNativeInt:
        case kNativeUInt:
        case kObject: return true;
        // Accepts the primitives 0x02 to 0x0E. Void, the sentinel, the pinned mark and unknown
        // bytes all end up refused here.
        default: return element > kVoid && element <= kLastPrimitive;
        }
    }

    // A return type or parameter: modifiers, then void, a typed reference, or a type (by reference
    // or not); `Type` reads the modifiers and the by-reference mark itself.
    bool Parameter(int depth)
    {
        if (!Modifiers())
            return false;
        std::uint8_t next = 0;
        if (!Peek(next))
            return false;
        if (next == kVoid || next == kTypedByRef)
            return Byte(next);
        return Type(depth);
    }

    // Reads the convention, the generic count if flagged, the parameter count, the return type and
    // then the parameters. The bytes 00 01 01 08 are one parameter, a void return and a primitive
    // parameter. With reference false, as for method definitions, a sentinel is not skipped and so
    // fails in Type.
    bool Method(int depth, bool reference)
    {
        std::uint8_t convention = 0;
        std::uint32_t generics = 0, count = 0;
        if (!Byte(convention) || (convention & kConventionMask) > kUnmanaged ||
            (convention & kConventionMask) == kFieldSignature || (convention & kConventionMask) == kLocalSignature ||
            (convention & kConventionMask) == kPropertySignature)
            return false;
        if ((convention & kGeneric) != 0 && !Number(generics))
            return false;
        if (!Number(count) || !Parameter(depth))
            return false;
        // Every parameter takes at least one byte, so an absurd count from a damaged blob fails at
        // its end instead of running on.
        for (std::uint32_t i = 0; i < count; ++i)
        {
            std::uint8_t next = 0;
            // A call site of a variable-argument method marks where its extra arguments begin.
            if (reference && (convention & kConventionMask) == kVarArg && Peek(next) && next == kSentinel)
                ++m_At;
            if (!Parameter(depth))
                return false;
        }
        return true;
    }

    bool Field()
    {
        std::uint8_t convention = 0;
        return Byte(convention) && convention == kFieldSignature && Type(0);
    }

    bool Property()
    {
        std::uint8_t convention = 0;
        std::uint32_t count = 0;
        // Only the low bits are compared, so 0x28 passes as a property; Field, by contrast, wants
        // its byte exactly.
        if (!Byte(convention) || (convention & kConventionMask) != kPropertySignature || !Number(count) || !Type(0))
            return false;
        for (std::uint32_t i = 0; i < count; ++i)
            if (!Parameter(0))
                return false;
        return true;
    }

    bool Locals()
    {
        std::uint8_t convention = 0;
        std::uint32_t count = 0;
        if (!Peek(convention))
            return false;
        // The same table also holds the signatures of indirect call sites. The byte was only
        // peeked at, because Method reads the convention itself.
        if (convention != kLocalSignature)
            return Method(0, true);
        ++m_At;
        if (!Number(count))
            return false;
        for (std::uint32_t i = 0; i < count; ++i)
        {
            // Modifiers and the pinned mark come in any order before the type.
            std::uint8_t next = 0;
            while (Peek(next) && (next == kPinned || next == kRequiredModifier || next == kOptionalModifier))
            {
                ++m_At;
                if (next != kPinned && !TypeReference())
                    return false;
            }
            if (!Parameter(0))
                return false;
        }
        return true;
    }

    bool MethodInstance()
    {
        std::uint8_t convention = 0;
        std::uint32_t count = 0;
        // An instantiation without arguments is refused, and since the arguments go through Type,
        // void is refused as one too.
        if (!Byte(convention) || convention != kMethodInstance || !Number(count) || count == 0)
            return false;
        for (std::uint32_t i = 0; i < count; ++i)
            if (!Type(0))
                return false;
        return true;
    }

    bool MemberReference()
    {
        std::uint8_t convention = 0;
        // Peeking leaves the convention byte for whichever reader is chosen, as both consume it
        // themselves.
        return Peek(convention) && (convention == kFieldSignature ? Field() : Method(0, true));
    }

private:
    // Held by reference, so the layout must outlive the reader.
    const Layout& m_Layout;
    const std::uint8_t* m_At;
    const std::uint8_t* m_End;
};

} // namespace

// Goes through the tables in the order of kSources and stops at the first bad row, so problem
// describes one signature only. An empty blob fails with each of the readers, as they all need at
// least one byte.
bool CheckSignatures(const Layout& layout, std::string& problem)
{
    struct Source
    {
        TableId table;
        // Counted from zero within the table's row, unlike the rows, which start at 1.
        std::size_t column;
        // A plain function pointer is enough because the lambdas below capture nothing.
        bool (*read)(SignatureReader&);
    };
    static constexpr Source kSources[] = {
        {kField, 2, [](SignatureReader& reader) { return reader.Field(); }},
        {kMethodDef, 4, [](SignatureReader& reader) { return reader.Method(0, false); }},
        {kMemberRef, 2, [](SignatureReader& reader) { return reader.MemberReference(); }},
        {kStandAloneSig, 0, [](SignatureReader& reader) { return reader.Locals(); }},
        {kProperty, 2, [](SignatureReader& reader) { return reader.Property(); }},
        {kTypeSpec, 0, [](SignatureReader& reader) { return reader.Type(0); }},
        {kMethodSpec, 1, [](SignatureReader& reader) { return reader.MethodInstance(); }},
    };
    for (const Source& source : kSources)
    {
        for (std::uint32_t row = 1; row <= layout.tables[source.table].rows; ++row)
        {
            std::size_t offset = 0;
            std::uint32_t length = 0;
            // The row check has already found every blob in range.
            if (!BlobAt(layout, layout.Cell(source.table, row, source.column), offset, length, problem))
                return false;
            SignatureReader reader(layout, offset, length);
            if (!source.read(reader))
            {
                problem = "row " + std::to_string(row) + " of its " + TableName(source.table) +
                          " table has a signature that is damaged or names a type that does not exist";
                return false;
            }
        }
    }
    return true;
}
} // namespace ManagedAssembly
