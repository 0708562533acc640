#pragma once

// The stand-in engine's package format ("MVPK", version 1, little-endian): graphs by prototype name,
// each with its inputs (UID, type, name, default) and outputs (UID, usage, size as powers of two,
// channel count). Packages arrive inside bundles, so the reader checks every count, size and
// offset against what remains. The linked data the linker makes has a format of its own ("MVLK")
// read with the same care by the engine.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr std::uint32_t kProcPackageVersion = 1;
constexpr std::uint32_t kProcLinkedDataVersion = 1;
// Outputs are at most 4096 pixels wide and high; names at most 1024 bytes.
constexpr std::uint32_t kProcMaximumSizeExponent = 12;
constexpr std::uint32_t kProcMaximumNameLength = 1024;

struct ProcPackageInput
{
    std::uint32_t uid = 0;
    std::uint32_t type = 0;
    std::string name;
    // Bits of the default: floats or 32-bit integers by type.
    std::uint32_t defaultValue[4] = {0, 0, 0, 0};
};

struct ProcPackageOutput
{
    std::uint32_t uid = 0;
    std::uint32_t usage = 0;
    std::uint32_t widthExponent = 8;
    std::uint32_t heightExponent = 8;
    std::uint32_t channels = 4;
};

struct ProcPackageGraph
{
    std::string prototypeName;
    std::vector<ProcPackageInput> inputs;
    std::vector<ProcPackageOutput> outputs;
};

struct ProcPackage
{
    std::vector<ProcPackageGraph> graphs;
};

std::vector<std::uint8_t> WriteProcPackage(const ProcPackage& package);
// False (and a partly filled package) for anything but a well-formed package: other magic or
// version, counts past the data, bad types, sizes or channels, UIDs of 0 or repeated, trailing bytes.
bool ReadProcPackage(const void* data, std::size_t size, ProcPackage& package);

// Linked data: the graphs the selected outputs come from (inputs with their values, fixed ones
// included; the source outputs) and the outputs an engine handle computes.
struct ProcLinkedInput
{
    std::uint32_t uid = 0;
    std::uint32_t type = 0;
    std::string name;
    std::uint32_t value[4] = {0, 0, 0, 0};
    // Fixed inputs are constants of the linked data: the engine does not list them.
    bool fixed = false;
};

struct ProcLinkedGraph
{
    std::vector<ProcLinkedInput> inputs;
    std::vector<ProcPackageOutput> sources;
};

struct ProcLinkedOutput
{
    std::uint32_t uid = 0;
    std::uint32_t graph = 0;
    // The source output it is made from; its channels come through the table when there is one.
    std::uint32_t baseUID = 0;
    std::uint32_t usage = 0;
    std::uint32_t pixelFormat = 0;
    std::uint32_t mipmapCount = 0;
    bool hasTable = false;
    std::uint32_t table[17] = {};
};

struct ProcLinkedData
{
    std::vector<ProcLinkedGraph> graphs;
    std::vector<ProcLinkedOutput> outputs;
};

// The source output of a graph with that UID, or null.
const ProcPackageOutput* FindProcSource(const ProcLinkedGraph& graph, std::uint32_t uid);

std::vector<std::uint8_t> WriteProcLinkedData(const ProcLinkedData& data);
// Linked data records its own size after its magic and version (12 bytes of header), so that a
// handle can be made from a saved block alone. 0 when the header is not linked data's.
constexpr std::size_t kProcLinkedDataHeaderSize = 12;
std::size_t ProcLinkedDataStoredSize(const void* bytes);
// False for anything the linker would not have written: an output naming a graph or source that is
// not there, a channel past 3, a format the stand-in does not write, more mipmaps than 13.
bool ReadProcLinkedData(const void* bytes, std::size_t size, ProcLinkedData& data);

// Helpers for the input values: float bits and back.
std::uint32_t ProcFloatBits(float value);
float ProcBitsFloat(std::uint32_t bits);

// Little-endian reading with every length checked against what remains.
class ProcByteReader
{
public:
    ProcByteReader(const void* data, std::size_t size)
        : m_Data(static_cast<const std::uint8_t*>(data)), m_Size(data == nullptr ? 0 : size)
    {
    }
    bool ReadU8(std::uint32_t& value);
    bool ReadU32(std::uint32_t& value);
    bool ReadString(std::string& value);
    bool Expect(const char magic[4]);
    // A count of elements of at least minimumSize bytes each that the remaining bytes can hold.
    bool ReadCount(std::uint32_t& count, std::size_t minimumSize);
    std::size_t Remaining() const { return m_Size - m_Offset; }
    bool AtEnd() const { return m_Offset == m_Size; }

private:
    const std::uint8_t* m_Data;
    std::size_t m_Size;
    std::size_t m_Offset = 0;
};

class ProcByteWriter
{
public:
    void WriteU8(std::uint32_t value) { m_Bytes.push_back(static_cast<std::uint8_t>(value)); }
    void WriteU32(std::uint32_t value);
    void WriteString(const std::string& value);
    void WriteMagic(const char magic[4]) { m_Bytes.insert(m_Bytes.end(), magic, magic + 4); }
    std::vector<std::uint8_t>& Bytes() { return m_Bytes; }

private:
    std::vector<std::uint8_t> m_Bytes;
};
