/*
 * Converts two structures, packages and linked data, to little-endian bytes and back. Both writers
 * append to a ProcByteWriter in a fixed field order, and the matching readers take the same fields
 * in that order through a ProcByteReader, whose offset moves forward as it reads. The readers stop
 * at the first failed check, so their output is usable only when they return true. Counts are
 * tested against the remaining bytes before a vector is resized, which keeps a huge count from
 * causing a huge allocation. A field added to a writer must be added at the same place in its
 * reader and to the minimum element size.
 */
#include "Runtime/Procedural/Engine/ProcPackage.h"

#include "Runtime/Procedural/Engine/ProcEngine.h"

#include <cstring>
#include <set>

namespace
{
constexpr char kPackageMagic[4] = {'M', 'V', 'P', 'K'};
// Smallest stored input: UID, type, name length, four values; output: UID, usage, four bytes.
constexpr std::size_t kMinimumInputSize = 4 + 4 + 4 + 16;
constexpr std::size_t kMinimumOutputSize = 4 + 4 + 4;
// An empty name's length, the input count and the output count. It is only a lower bound for
// ReadCount: a graph that passes also has at least one output, so it takes 24 bytes or more.
constexpr std::size_t kMinimumGraphSize = 4 + 4 + 4;
} // namespace

// Copies the representation rather than converting the number: 1.0f gives 0x3F800000, not 1.
// memcpy avoids the aliasing rules that a pointer cast would break.
std::uint32_t ProcFloatBits(float value)
{
    std::uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

float ProcBitsFloat(std::uint32_t bits)
{
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// The byte is widened to 32 bits so that callers can range-check it like any other field. At the
// end of the data neither the value nor the offset changes.
bool ProcByteReader::ReadU8(std::uint32_t& value)
{
    if (Remaining() < 1)
        return false;
    value = m_Data[m_Offset++];
    return true;
}

bool ProcByteReader::ReadU32(std::uint32_t& value)
{
    if (Remaining() < 4)
        return false;
    const std::uint8_t* p = m_Data + m_Offset;
    // The first byte is the lowest: 01 02 00 00 reads as 513 on any host, whatever the alignment
    // of p. The casts come before the shifts because a byte would otherwise promote to signed int,
    // and shifting it by 24 could reach the sign bit.
    value = static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
            static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
    m_Offset += 4;
    return true;
}

bool ProcByteReader::ReadString(std::string& value)
{
    std::uint32_t length;
    // The length is tested after its own four bytes are consumed, so a refused string leaves the
    // offset past the length. Callers give up on false and never retry from there.
    if (!ReadU32(length) || length > kProcMaximumNameLength || length > Remaining())
        return false;
    // Takes exactly the stored length, so zero bytes inside a name are kept and no terminator is
    // needed.
    value.assign(reinterpret_cast<const char*>(m_Data + m_Offset), length);
    m_Offset += length;
    return true;
}

// Moves past the magic only when all four bytes match.
bool ProcByteReader::Expect(const char magic[4])
{
    if (Remaining() < 4 || std::memcmp(m_Data + m_Offset, magic, 4) != 0)
        return false;
    m_Offset += 4;
    return true;
}

bool ProcByteReader::ReadCount(std::uint32_t& count, std::size_t minimumSize)
{
    // The product is taken in 64 bits, because 32 bits could wrap and let a large count through.
    // With 28-byte elements and 100 bytes left, a count of 3 passes (84) and 4 fails (112).
    return ReadU32(count) && static_cast<std::uint64_t>(count) * minimumSize <= Remaining();
}

void ProcByteWriter::WriteU32(std::uint32_t value)
{
    // Lowest byte first, the mirror of ReadU32: 513 is stored as 01 02 00 00.
    for (int shift = 0; shift < 32; shift += 8)
        m_Bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

void ProcByteWriter::WriteString(const std::string& value)
{
    // The length prefix counts bytes without a terminator. ReadString accepts at most
    // kProcMaximumNameLength, so a name must stay within that to be read back.
    WriteU32(static_cast<std::uint32_t>(value.size()));
    m_Bytes.insert(m_Bytes.end(), value.begin(), value.end());
}

// Writes the fields as they are, without validating them; the rules on UIDs, types and sizes are
// enforced by ReadProcPackage.
std::vector<std::uint8_t> WriteProcPackage(const ProcPackage& package)
{
    ProcByteWriter writer;
    writer.WriteMagic(kPackageMagic);
    writer.WriteU32(kProcPackageVersion);
    writer.WriteU32(static_cast<std::uint32_t>(package.graphs.size()));
    for (const ProcPackageGraph& graph : package.graphs)
    {
        writer.WriteString(graph.prototypeName);
        writer.WriteU32(static_cast<std::uint32_t>(graph.inputs.size()));
        for (const ProcPackageInput& input : graph.inputs)
        {
            writer.WriteU32(input.uid);
            writer.WriteU32(input.type);
            writer.WriteString(input.name);
            for (std::uint32_t value : input.defaultValue)
                writer.WriteU32(value);
        }
        writer.WriteU32(static_cast<std::uint32_t>(graph.outputs.size()));
        for (const ProcPackageOutput& output : graph.outputs)
        {
            writer.WriteU32(output.uid);
            writer.WriteU32(output.usage);
            writer.WriteU8(output.widthExponent);
            writer.WriteU8(output.heightExponent);
            writer.WriteU8(output.channels);
            // Fills the three byte-sized fields up to four. The reader insists on zero here, so
            // that a package has a single encoding.
            writer.WriteU8(0);
        }
    }
    // Bytes() returns a reference, so without the move the whole buffer would be copied; the
    // writer ends here and no longer needs it.
    return std::move(writer.Bytes());
}

bool ReadProcPackage(const void* data, std::size_t size, ProcPackage& package)
{
    package.graphs.clear();
    ProcByteReader reader(data, size);
    std::uint32_t version, graphCount;
    // Expect, version and count must run in this order, since each one advances the offset for the
    // next. A package without graphs is refused, so callers may use graphs[0] after a successful
    // read.
    if (!reader.Expect(kPackageMagic) || !reader.ReadU32(version) || version != kProcPackageVersion ||
        !reader.ReadCount(graphCount, kMinimumGraphSize) || graphCount == 0)
        return false;
    // UIDs name inputs and outputs across the whole package.
    std::set<std::uint32_t> uids;
    package.graphs.resize(graphCount);
    for (ProcPackageGraph& graph : package.graphs)
    {
        std::uint32_t inputCount, outputCount;
        if (!reader.ReadString(graph.prototypeName) || !reader.ReadCount(inputCount, kMinimumInputSize))
            return false;
        graph.inputs.resize(inputCount);
        for (ProcPackageInput& input : graph.inputs)
        {
            if (!reader.ReadU32(input.uid) || !reader.ReadU32(input.type) || !reader.ReadString(input.name))
                return false;
            for (std::uint32_t& value : input.defaultValue)
                if (!reader.ReadU32(value))
                    return false;
            // The insert both records the UID and reports a repeat through its second member. The
            // set outlives the graph loop, so an input of one graph also collides with an output
            // of another.
            if (input.uid == 0 || !IsValidProcInputType(input.type) || !uids.insert(input.uid).second)
                return false;
        }
        // Zero inputs are fine but zero outputs are not, so outputs[0] exists in every graph of an
        // accepted package.
        if (!reader.ReadCount(outputCount, kMinimumOutputSize) || outputCount == 0)
            return false;
        graph.outputs.resize(outputCount);
        for (ProcPackageOutput& output : graph.outputs)
        {
            std::uint32_t padding;
            if (!reader.ReadU32(output.uid) || !reader.ReadU32(output.usage) || !reader.ReadU8(output.widthExponent) ||
                !reader.ReadU8(output.heightExponent) || !reader.ReadU8(output.channels) || !reader.ReadU8(padding) ||
                padding != 0)
                return false;
            // An exponent of 12 means 1 << 12 = 4096 pixels. The exponents are bounded here so
            // that later shifts by them stay in range.
            if (output.uid == 0 || output.widthExponent > kProcMaximumSizeExponent ||
                output.heightExponent > kProcMaximumSizeExponent || output.channels < 1 || output.channels > 4 ||
                !uids.insert(output.uid).second)
                return false;
        }
    }
    // Bytes left after the last graph make the package invalid, even though everything before them
    // was read.
    return reader.AtEnd();
}

namespace
{
constexpr char kLinkedMagic[4] = {'M', 'V', 'L', 'K'};

// The pixel formats an output of linked data may carry; ReadProcLinkedData refuses the others.
bool IsWrittenFormat(std::uint32_t format)
{
    return format == kProcPixelRGBA || format == kProcPixelRGB || format == kProcPixelDXT1 || format == kProcPixelDXT5;
}
} // namespace

// Searches in stored order and returns the first match. The pointer leads into graph.sources, so
// it lasts only until that vector changes or is destroyed.
const ProcPackageOutput* FindProcSource(const ProcLinkedGraph& graph, std::uint32_t uid)
{
    for (const ProcPackageOutput& source : graph.sources)
        if (source.uid == uid)
            return &source;
    return nullptr;
}

std::vector<std::uint8_t> WriteProcLinkedData(const ProcLinkedData& data)
{
    ProcByteWriter writer;
    writer.WriteMagic(kLinkedMagic);
    writer.WriteU32(kProcLinkedDataVersion);
    // The whole size, patched below: a handle may be made from a saved block without its size.
    writer.WriteU32(0);
    writer.WriteU32(static_cast<std::uint32_t>(data.graphs.size()));
    for (const ProcLinkedGraph& graph : data.graphs)
    {
        writer.WriteU32(static_cast<std::uint32_t>(graph.inputs.size()));
        for (const ProcLinkedInput& input : graph.inputs)
        {
            writer.WriteU32(input.uid);
            writer.WriteU32(input.type);
            writer.WriteU8(input.fixed ? 1 : 0);
            writer.WriteString(input.name);
            for (std::uint32_t value : input.value)
                writer.WriteU32(value);
        }
        writer.WriteU32(static_cast<std::uint32_t>(graph.sources.size()));
        for (const ProcPackageOutput& source : graph.sources)
        {
            writer.WriteU32(source.uid);
            writer.WriteU32(source.usage);
            writer.WriteU8(source.widthExponent);
            writer.WriteU8(source.heightExponent);
            // Unlike in a package, no padding byte follows, so a source takes 11 bytes here and 12
            // there.
            writer.WriteU8(source.channels);
        }
    }
    writer.WriteU32(static_cast<std::uint32_t>(data.outputs.size()));
    for (const ProcLinkedOutput& output : data.outputs)
    {
        writer.WriteU32(output.uid);
        writer.WriteU32(output.graph);
        writer.WriteU32(output.baseUID);
        writer.WriteU32(output.usage);
        writer.WriteU32(output.pixelFormat);
        writer.WriteU32(output.mipmapCount);
        // The flag tells the reader whether the 17 table words follow; an output takes 25 bytes
        // without them and 93 with them.
        writer.WriteU8(output.hasTable ? 1 : 0);
        if (output.hasTable)
            for (std::uint32_t word : output.table)
                writer.WriteU32(word);
    }
    std::vector<std::uint8_t>& bytes = writer.Bytes();
    const std::uint32_t total = static_cast<std::uint32_t>(bytes.size());
    // Offset 8 follows the four bytes of magic and four of version. Data with no graphs and no
    // outputs totals 20 bytes, stored as 14 00 00 00 in hexadecimal.
    for (int i = 0; i < 4; ++i)
        bytes[8 + i] = static_cast<std::uint8_t>(total >> (8 * i));
    return std::move(bytes);
}

// The caller must supply at least 12 readable bytes, or null, which gives 0. The version is read
// only to step over it, and the size is returned as recorded, without comparison to the block's
// real length.
std::size_t ProcLinkedDataStoredSize(const void* bytes)
{
    ProcByteReader reader(bytes, kProcLinkedDataHeaderSize);
    std::uint32_t version, total;
    if (!reader.Expect(kLinkedMagic) || !reader.ReadU32(version) || !reader.ReadU32(total))
        return 0;
    return total;
}

bool ReadProcLinkedData(const void* bytes, std::size_t size, ProcLinkedData& data)
{
    data = ProcLinkedData();
    ProcByteReader reader(bytes, size);
    std::uint32_t version, total, graphCount, outputCount;
    // The recorded size must equal the given one, so a truncated or extended block fails before
    // any graph is read. The 8 is a graph's two counts.
    if (!reader.Expect(kLinkedMagic) || !reader.ReadU32(version) || version != kProcLinkedDataVersion ||
        !reader.ReadU32(total) || total != size || !reader.ReadCount(graphCount, 8))
        return false;
    data.graphs.resize(graphCount);
    for (ProcLinkedGraph& graph : data.graphs)
    {
        std::uint32_t inputCount, sourceCount;
        // UID, type, fixed flag, name length and four values: 29 bytes for an input with an empty
        // name.
        if (!reader.ReadCount(inputCount, 4 + 4 + 1 + 4 + 16))
            return false;
        graph.inputs.resize(inputCount);
        for (ProcLinkedInput& input : graph.inputs)
        {
            std::uint32_t fixed;
            // Only 0 and 1 are accepted for the flag, so other nonzero bytes are not quietly taken
            // as true.
            if (!reader.ReadU32(input.uid) || !reader.ReadU32(input.type) || !reader.ReadU8(fixed) ||
                !reader.ReadString(input.name) || !IsValidProcInputType(input.type) || fixed > 1)
                return false;
            input.fixed = fixed == 1;
            for (std::uint32_t& value : input.value)
                if (!reader.ReadU32(value))
                    return false;
        }
        if (!reader.ReadCount(sourceCount, 4 + 4 + 3))
            return false;
        graph.sources.resize(sourceCount);
        for (ProcPackageOutput& source : graph.sources)
        {
            if (!reader.ReadU32(source.uid) || !reader.ReadU32(source.usage) || !reader.ReadU8(source.widthExponent) ||
                !reader.ReadU8(source.heightExponent) || !reader.ReadU8(source.channels))
                return false;
            if (source.widthExponent > kProcMaximumSizeExponent || source.heightExponent > kProcMaximumSizeExponent ||
                source.channels < 1 || source.channels > 4)
                return false;
        }
    }
    if (!reader.ReadCount(outputCount, 6 * 4 + 1))
        return false;
    data.outputs.resize(outputCount);
    std::set<std::uint32_t> uids;
    for (ProcLinkedOutput& output : data.outputs)
    {
        std::uint32_t hasTable;
        if (!reader.ReadU32(output.uid) || !reader.ReadU32(output.graph) || !reader.ReadU32(output.baseUID) ||
            !reader.ReadU32(output.usage) || !reader.ReadU32(output.pixelFormat) || !reader.ReadU32(output.mipmapCount) ||
            !reader.ReadU8(hasTable) || hasTable > 1)
            return false;
        output.hasTable = hasTable == 1;
        if (output.hasTable)
            for (std::uint32_t& word : output.table)
                if (!reader.ReadU32(word))
                    return false;
        // The graph index must be checked before it is used to index data.graphs below. The mipmap
        // limit of 13 is a full chain from 4096 down to 1; a count of 0 is also accepted.
        if (output.uid == 0 || !uids.insert(output.uid).second || output.graph >= graphCount ||
            !IsWrittenFormat(output.pixelFormat) || output.mipmapCount > kProcMaximumSizeExponent + 1)
            return false;
        const ProcLinkedGraph& graph = data.graphs[output.graph];
        if (FindProcSource(graph, output.baseUID) == nullptr)
            return false;
        // Each channel has four words, of which the first is a source UID and the second a channel
        // of that source: for channel 2 these are words 8 and 9. The source must be in the
        // output's own graph. The other words are taken as stored.
        if (output.hasTable)
            for (int channel = 0; channel < 4; ++channel)
                if (FindProcSource(graph, output.table[channel * 4]) == nullptr || output.table[channel * 4 + 1] > 3)
                    return false;
    }
    return reader.AtEnd();
}
