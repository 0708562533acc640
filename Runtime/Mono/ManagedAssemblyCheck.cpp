// The whole-file check of a managed assembly: every table row's heap offsets and row indices,
// every blob's length, every method body and every IL instruction.
#include "Runtime/Mono/ManagedAssemblyCheck.h"

#include "Runtime/Mono/ManagedAssemblyTables.h"
#include "Runtime/Mono/ManagedILCode.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace ManagedAssembly
{
namespace
{
// The longest result is "0x", sixteen digits and the terminator, 19 characters, so the buffer
// holds every 64-bit value.
std::string Hex(std::uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    return text;
}

// The phrase starts without a subject because CheckManagedAssembly's messages continue a sentence
// about the assembly; "its" refers to that assembly.
std::string RowName(TableId table, std::uint32_t row)
{
    return "row " + std::to_string(row) + " of its " + TableName(table) + " table";
}

// Checks the table rows of a layout that ReadLayout has accepted, and stops at the first failure,
// leaving its description in the caller's string. It keeps references to both the layout and the
// string, so they must outlive it.
class RowCheck
{
public:
    RowCheck(const Layout& layout, std::string& problem) : m_Layout(layout), m_Problem(problem) {}

    bool Run()
    {
        // Exactly one Module row is required, while the Assembly table may be empty: a module
        // without a manifest has no such row.
        if (m_Layout.tables[kModule].rows != 1)
            return Fail("its Module table does not hold exactly one row");
        if (m_Layout.tables[kAssembly].rows > 1)
            return Fail("its Assembly table holds more than one row");
        // All tables go first: the cross-table passes below use cell values as row numbers without
        // testing them again, and OwnedBy would write outside its vector if an index were out of
        // range.
        for (std::size_t table = 0; table < kTableCount; ++table)
            if (!CheckTable(static_cast<TableId>(table)))
                return false;
        return CheckEntryPoint() && CheckResources() && CheckFieldData() && CheckOwnedRows();
    }

private:
    // Answers false so that a check can record its message and leave in one return statement.
    bool Fail(std::string text)
    {
        m_Problem = std::move(text);
        return false;
    }

    std::uint32_t Rows(std::uint8_t table) const { return m_Layout.tables[table].rows; }

    // Runs of fields, methods and so on go through the pointer table when the file has one.
    std::uint8_t ListTarget(std::uint8_t table) const
    {
        // An empty pointer table counts as absent, and the list then indexes the real table
        // directly. Tables without a pointer form map to themselves.
        std::uint8_t pointer = table;
        switch (table)
        {
        case kField: pointer = kFieldPtr; break;
        case kMethodDef: pointer = kMethodPtr; break;
        case kParam: pointer = kParamPtr; break;
        case kEvent: pointer = kEventPtr; break;
        case kProperty: pointer = kPropertyPtr; break;
        default: break;
        }
        return Rows(pointer) != 0 ? pointer : table;
    }

    bool CheckTable(TableId table)
    {
        std::size_t count = 0;
        const Column* columns = ColumnsOf(table, count);
        // One running value for each column, starting at 0, so that every list column is compared
        // with the same column of the row before.
        std::uint32_t previousList[kMaxColumns] = {};
        for (std::uint32_t row = 1; row <= Rows(table); ++row)
        {
            for (std::size_t column = 0; column < count; ++column)
            {
                const std::uint32_t value = m_Layout.Cell(table, row, column);
                if (!CheckCell(columns[column], value, previousList[column]))
                {
                    // CheckCell describes only the fault, so the row is put in front here, giving
                    // for example "row 3 of its Field table names GUID 7 past the GUID heap".
                    m_Problem = RowName(table, row) + " " + m_Problem;
                    return false;
                }
            }
        }
        return true;
    }

    bool CheckCell(const Column& column, std::uint32_t value, std::uint32_t& previousList)
    {
        switch (column.kind)
        {
        case ColumnKind::String:
            // Offsets count from 0, so one equal to the heap's size is already outside, and an
            // empty heap accepts no offset, not even 0.
            if (value >= m_Layout.strings.size)
                return Fail("names string " + Hex(value) + " past the string heap's " + Hex(m_Layout.strings.size) +
                            " bytes");
            return true;
        case ColumnKind::Guid:
            // GUIDs are numbered from 1 and take 16 bytes each, with 0 meaning none: number 2
            // needs a heap of at least 32 bytes. The product is 64-bit so that a huge number can't
            // wrap to a small one.
            if (value != 0 && std::uint64_t(value) * 16 > m_Layout.guid.size)
                return Fail("names GUID " + std::to_string(value) + " past the GUID heap");
            return true;
        case ColumnKind::Blob:
        {
            std::size_t offset = 0;
            std::uint32_t length = 0;
            return BlobAt(m_Layout, value, offset, length, m_Problem);
        }
        case ColumnKind::Index:
            // Rows count from 1, so 0 is refused here; a simple index has no null form in this
            // check.
            if (value == 0 || value > Rows(column.target))
                return Fail("names row " + std::to_string(value) + " of the " +
                            TableName(static_cast<TableId>(column.target)) + " table, which has " +
                            std::to_string(Rows(column.target)));
            return true;
        case ColumnKind::List:
        {
            const std::uint8_t target = ListTarget(column.target);
            // A run ends where the next row's run starts, so starts may repeat (an empty run) but
            // never fall. One past the last row is allowed: with 5 rows, starts of 1, 4 and 6 give
            // runs of 3, 2 and 0 rows. The 64-bit sum keeps the limit from wrapping.
            if (value == 0 || value > Rows(target) + 1ull || value < previousList)
                return Fail("starts its run at row " + std::to_string(value) + " of the " +
                            TableName(static_cast<TableId>(target)) + " table, which has " +
                            std::to_string(Rows(target)) + (value < previousList ? ", before the previous run" : ""));
            previousList = value;
            return true;
        }
        case ColumnKind::Coded: return CheckCoded(static_cast<CodedKind>(column.target), value, column.nullable);
        case ColumnKind::Fixed:
        case ColumnKind::None: break;
        }
        return true;
    }

    // The low bits choose the table and the rest is the row: with 2 tag bits, 0x0E is tag 2, row
    // 3. Only the whole value 0 counts as null, so a nonzero tag with row 0 still fails.
    bool CheckCoded(CodedKind kind, std::uint32_t value, bool nullable)
    {
        const CodedIndex& coded = CodedIndexOf(kind);
        const std::uint32_t tag = value & ((1u << coded.tagBits) - 1);
        const std::uint32_t row = value >> coded.tagBits;
        if (value == 0 && nullable)
            return true;
        // The tag is compared with the count before it indexes the kinds' table, and an unused tag
        // must be refused before it is passed to Rows as a table number.
        if (tag >= coded.count || coded.tables[tag] == kUnusedTag)
            return Fail("holds a reference " + Hex(value) + " of an unknown kind");
        if (row == 0 || row > Rows(coded.tables[tag]))
            return Fail("names row " + std::to_string(row) + " of the " +
                        TableName(static_cast<TableId>(coded.tables[tag])) + " table, which has " +
                        std::to_string(Rows(coded.tables[tag])));
        return true;
    }

    bool CheckEntryPoint()
    {
        constexpr std::uint32_t kNativeEntryPoint = 0x10;
        const std::uint32_t token = m_Layout.entryPointToken;
        // With the native flag set the field holds an address rather than a token, so there is no
        // row to check; 0 means no entry point.
        if ((m_Layout.cliFlags & kNativeEntryPoint) != 0 || token == 0)
            return true;
        const std::uint32_t table = token >> 24;
        const std::uint32_t row = token & 0x00FFFFFF;
        // A token has the table in its top byte: 0x06000002 is row 2 of MethodDef. The table is
        // tested first because the byte can be as high as 255, beyond the tables array that Rows
        // reads.
        if ((table != kMethodDef && table != kFile) || row == 0 || row > Rows(table))
            return Fail("its entry point " + Hex(token) + " names no method or file");
        return true;
    }

    // A resource stored in this file is a length and its bytes, at an offset into the resources.
    bool CheckResources()
    {
        std::size_t base = 0;
        const std::uint32_t size = m_Layout.resourcesSize;
        for (std::uint32_t row = 1; row <= Rows(kManifestResource); ++row)
        {
            // A nonzero implementation column says that the resource lives in another file or
            // assembly, so its offset is not into this file's resources.
            if (m_Layout.Cell(kManifestResource, row, 3) != 0)
                continue;
            const std::uint32_t offset = m_Layout.Cell(kManifestResource, row, 0);
            // The size test comes first so that size - 4 can't wrap. Mapping the whole block, not
            // just this entry, makes base plus any offset inside it readable.
            if (size < 4 || offset > size - 4 || !m_Layout.MapRva(m_Layout.resourcesRva, size, base))
                return Fail(RowName(kManifestResource, row) + " places its data outside the resources");
            std::uint32_t length = 0;
            std::memcpy(&length, m_Layout.data + base + offset, sizeof length);
            // Subtracting avoids an overflowing sum: in 100 bytes of resources, an entry at offset
            // 90 may hold at most 6 bytes after its length.
            if (length > size - 4 - offset)
                return Fail(RowName(kManifestResource, row) + " has data that runs past the resources");
        }
        return true;
    }

    bool CheckFieldData()
    {
        std::size_t ignored = 0;
        // A row gives only where the data starts, not how long it is, so a single byte is mapped:
        // this proves the start, not the extent.
        for (std::uint32_t row = 1; row <= Rows(kFieldRVA); ++row)
            if (!m_Layout.MapRva(m_Layout.Cell(kFieldRVA, row, 0), 1, ignored))
                return Fail(RowName(kFieldRVA, row) + " places its field's data outside the file");
        return true;
    }

    // Rows of `owners` that a row of `table` points at in `column`, through coded index `tag`
    // (kUnusedTag: a simple index).
    std::vector<bool> OwnedBy(TableId table, std::size_t column, TableId owners, std::uint32_t tag, unsigned tagBits) const
    {
        // Slot 0 is there so that row numbers, which count from 1, index the vector directly.
        std::vector<bool> owned(Rows(owners) + 1ull, false);
        for (std::uint32_t row = 1; row <= Rows(table); ++row)
        {
            const std::uint32_t value = m_Layout.Cell(table, row, column);
            // The tag must match before the row is used, since the same column also points into
            // other tables: with 2 tag bits, 0x0D is row 3 of the table with tag 1 and says
            // nothing about row 3 of the others.
            if (tag != kUnusedTag && (value & ((1u << tagBits) - 1)) != tag)
                continue;
            // Every index is in range by now.
            owned[tag == kUnusedTag ? value : value >> tagBits] = true;
        }
        return owned;
    }

    // A flag that says a row owns a row elsewhere (data at an RVA, a default value, a marshalling
    // description) sends the runtime to look for it; the row has to be there.
    bool CheckOwnedRows()
    {
        struct Claim
        {
            TableId table;
            std::uint32_t flag;
            const std::vector<bool>* owned;
            const char* what;
        };
        // The last two arguments are the owner's tag and the tag width of the coded column.
        // Constant rows tell fields, parameters and properties apart with 2 bits, FieldMarshal
        // rows fields and parameters with 1; FieldRVA names its field by a simple index.
        const std::vector<bool> fieldData = OwnedBy(kFieldRVA, 1, kField, kUnusedTag, 0);
        const std::vector<bool> fieldDefaults = OwnedBy(kConstant, 2, kField, 0, 2);
        const std::vector<bool> paramDefaults = OwnedBy(kConstant, 2, kParam, 1, 2);
        const std::vector<bool> propertyDefaults = OwnedBy(kConstant, 2, kProperty, 2, 2);
        const std::vector<bool> fieldMarshal = OwnedBy(kFieldMarshal, 0, kField, 0, 1);
        const std::vector<bool> paramMarshal = OwnedBy(kFieldMarshal, 0, kParam, 1, 1);
        const Claim claims[] = {
            {kField, 0x0100, &fieldData, "data at an RVA"},
            {kField, 0x8000, &fieldDefaults, "a default value"},
            {kField, 0x1000, &fieldMarshal, "a marshalling description"},
            {kParam, 0x1000, &paramDefaults, "a default value"},
            {kParam, 0x2000, &paramMarshal, "a marshalling description"},
            {kProperty, 0x1000, &propertyDefaults, "a default value"},
        };
        // Column 0 holds the flags in all three claiming tables. The test goes one way: a row that
        // is owned without setting its flag passes.
        for (const Claim& claim : claims)
            for (std::uint32_t row = 1; row <= Rows(claim.table); ++row)
                if ((m_Layout.Cell(claim.table, row, 0) & claim.flag) != 0 && !(*claim.owned)[row])
                    return Fail(RowName(claim.table, row) + " claims " + claim.what + " that no row gives");
        return true;
    }

    const Layout& m_Layout;
    std::string& m_Problem;
};
} // namespace

// Decodes a length of 1, 2 or 4 bytes, high byte first, whose top bits give the size: 0x05 is 5,
// and 0x81 0x02 is 258. It answers false, leaving both results untouched, when the bytes run out
// or the first byte is 0xE0 or more.
bool ReadCompressed(const std::uint8_t* at, std::size_t available, std::uint32_t& value, std::size_t& used)
{
    if (available == 0)
        return false;
    const std::uint8_t first = at[0];
    if ((first & 0x80) == 0)
    {
        value = first;
        used = 1;
        return true;
    }
    if ((first & 0xC0) == 0x80)
    {
        if (available < 2)
            return false;
        value = (std::uint32_t(first & 0x3F) << 8) | at[1];
        used = 2;
        return true;
    }
    if ((first & 0xE0) == 0xC0)
    {
        if (available < 4)
            return false;
        value = (std::uint32_t(first & 0x1F) << 24) | (std::uint32_t(at[1]) << 16) | (std::uint32_t(at[2]) << 8) | at[3];
        used = 4;
        return true;
    }
    return false;
}

// On success, offset is the file position of the blob's content, past its length prefix. On
// failure, length may already have been overwritten, so callers must not use it.
bool BlobAt(const Layout& layout, std::uint32_t index, std::size_t& offset, std::uint32_t& length, std::string& problem)
{
    const std::uint32_t size = layout.blob.present ? layout.blob.size : 0;
    std::size_t used = 0;
    // Each test protects the next: index below size keeps size - index positive, and a successful
    // read uses no more than that, so the last subtraction can't wrap. At index 10 of a 20-byte
    // heap, a one-byte prefix leaves room for 9 bytes. A missing heap has size 0 and refuses every
    // index.
    if (index >= size || !ReadCompressed(layout.data + layout.blob.offset + index, size - index, length, used) ||
        length > size - index - used)
    {
        problem = "names blob " + Hex(index) + ", which does not fit in the blob heap's " + Hex(size) + " bytes";
        return false;
    }
    offset = layout.blob.offset + index + used;
    return true;
}
} // namespace ManagedAssembly

bool CheckManagedAssembly(const std::uint8_t* data, std::size_t size, std::string& problem)
{
    using namespace ManagedAssembly;
    // The layout points into the caller's bytes, which must stay alive and unchanged throughout.
    // It has to be read first, as Cell does no bounds checks of its own; the signature and body
    // checks run only once every row has passed.
    Layout layout;
    if (!ReadLayout(data, size, layout, problem))
        return false;
    RowCheck rows(layout, problem);
    return rows.Run() && CheckSignatures(layout, problem) && CheckMethodBodies(layout, problem);
}
