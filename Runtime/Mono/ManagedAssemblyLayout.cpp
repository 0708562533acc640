// The headers of a managed assembly file and the shape of its metadata, read with every offset and
// size checked against the file before it is used.
#include "Runtime/Mono/ManagedAssemblyTables.h"

#include <bit>
#include <cstring>
#include <string_view>

namespace ManagedAssembly
{
namespace
{
// A fixed column carries its own width. The other kinds leave the width 0, because theirs depends
// on the file and is worked out by ColumnSize.
constexpr Column U8() { return {ColumnKind::Fixed, 0, 1, false}; }
constexpr Column U16() { return {ColumnKind::Fixed, 0, 2, false}; }
constexpr Column U32() { return {ColumnKind::Fixed, 0, 4, false}; }
constexpr Column Str() { return {ColumnKind::String, 0, 0, false}; }
constexpr Column Guid() { return {ColumnKind::Guid, 0, 0, false}; }
constexpr Column Blob() { return {ColumnKind::Blob, 0, 0, false}; }
// Row and List put a table number in the target and Coded puts a coded kind there, so the column's
// kind must be tested before the target is used as an index.
constexpr Column Row(TableId table) { return {ColumnKind::Index, table, 0, false}; }
constexpr Column List(TableId table) { return {ColumnKind::List, table, 0, false}; }
constexpr Column Coded(CodedKind kind) { return {ColumnKind::Coded, kind, 0, false}; }
// Differs from Coded only in the last member, which ColumnSize does not look at, so both take the
// same number of bytes.
constexpr Column CodedOrNone(CodedKind kind) { return {ColumnKind::Coded, kind, 0, true}; }

struct TableSchema
{
    const char* name;
    // Entries a schema leaves out must read as ColumnKind::None: ReadTableShapes and ColumnsOf
    // stop at the first one.
    Column columns[kMaxColumns];
};

// In table number order.
constexpr TableSchema kSchemas[kTableCount] = {
    {"Module", {U16(), Str(), Guid(), Guid(), Guid()}},
    {"TypeRef", {CodedOrNone(kResolutionScope), Str(), Str()}},
    {"TypeDef", {U32(), Str(), Str(), CodedOrNone(kTypeDefOrRef), List(kField), List(kMethodDef)}},
    {"FieldPtr", {Row(kField)}},
    {"Field", {U16(), Str(), Blob()}},
    {"MethodPtr", {Row(kMethodDef)}},
    {"MethodDef", {U32(), U16(), U16(), Str(), Blob(), List(kParam)}},
    {"ParamPtr", {Row(kParam)}},
    {"Param", {U16(), U16(), Str()}},
    {"InterfaceImpl", {Row(kTypeDef), Coded(kTypeDefOrRef)}},
    {"MemberRef", {Coded(kMemberRefParent), Str(), Blob()}},
    {"Constant", {U8(), U8(), Coded(kHasConstant), Blob()}},
    {"CustomAttribute", {Coded(kHasCustomAttribute), Coded(kCustomAttributeType), Blob()}},
    {"FieldMarshal", {Coded(kHasFieldMarshal), Blob()}},
    {"DeclSecurity", {U16(), Coded(kHasDeclSecurity), Blob()}},
    {"ClassLayout", {U16(), U32(), Row(kTypeDef)}},
    {"FieldLayout", {U32(), Row(kField)}},
    {"StandAloneSig", {Blob()}},
    {"EventMap", {Row(kTypeDef), List(kEvent)}},
    {"EventPtr", {Row(kEvent)}},
    {"Event", {U16(), Str(), CodedOrNone(kTypeDefOrRef)}},
    {"PropertyMap", {Row(kTypeDef), List(kProperty)}},
    {"PropertyPtr", {Row(kProperty)}},
    {"Property", {U16(), Str(), Blob()}},
    {"MethodSemantics", {U16(), Row(kMethodDef), Coded(kHasSemantics)}},
    {"MethodImpl", {Row(kTypeDef), Coded(kMethodDefOrRef), Coded(kMethodDefOrRef)}},
    {"ModuleRef", {Str()}},
    {"TypeSpec", {Blob()}},
    {"ImplMap", {U16(), Coded(kMemberForwarded), Str(), Row(kModuleRef)}},
    {"FieldRVA", {U32(), Row(kField)}},
    {"ENCLog", {U32(), U32()}},
    {"ENCMap", {U32()}},
    {"Assembly", {U32(), U16(), U16(), U16(), U16(), U32(), Blob(), Str(), Str()}},
    {"AssemblyProcessor", {U32()}},
    {"AssemblyOS", {U32(), U32(), U32()}},
    {"AssemblyRef", {U16(), U16(), U16(), U16(), U32(), Blob(), Str(), Str(), Blob()}},
    {"AssemblyRefProcessor", {U32(), Row(kAssemblyRef)}},
    {"AssemblyRefOS", {U32(), U32(), U32(), Row(kAssemblyRef)}},
    {"File", {U32(), Str(), Blob()}},
    {"ExportedType", {U32(), U32(), Str(), Str(), Coded(kImplementation)}},
    {"ManifestResource", {U32(), U32(), Str(), CodedOrNone(kImplementation)}},
    {"NestedClass", {Row(kTypeDef), Row(kTypeDef)}},
    {"GenericParam", {U16(), U16(), Coded(kTypeOrMethodDef), Str()}},
    {"MethodSpec", {Coded(kMethodDefOrRef), Blob()}},
    {"GenericParamConstraint", {Row(kGenericParam), Coded(kTypeDefOrRef)}},
};

// Holds the place of a tag that names no table, so that the tags after it keep their positions.
constexpr std::uint8_t U = kUnusedTag;
// In CodedKind order, since the kind is the array index. Each entry gives the number of tag bits,
// the number of tags and the table for each tag in tag order. With the first entry, the value 13
// (binary 1101) has tag 1, TypeRef, and row 3.
constexpr CodedIndex kCodedIndices[kCodedKindCount] = {
    {2, 3, {kTypeDef, kTypeRef, kTypeSpec}},
    {2, 3, {kField, kParam, kProperty}},
    {5, 22, {kMethodDef, kField, kTypeRef, kTypeDef, kParam, kInterfaceImpl, kMemberRef, kModule, kDeclSecurity,
             kProperty, kEvent, kStandAloneSig, kModuleRef, kTypeSpec, kAssembly, kAssemblyRef, kFile,
             kExportedType, kManifestResource, kGenericParam, kGenericParamConstraint, kMethodSpec}},
    {1, 2, {kField, kParam}},
    {2, 3, {kTypeDef, kMethodDef, kAssembly}},
    {3, 5, {kTypeDef, kTypeRef, kModuleRef, kMethodDef, kTypeSpec}},
    {1, 2, {kEvent, kProperty}},
    {1, 2, {kMethodDef, kMemberRef}},
    {1, 2, {kField, kMethodDef}},
    {2, 3, {kFile, kAssemblyRef, kExportedType}},
    {3, 5, {U, U, kMethodDef, kMemberRef, U}},
    {2, 4, {kModule, kModuleRef, kAssemblyRef, kTypeRef}},
    {1, 2, {kTypeDef, kMethodDef}},
};

// Copies the bytes because fields in the file need not be aligned for a direct load. The value is
// taken in the machine's byte order, so this relies on a little-endian machine, as the file's
// fields are. There is no bounds check: the caller must have checked the range first.
std::uint16_t Read16(const std::uint8_t* at)
{
    std::uint16_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

std::uint32_t Read32(const std::uint8_t* at)
{
    std::uint32_t value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Returns false so that a check can set the problem and leave in one statement.
bool Fail(std::string& problem, std::string text)
{
    problem = std::move(text);
    return false;
}

bool InFile(std::uint64_t offset, std::uint64_t length, std::size_t size)
{
    // Compares by subtraction, because offset + length could wrap. The first test keeps size -
    // offset from going below zero. With size 100, offset 90 and length 20 fail since only 10
    // bytes remain, while offset 100 and length 0 pass.
    return offset <= size && length <= size - offset;
}

// Finds the CLI header's directory entry and the section table.
bool ReadPEHeaders(const std::uint8_t* data, std::size_t size, Layout& layout, std::uint32_t& cliRva,
                   std::uint32_t& cliSize, std::string& problem)
{
    // 0x40 bytes cover the four-byte PE offset read at 0x3C below.
    if (size < 0x40 || data[0] != 'M' || data[1] != 'Z')
        return Fail(problem, "it has no DOS header");
    const std::uint32_t peOffset = Read32(data + 0x3C);
    // 24 bytes are the 4-byte signature and the 20-byte COFF header, so the COFF fields below need
    // no check of their own. The range test must come before the memcmp.
    if (!InFile(peOffset, 24, size) || std::memcmp(data + peOffset, "PE\0\0", 4) != 0)
        return Fail(problem, "its PE header is missing or out of range");
    const std::size_t coff = peOffset + 4;
    const std::uint16_t sectionCount = Read16(data + coff + 2);
    const std::uint16_t optionalSize = Read16(data + coff + 16);
    const std::size_t optional = coff + 20;
    // At least 2 bytes are needed for the magic number read next.
    if (!InFile(optional, optionalSize, size) || optionalSize < 2)
        return Fail(problem, "its optional header runs past the end of the file");
    const std::uint16_t magic = Read16(data + optional);
    if (magic != 0x10B && magic != 0x20B)
        return Fail(problem, "its optional header has an unknown magic number");
    // The directory count sits further on in the 64-bit form of the header, whose address and size
    // fields are wider. The 8-byte directory entries follow the count.
    const std::size_t countAt = magic == 0x10B ? 92 : 108;
    const std::size_t directoriesAt = countAt + 4;
    constexpr std::size_t kCliDirectory = 14;
    // The size must reach the end of entry 14: 96 + 15 * 8 = 216 bytes for the 32-bit form, 232
    // for the 64-bit one. It is tested first so that the count is read from inside the header. The
    // count itself must be at least 15.
    if (optionalSize < directoriesAt + (kCliDirectory + 1) * 8 || Read32(data + optional + countAt) <= kCliDirectory)
        return Fail(problem, "its optional header has no CLI header entry");
    cliRva = Read32(data + optional + directoriesAt + kCliDirectory * 8);
    cliSize = Read32(data + optional + directoriesAt + kCliDirectory * 8 + 4);
    // The section table starts where the declared header size ends, however many directories the
    // header lists.
    const std::size_t table = optional + optionalSize;
    // The count is held to the capacity of layout.sections before the loop writes into it. Each
    // section header takes 40 bytes.
    if (sectionCount == 0 || sectionCount > layout.sections.size() || !InFile(table, sectionCount * 40ull, size))
        return Fail(problem, "its section table is empty or runs past the end of the file");
    for (std::size_t i = 0; i < sectionCount; ++i)
    {
        const std::uint8_t* header = data + table + i * 40;
        SectionRange& section = layout.sections[i];
        section.virtualAddress = Read32(header + 12);
        section.rawSize = Read32(header + 16);
        section.rawOffset = Read32(header + 20);
        // MapRva relies on this check: it compares only against the section's raw size and never
        // against the file size.
        if (!InFile(section.rawOffset, section.rawSize, size))
            return Fail(problem, "section " + std::to_string(i + 1) + "'s data runs past the end of the file");
    }
    layout.sectionCount = sectionCount;
    return true;
}

bool ReadCliHeader(Layout& layout, std::uint32_t cliRva, std::uint32_t cliSize, std::size_t& metadata,
                   std::uint32_t& metadataSize, std::string& problem)
{
    constexpr std::uint32_t kCliHeaderSize = 72;
    std::size_t cli = 0;
    // The size is tested in the directory entry and again in the header's own first field, which
    // can be read only after MapRva has found the header.
    if (cliSize < kCliHeaderSize || !layout.MapRva(cliRva, kCliHeaderSize, cli) ||
        Read32(layout.data + cli) < kCliHeaderSize)
        return Fail(problem, "its CLI header is missing or out of range");
    const std::uint8_t* header = layout.data + cli;
    metadataSize = Read32(header + 12);
    // ReadStreamHeaders reads the first 16 bytes of the root before it checks any length, and 20
    // is the least a root with an empty version text takes. The metadata must lie within one
    // section, so offsets inside it can be added directly.
    if (metadataSize < 20 || !layout.MapRva(Read32(header + 8), metadataSize, metadata))
        return Fail(problem, "its metadata lies outside the file");
    layout.cliFlags = Read32(header + 16);
    layout.entryPointToken = Read32(header + 20);
    layout.resourcesRva = Read32(header + 24);
    layout.resourcesSize = Read32(header + 28);
    // Directories the runtime may read: resources, the strong-name signature, v-table fix-ups.
    const char* names[] = {"resources", "strong-name signature", "v-table fix-ups"};
    // Where each RVA and size pair sits in the CLI header, in the same order as the names above.
    const std::size_t at[] = {24, 32, 56};
    for (std::size_t i = 0; i < 3; ++i)
    {
        std::size_t ignored = 0;
        const std::uint32_t rva = Read32(header + at[i]);
        const std::uint32_t length = Read32(header + at[i] + 4);
        // A pair of zeros means the directory is absent. Only the range matters here, so the
        // mapped offset is dropped.
        if ((rva != 0 || length != 0) && !layout.MapRva(rva, length, ignored))
            return Fail(problem, std::string("its ") + names[i] + " lie outside the file");
    }
    return true;
}

bool ReadStreamHeaders(Layout& layout, std::size_t metadata, std::uint32_t metadataSize, std::string& problem)
{
    const std::uint8_t* root = layout.data + metadata;
    if (Read32(root) != 0x424A5342)
        return Fail(problem, "its metadata root has no signature");
    const std::uint32_t versionLength = Read32(root + 12);
    // The 4 bytes after the version text hold the flags and the stream count. With a 12-byte text
    // the count is at 30 and the first stream header at 32.
    if (versionLength > 255 || 16ull + versionLength + 4 > metadataSize)
        return Fail(problem, "its metadata version text runs past the metadata");
    std::size_t at = 16 + versionLength;
    const std::uint16_t streamCount = Read16(root + at + 2);
    at += 4;
    for (std::uint16_t i = 0; i < streamCount; ++i)
    {
        if (at + 8 > metadataSize)
            return Fail(problem, "its stream headers run past the metadata");
        const std::uint32_t offset = Read32(root + at);
        const std::uint32_t length = Read32(root + at + 4);
        at += 8;
        // A name gets at most 32 bytes including its terminator, and fewer when the metadata ends
        // sooner. The search therefore stays in range, and finding no terminator is a failure.
        const std::size_t nameEnd = std::min<std::size_t>(metadataSize, at + 32);
        const void* terminator = std::memchr(root + at, 0, nameEnd - at);
        if (terminator == nullptr)
            return Fail(problem, "a stream name runs past the metadata");
        const std::string_view name(reinterpret_cast<const char*>(root + at),
                                    static_cast<const std::uint8_t*>(terminator) - (root + at));
        // Skips the name and its terminator, rounded up to 4 bytes: "#~" takes 4 and "#Strings"
        // takes 12. This may step past the metadata, which the check at the top of the next round
        // catches.
        at += (name.size() + 4) & ~std::size_t(3);
        // Stream offsets count from the metadata root. Streams with unknown names are checked too,
        // before they are skipped.
        if (!InFile(offset, length, metadataSize))
            return Fail(problem, "stream " + std::string(name) + " lies outside the metadata");
        // Both table stream names fill the same range, so a file with one of each is refused as
        // having the stream twice.
        HeapRange* heap = name == "#~" || name == "#-" ? &layout.tableStream
                          : name == "#Strings"          ? &layout.strings
                          : name == "#Blob"             ? &layout.blob
                          : name == "#GUID"             ? &layout.guid
                          : name == "#US"               ? &layout.userStrings
                                                        : nullptr;
        if (heap == nullptr)
            continue;
        if (heap->present)
            return Fail(problem, "stream " + std::string(name) + " appears twice");
        *heap = {metadata + offset, length, true};
    }
    if (!layout.tableStream.present)
        return Fail(problem, "it has no metadata tables");
    // Every string ends with its terminator, so a heap whose last byte is not one cuts a string off;
    // blobs and strings start with the empty entry.
    const std::uint8_t* strings = layout.data + layout.strings.offset;
    // Presence and size are tested before the first and last bytes are read. With a zero as the
    // last byte, a search for the terminator from any index inside the heap ends inside it.
    if (!layout.strings.present || layout.strings.size == 0 || strings[0] != 0 || strings[layout.strings.size - 1] != 0)
        return Fail(problem, "its string heap is missing or does not end with a terminator");
    // The blob heap may be absent, but one that is present needs at least its first, zero byte.
    if (layout.blob.present && (layout.blob.size == 0 || layout.data[layout.blob.offset] != 0))
        return Fail(problem, "its blob heap does not start with the empty blob");
    return true;
}

// A row number shares the index with its tag, so only 16 - tagBits bits are left for it in two
// bytes. With 5 tag bits the limit is 2048: 2047 rows still give 2 bytes, 2048 rows give 4.
// Without a tag, 65535 rows give 2 and 65536 give 4.
std::uint8_t IndexSize(std::uint32_t rows, unsigned tagBits)
{
    return rows < (1u << (16 - tagBits)) ? 2 : 4;
}

// Needs the row counts of all tables to be in the layout already, since a column may point to a
// table with a higher number than its own.
std::uint8_t ColumnSize(const Column& column, const Layout& layout, std::uint8_t heapSizes)
{
    switch (column.kind)
    {
    case ColumnKind::Fixed: return column.width;
    case ColumnKind::String: return (heapSizes & 0x01) != 0 ? 4 : 2;
    case ColumnKind::Guid: return (heapSizes & 0x02) != 0 ? 4 : 2;
    case ColumnKind::Blob: return (heapSizes & 0x04) != 0 ? 4 : 2;
    case ColumnKind::Index:
    case ColumnKind::List: return IndexSize(layout.tables[column.target].rows, 0);
    case ColumnKind::Coded:
    {
        const CodedIndex& coded = kCodedIndices[column.target];
        std::uint32_t most = 0;
        // The largest table a kind can point to sets the width for the whole column, even if the
        // others are small. Unused tags are skipped because they are not table numbers.
        for (std::size_t i = 0; i < coded.count; ++i)
            if (coded.tables[i] != kUnusedTag)
                most = std::max(most, layout.tables[coded.tables[i]].rows);
        return IndexSize(most, coded.tagBits);
    }
    case ColumnKind::None: break;
    }
    return 0;
}

bool ReadTableShapes(Layout& layout, std::string& problem)
{
    const std::uint8_t* stream = layout.data + layout.tableStream.offset;
    const std::uint32_t streamSize = layout.tableStream.size;
    // The heap size flags at byte 6 and the table mask at byte 8 lie in these 24 bytes, and the
    // row counts follow them.
    if (streamSize < 24)
        return Fail(problem, "its table stream is too short for its header");
    const std::uint8_t heapSizes = stream[6];
    std::uint64_t present;
    std::memcpy(&present, stream + 8, sizeof present);
    // One bit for each table: a bit at kTableCount or above has no schema to measure its rows by.
    if ((present >> kTableCount) != 0)
        return Fail(problem, "its table stream lists tables that do not exist");
    // Kept in 64 bits so that adding up row counts times row sizes cannot wrap before the
    // comparison with the stream size.
    std::uint64_t at = 24;
    for (std::size_t table = 0; table < kTableCount; ++table)
    {
        // Only tables in the mask have a row count in the stream. The others keep 0 rows.
        if ((present & (1ull << table)) == 0)
            continue;
        if (at + 4 > streamSize)
            return Fail(problem, "its table row counts run past the table stream");
        const std::uint32_t rows = Read32(stream + at);
        at += 4;
        // Tokens hold a row in 24 bits.
        if (rows > 0x00FFFFFF)
            return Fail(problem, std::string("its ") + kSchemas[table].name + " table claims too many rows");
        layout.tables[table].rows = rows;
    }
    // A flag the format keeps for four bytes of extra data after the row counts.
    if ((heapSizes & 0x40) != 0)
        at += 4;
    // A second pass, because column widths depend on the row counts the first one gathered. Tables
    // without rows get their shape too and take no space.
    for (std::size_t table = 0; table < kTableCount; ++table)
    {
        TableLayout& shape = layout.tables[table];
        std::uint32_t rowSize = 0;
        std::uint8_t count = 0;
        for (const Column& column : kSchemas[table].columns)
        {
            if (column.kind == ColumnKind::None)
                break;
            // The offset fits a byte: the widest rows, those of Assembly and AssemblyRef, take 28
            // bytes with every index at 4. A TypeRef row with 2-byte indices has offsets 0, 2 and
            // 4 and a size of 6.
            shape.columnOffset[count] = static_cast<std::uint8_t>(rowSize);
            shape.columnSize[count] = ColumnSize(column, layout, heapSizes);
            rowSize += shape.columnSize[count];
            ++count;
        }
        shape.columnCount = count;
        shape.rowSize = rowSize;
        // Tables lie one after another in number order, so a wrong width in one schema would shift
        // every later table. The offset counts from the start of the file data, not of the stream.
        shape.offset = layout.tableStream.offset + at;
        at += std::uint64_t(rowSize) * shape.rows;
        if (at > streamSize)
            return Fail(problem, std::string("its ") + kSchemas[table].name + " table (" + std::to_string(shape.rows) +
                                     " rows) runs past the table stream");
    }
    return true;
}
} // namespace

const CodedIndex& CodedIndexOf(CodedKind kind)
{
    return kCodedIndices[kind];
}

// Returns the table's static column array and counts the entries before the first
// ColumnKind::None. Unlike TableName it does not check the number, so table must be below
// kTableCount.
const Column* ColumnsOf(TableId table, std::size_t& count)
{
    count = 0;
    while (count < kMaxColumns && kSchemas[table].columns[count].kind != ColumnKind::None)
        ++count;
    return kSchemas[table].columns;
}

const char* TableName(TableId table)
{
    return table < kTableCount ? kSchemas[table].name : "unknown";
}

// Succeeds only if one section's file data holds the whole range; offset is left alone otherwise.
// With a section at 0x2000, raw size 0x400 and raw offset 0x200, RVA 0x2050 gives 0x250, but 16
// bytes from 0x23F8 fail because 8 remain. The 64-bit length lets callers add a header size to a
// 32-bit length without wrapping.
bool Layout::MapRva(std::uint64_t rva, std::uint64_t length, std::size_t& offset) const
{
    for (std::size_t i = 0; i < sectionCount; ++i)
    {
        const SectionRange& section = sections[i];
        if (rva < section.virtualAddress)
            continue;
        const std::uint64_t into = rva - section.virtualAddress;
        // An address at the very end of the data does not map, even with length 0.
        if (into < section.rawSize && length <= section.rawSize - into)
        {
            offset = static_cast<std::size_t>(section.rawOffset + into);
            return true;
        }
    }
    return false;
}

bool ReadLayout(const std::uint8_t* data, std::size_t size, Layout& layout, std::string& problem)
{
    // Clears what an earlier file left: old row counts would change the column widths, and old
    // present flags would make streams look repeated.
    layout = Layout();
    // The layout points into the caller's bytes, so they must outlive it.
    layout.data = data;
    layout.size = size;
    std::uint32_t cliRva = 0;
    std::uint32_t cliSize = 0;
    std::size_t metadata = 0;
    std::uint32_t metadataSize = 0;
    // The order matters: the CLI header is found through the sections, the streams through the
    // metadata range, and the tables through the table stream. The first failure stops the chain,
    // sets problem and leaves the layout partly filled.
    return ReadPEHeaders(data, size, layout, cliRva, cliSize, problem) &&
           ReadCliHeader(layout, cliRva, cliSize, metadata, metadataSize, problem) &&
           ReadStreamHeaders(layout, metadata, metadataSize, problem) && ReadTableShapes(layout, problem);
}

// Reads the header of the method body at rva and checks that its code lies in the file. The
// problem texts have no subject, so they read on from a name put before them.
bool ReadMethodBody(const Layout& layout, std::uint32_t rva, MethodBody& body, std::string& problem)
{
    body = MethodBody();
    std::size_t at = 0;
    // One byte is enough to tell the two header forms apart; each form then maps its full length.
    if (!layout.MapRva(rva, 1, at))
        return Fail(problem, "lies outside the file");
    const std::uint8_t first = layout.data[at];
    body.headerOffset = at;
    // The short form is a single byte with the code size in its upper six bits, so at most 63. The
    // byte 0x2A has 2 in its low bits and gives 10 bytes of code.
    if ((first & 3) == 2)
    {
        body.codeSize = first >> 2;
        body.codeOffset = at + 1;
        if (!layout.MapRva(rva, 1ull + body.codeSize, at))
            return Fail(problem, "has code that runs past its section");
        return true;
    }
    if ((first & 3) != 3)
        return Fail(problem, "has an unknown header format");
    if (!layout.MapRva(rva, 12, at))
        return Fail(problem, "has a header that runs past its section");
    const std::uint16_t flagsAndSize = Read16(layout.data + at);
    // The top four bits give the header's size in 4-byte units, and 3 units are the 12 bytes
    // mapped above. 0x3013 passes and has the 0x08 flag clear.
    if ((flagsAndSize >> 12) != 3)
        return Fail(problem, "has a header of an unknown size");
    body.fat = true;
    body.moreSections = (flagsAndSize & 0x08) != 0;
    body.codeSize = Read32(layout.data + at + 4);
    body.localSignatureToken = Read32(layout.data + at + 8);
    body.codeOffset = at + 12;
    // The sum is made in 64 bits: in 32 bits a code size of 0xFFFFFFF8 plus 12 would wrap to 4 and
    // pass.
    if (!layout.MapRva(rva, 12ull + body.codeSize, at))
        return Fail(problem, "has code that runs past its section");
    return true;
}
} // namespace ManagedAssembly
