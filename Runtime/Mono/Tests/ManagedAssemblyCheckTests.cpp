// The assembly check over the assemblies the build compiles, and over copies of the engine assembly
// damaged in one place each, where the runtime would trust a bad index, length or instruction.
#include "Runtime/Mono/ManagedAssemblyCheck.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

using namespace ManagedAssembly;

namespace
{
namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

// A file that cannot be opened gives an empty vector and no error, so tests that need a given
// assembly assert that it is not empty.
Bytes ReadAssembly(const std::string& name)
{
    std::ifstream file(fs::path(MORVO_TEST_MANAGED_DIR) / name, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

bool Check(const Bytes& bytes, std::string& problem)
{
    return CheckManagedAssembly(bytes.data(), bytes.size(), problem);
}

// Writes the low bytes of value in little-endian order, as PE files store them: 0x00FFFFF0 with
// width 4 becomes F0 FF FF 00. An edit outside the buffer is reported as a failure and writes
// nothing.
void Put(Bytes& bytes, std::size_t offset, std::uint32_t value, std::size_t width)
{
    ASSERT_LE(offset + width, bytes.size());
    for (std::size_t i = 0; i < width; ++i)
        bytes[offset + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Copies with memcpy because the offset need not be aligned. The caller must make sure that four
// bytes remain, and the host must be little-endian like the file.
std::uint32_t Get32(const Bytes& bytes, std::size_t offset)
{
    std::uint32_t value = 0;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// A copy of the engine assembly and where its parts lie, for edits that damage one thing each.
struct Damage
{
    Bytes bytes;
    // Read from this object's own copy before the damage is done, so it keeps describing where the
    // parts lay in the sound file.
    Layout layout;

    // The copy must be readable before it is damaged, or a later refusal would prove nothing.
    // EXPECT is used because gtest's fatal assertions cannot stand in a constructor.
    explicit Damage(const Bytes& original) : bytes(original)
    {
        std::string problem;
        EXPECT_TRUE(ReadLayout(bytes.data(), bytes.size(), layout, problem)) << problem;
    }

    // Rows count from 1, as in metadata tokens, and columns from 0. The width comes from the
    // layout, since index columns take 2 or 4 bytes depending on the size of what they index.
    void SetCell(TableId table, std::uint32_t row, std::size_t column, std::uint32_t value)
    {
        Put(bytes, layout.CellOffset(table, row, column), value, layout.tables[table].columnSize[column]);
    }

    // The table stream has a bit mask of present tables at byte 8 and, from byte 24, one four-byte
    // row count per present table. Counting the mask bits below this table gives its place: for
    // table 6 with tables 0, 1, 2 and 4 present, the count lies at 24 + 4 * 4 = 40. The table
    // itself must be present.
    std::size_t RowCountOffset(TableId table) const
    {
        std::uint64_t present = 0;
        std::memcpy(&present, bytes.data() + layout.tableStream.offset + 8, sizeof present);
        const std::uint64_t below = present & ((1ull << table) - 1);
        return layout.tableStream.offset + 24 + 4 * std::popcount(below);
    }

    // The first method whose body passes `wanted`.
    MethodBody FindBody(const std::function<bool(const MethodBody&)>& wanted) const
    {
        std::string problem;
        for (std::uint32_t row = 1; row <= layout.tables[kMethodDef].rows; ++row)
        {
            MethodBody body;
            // Column 0 is the RVA of the body. It is 0 for methods without one, such as abstract
            // methods, and those are skipped.
            const std::uint32_t rva = layout.Cell(kMethodDef, row, 0);
            if (rva != 0 && ReadMethodBody(layout, rva, body, problem) && wanted(body))
                return body;
        }
        // Marks the test as failed, so a case whose kind of body is absent from the engine
        // assembly cannot pass unnoticed.
        ADD_FAILURE() << "no method body of the kind the case needs";
        return MethodBody();
    }

    // Replaces a method's code with `code`, padded with nops and ended with ret.
    void WriteCode(const std::vector<std::uint8_t>& code)
    {
        // The two spare bytes leave room for at least one nop and the closing ret, so the code
        // under test is the sole damage. The header keeps its code size.
        const MethodBody body = FindBody([&](const MethodBody& b) { return b.codeSize >= code.size() + 2; });
        std::fill(bytes.begin() + body.codeOffset, bytes.begin() + body.codeOffset + body.codeSize, 0x00);
        std::copy(code.begin(), code.end(), bytes.begin() + body.codeOffset);
        // 0x2A is ret. For the two bytes 00 24 in a ten-byte body the result is 00 24, seven nops
        // and 2A.
        bytes[body.codeOffset + body.codeSize - 1] = 0x2A;
    }
};

// Builds an instruction of one opcode byte and a little-endian token: 0x28 with 0x06000001 gives
// 28 01 00 00 06. The token's top byte names the table, the other three the row.
std::vector<std::uint8_t> WithToken(std::uint8_t opcode, std::uint32_t token)
{
    return {opcode, static_cast<std::uint8_t>(token), static_cast<std::uint8_t>(token >> 8),
            static_cast<std::uint8_t>(token >> 16), static_cast<std::uint8_t>(token >> 24)};
}
} // namespace

TEST(ManagedAssemblyCheck, AcceptsEveryAssemblyTheBuildCompiles)
{
    int checked = 0;
    for (const fs::directory_entry& entry : fs::directory_iterator(MORVO_TEST_MANAGED_DIR))
    {
        if (entry.path().extension() != ".dll")
            continue;
        const Bytes bytes = ReadAssembly(entry.path().filename().string());
        std::string problem;
        EXPECT_TRUE(Check(bytes, problem)) << entry.path() << ": " << problem;
        ++checked;
    }
    // Guards against an empty or wrong directory, where the loop would check nothing and the test
    // would pass.
    EXPECT_GE(checked, 8);
}

// Each case damages a fresh copy in one place and names a part of the message it must cause. A
// refusal for another reason fails the case, so the checks are told apart.
TEST(ManagedAssemblyCheck, RefusesEachDamageWithWhatIsWrong)
{
    const Bytes engine = ReadAssembly("MorvoEngine.dll");
    ASSERT_FALSE(engine.empty());
    struct Case
    {
        const char* name;
        std::function<void(Damage&)> damage;
        // A fragment, not the whole message, because row numbers, offsets and sizes change
        // whenever the engine assembly is rebuilt.
        const char* problem;
    };
    // In the case that branches into an instruction, a five-byte constant load fills IL_0000 to
    // IL_0004, a pop follows at 5 and a short branch at 6. Branch distances count from the next
    // instruction, so 8 - 7 = 1 lands inside the load. Many other cases use "rows + 1" or a heap's
    // size, the first index that is out of range.
    const Case cases[] = {
        {"a type name past the string heap",
         [](Damage& d) { d.SetCell(kTypeDef, 2, 1, d.layout.strings.size); }, "row 2 of its TypeDef table names string"},
        {"a field signature past the blob heap",
         [](Damage& d) { d.SetCell(kField, 1, 2, d.layout.blob.size + 3); }, "row 1 of its Field table names blob"},
        {"a blob whose length runs past the heap",
         [](Damage& d) {
             // The four-byte length form, claiming half a gigabyte.
             const std::size_t blob = d.layout.blob.offset + d.layout.Cell(kMethodDef, 1, 4);
             // Written little-endian, 0xDF comes first: its top bits 110 mark the four-byte form,
             // and the 29 bits left are all ones, a length of 536,870,911.
             Put(d.bytes, blob, 0xFFFFFFDFu, 4);
         },
         "does not fit in the blob heap"},
        {"a module GUID past the GUID heap",
         [](Damage& d) { d.SetCell(kModule, 1, 2, d.layout.guid.size / 16 + 1); }, "names GUID"},
        {"a row count larger than the table stream holds",
         [](Damage& d) { Put(d.bytes, d.RowCountOffset(kMethodDef), 0x00FFFFF0, 4); }, "runs past the table stream"},
        {"a method's parameter run starting past the Param table",
         [](Damage& d) { d.SetCell(kMethodDef, 3, 5, d.layout.tables[kParam].rows + 2); },
         "row 3 of its MethodDef table starts its run at row"},
        {"a base type reference of an unknown kind",
         [](Damage& d) { d.SetCell(kTypeDef, 2, 3, (1u << 2) | 3u); }, "of an unknown kind"},
        {"a member reference to a missing type",
         [](Damage& d) { d.SetCell(kMemberRef, 1, 0, ((d.layout.tables[kTypeRef].rows + 1) << 3) | 1u); },
         "row 1 of its MemberRef table names row"},
        {"a field signature that is not one",
         [](Damage& d) {
             // The blob starts with its length, which takes one byte for short signatures, so the
             // signature itself begins at offset + 1.
             std::size_t offset = d.layout.blob.offset + d.layout.Cell(kField, 1, 2);
             // 0x06 is the lead byte of a field signature. Finding it here also confirms that the
             // length took a single byte.
             ASSERT_EQ(d.bytes[offset + 1], 0x06);
             d.bytes[offset + 1] = 0x07;
         },
         "row 1 of its Field table has a signature that is damaged"},
        {"a field that claims data at an RVA no row gives",
         [](Damage& d) {
             // Looks for a field without the flag 0x0100, which says that the field has data at an
             // RVA. Setting it on such a field makes a claim that no FieldRVA row backs.
             std::uint32_t row = 1;
             while (row < d.layout.tables[kField].rows && (d.layout.Cell(kField, row, 0) & 0x0100) != 0)
                 ++row;
             d.SetCell(kField, row, 0, d.layout.Cell(kField, row, 0) | 0x0100);
         },
         "claims data at an RVA that no row gives"},
        {"a parameter that claims a default value no row gives",
         [](Damage& d) {
             // The same idea for parameters: 0x1000 says that a default value exists, so the loop
             // seeks a parameter that does not have the flag yet.
             std::uint32_t row = 1;
             while (row < d.layout.tables[kParam].rows && (d.layout.Cell(kParam, row, 0) & 0x1000) != 0)
                 ++row;
             d.SetCell(kParam, row, 0, d.layout.Cell(kParam, row, 0) | 0x1000);
         },
         "claims a default value that no row gives"},
        {"a method's code running past its section",
         [](Damage& d) {
             const MethodBody body = d.FindBody([](const MethodBody& b) { return b.fat; });
             // A fat header keeps the code size at byte 4; the one-byte tiny header has no such
             // field, hence the search for a fat body.
             Put(d.bytes, body.headerOffset + 4, 0x10000000, 4);
         },
         "has code that runs past its section"},
        {"a file cut off inside the method bodies",
         [](Damage& d) {
             const MethodBody body = d.FindBody([](const MethodBody& b) { return b.fat; });
             // Leaves one byte of the code, so the headers stay intact and still promise more data
             // than the file holds.
             d.bytes.resize(body.codeOffset + 1);
         },
         "runs past the end of the file"},
        {"locals that do not exist",
         [](Damage& d) {
             const MethodBody body = d.FindBody([](const MethodBody& b) { return b.localSignatureToken != 0; });
             // Byte 8 of a fat header is the token of the locals' signature. Its table is 0x11,
             // and the row is one past the last.
             Put(d.bytes, body.headerOffset + 8, 0x11000000u | (d.layout.tables[kStandAloneSig].rows + 1), 4);
         },
         "names locals"},
        {"a branch into the middle of an instruction",
         [](Damage& d) { d.WriteCode({0x20, 1, 2, 3, 4, 0x26, 0x2B, static_cast<std::uint8_t>(-7)}); },
         "to IL_0001, which is not the start of an instruction"},
        {"a branch past the end of the code",
         [](Damage& d) { d.WriteCode({0x38, 0x00, 0x00, 0x01, 0x00}); }, "which is not the start of an instruction"},
        {"an unknown instruction", [](Damage& d) { d.WriteCode({0x00, 0x24}); }, "unknown instruction at IL_0001"},
        {"an instruction cut off by the end of the code",
         [](Damage& d) {
             // WriteCode does not serve here, because it would put a ret in the last byte.
             const MethodBody body = d.FindBody([](const MethodBody& b) { return b.codeSize >= 2; });
             std::fill(d.bytes.begin() + body.codeOffset, d.bytes.begin() + body.codeOffset + body.codeSize, 0x00);
             // 0x28 is call and needs a four-byte token, but this is the last byte of the code, so
             // nothing follows it.
             d.bytes[body.codeOffset + body.codeSize - 1] = 0x28;
         },
         "cut off by the end of its code"},
        {"a call to a method that does not exist",
         [](Damage& d) { d.WriteCode(WithToken(0x28, 0x06000000u | (d.layout.tables[kMethodDef].rows + 1))); },
         "whose token 0x06"},
        {"a field token used as a type",
         [](Damage& d) { d.WriteCode(WithToken(0x8C, 0x04000001u)); }, "whose token 0x04000001 names nothing"},
        {"a string past the user-string heap",
         [](Damage& d) { d.WriteCode(WithToken(0x72, 0x70000000u | d.layout.userStrings.size)); }, "whose token 0x70"},
        {"a local the method does not have", [](Damage& d) { d.WriteCode({0x11, 0xF0}); }, "uses local 240"},
        {"a switch whose targets run past the code",
         [](Damage& d) { d.WriteCode({0x45, 0xFF, 0xFF, 0xFF, 0x0F}); }, "switch at IL_0000"},
        {"an exception handler past the code",
         [](Damage& d) {
             const MethodBody body = d.FindBody([](const MethodBody& b) { return b.moreSections; });
             // Extra sections begin at the next multiple of four after the code: if the code ends
             // at 1021, (1021 + 3) & ~3 gives 1024.
             const std::size_t section = (body.codeOffset + body.codeSize + 3) & ~std::size_t(3);
             const bool fat = (d.bytes[section] & 0x40) != 0;
             // Both edits hit the handler offset of the first clause, behind the section's
             // four-byte header. In a fat clause it is four bytes wide at byte 12, in a small one
             // two bytes wide at byte 5.
             if (fat)
                 Put(d.bytes, section + 4 + 12, 0x7FFFFFFF, 4);
             else
                 Put(d.bytes, section + 4 + 5, 0xFFFF, 2);
         },
         "exception clause whose ranges are not on its instructions"},
        {"an entry point token naming no method",
         [](Damage& d) {
             // The CLI header holds the token at 20; it is found through the file's own directory.
             const std::size_t pe = Get32(d.bytes, 0x3C);
             // The optional header starts 24 bytes after the PE signature's offset. Its magic
             // 0x020B, stored as 0B 02, marks the 64-bit form, whose data directories begin at 112
             // instead of 96.
             const bool wide = d.bytes[pe + 24] == 0x0B && d.bytes[pe + 25] == 0x02;
             // Directory entries take 8 bytes each, and entry 14 is the CLI header. In the 32-bit
             // form its RVA is thus at pe + 24 + 96 + 112.
             const std::uint32_t cliRva = Get32(d.bytes, pe + 24 + (wide ? 112 : 96) + 14 * 8);
             std::size_t cli = 0;
             // The directory gives an address in the loaded image, so it is mapped to a file
             // offset first; 72 is the size of the CLI header, which must fit whole.
             ASSERT_TRUE(d.layout.MapRva(cliRva, 72, cli));
             Put(d.bytes, cli + 20, 0x06000000u | (d.layout.tables[kMethodDef].rows + 1), 4);
         },
         "its entry point"},
    };
    for (const Case& test : cases)
    {
        SCOPED_TRACE(test.name);
        // Built anew for each case, so one case's damage cannot cause the refusal of the next.
        Damage damage(engine);
        test.damage(damage);
        std::string problem;
        EXPECT_FALSE(Check(damage.bytes, problem));
        EXPECT_NE(problem.find(test.problem), std::string::npos) << problem;
    }
}

// Every shorter copy of an assembly is refused, and no flipped byte leads the check outside the
// buffer (the sanitizer build reads the copies from allocations of exactly their size).
TEST(ManagedAssemblyCheck, TruncatedCopiesAreRefusedAndFlippedBytesAreReadInBounds)
{
    const Bytes original = ReadAssembly("GameScripts.dll");
    ASSERT_FALSE(original.empty());
    // Stops one short of the full size, because the whole file is valid. Length 0 is included, so
    // the check must also cope with an empty buffer.
    for (std::size_t length = 0; length < original.size(); ++length)
    {
        // The copy is built at exactly the cut length, so a read past the end leaves the
        // allocation, where a sanitizer can see it.
        const Bytes cut(original.begin(), original.begin() + length);
        std::string problem;
        EXPECT_FALSE(Check(cut, problem)) << "cut to " << length << " bytes";
    }
    int refused = 0;
    for (std::size_t offset = 0; offset < original.size(); ++offset)
    {
        Bytes flipped = original;
        flipped[offset] ^= 0xFF;
        std::string problem;
        // The verdict on a single flip is not asserted, since some bytes carry no meaning for the
        // check. What matters is that each call returns.
        refused += Check(flipped, problem) ? 0 : 1;
    }
    // Most of the file is headers, tables and code; padding and unused fields may change freely.
    EXPECT_GT(refused, 0);
}
