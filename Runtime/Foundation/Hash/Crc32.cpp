#include "Runtime/Foundation/Hash/Crc32.h"

#include <array>

namespace
{
constexpr std::uint32_t kCrc32Polynomial = 0x04C11DB7u;

constexpr std::uint32_t ReverseCrcBits(std::uint32_t value, int bitCount)
{
    std::uint32_t reversed = 0;
    for (int i = 0; i < bitCount; ++i)
    {
        reversed = (reversed << 1) | (value & 1u);
        value >>= 1;
    }
    return reversed;
}

// Each entry is computed most significant bit first over the bit-reversed byte, and the result is
// bit-reversed: the reflected table. It is built at compile time, so it exists before any code
// that hashes names runs, static initialisers included.
constexpr std::array<std::uint32_t, 256> BuildCrc32Table()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t byte = 0; byte < 256; ++byte)
    {
        std::uint32_t crc = ReverseCrcBits(byte, 8) << 24;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x80000000u) ? (crc << 1) ^ kCrc32Polynomial : crc << 1;
        table[byte] = ReverseCrcBits(crc, 32);
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kCrc32Table = BuildCrc32Table();
static_assert(kCrc32Table[1] == 0x77073096u && kCrc32Table[128] == 0xEDB88320u, "reflected CRC-32 table");

inline std::uint32_t Crc32Step(std::uint32_t crc, std::uint8_t byte)
{
    return (crc >> 8) ^ kCrc32Table[(crc ^ byte) & 0xFFu];
}

// Tables for eight bytes per step: entry k of table t is the CRC of byte k followed by t zero
// bytes, so eight lookups replace eight dependent steps of the byte loop.
constexpr std::array<std::array<std::uint32_t, 256>, 8> BuildSliceTables()
{
    std::array<std::array<std::uint32_t, 256>, 8> tables{};
    tables[0] = kCrc32Table;
    for (std::size_t t = 1; t < 8; ++t)
        for (std::size_t k = 0; k < 256; ++k)
            tables[t][k] = (tables[t - 1][k] >> 8) ^ kCrc32Table[tables[t - 1][k] & 0xFFu];
    return tables;
}

constexpr std::array<std::array<std::uint32_t, 256>, 8> kSliceTables = BuildSliceTables();

inline std::uint32_t LoadLittleEndian32(const std::uint8_t* bytes)
{
    return std::uint32_t(bytes[0]) | (std::uint32_t(bytes[1]) << 8) | (std::uint32_t(bytes[2]) << 16) |
           (std::uint32_t(bytes[3]) << 24);
}
} // namespace

std::uint32_t Crc32Update(std::uint32_t value, const void* data, std::size_t length)
{
    const std::uint8_t* bytes = static_cast<const std::uint8_t*>(data);
    for (; length >= 8; bytes += 8, length -= 8)
    {
        const std::uint32_t low = LoadLittleEndian32(bytes) ^ value;
        const std::uint32_t high = LoadLittleEndian32(bytes + 4);
        value = kSliceTables[7][low & 0xFFu] ^ kSliceTables[6][(low >> 8) & 0xFFu] ^
                kSliceTables[5][(low >> 16) & 0xFFu] ^ kSliceTables[4][low >> 24] ^
                kSliceTables[3][high & 0xFFu] ^ kSliceTables[2][(high >> 8) & 0xFFu] ^
                kSliceTables[1][(high >> 16) & 0xFFu] ^ kSliceTables[0][high >> 24];
    }
    for (; length > 0; ++bytes, --length)
        value = Crc32Step(value, *bytes);
    return value;
}

std::uint32_t Crc32OfBytes(const void* data, std::size_t length)
{
    return Crc32Finish(Crc32Update(kCrc32Start, data, length));
}

std::uint32_t Crc32OfString(const char* text)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char* cursor = text; *cursor != '\0'; ++cursor)
        crc = Crc32Step(crc, static_cast<std::uint8_t>(*cursor));
    return crc ^ 0xFFFFFFFFu;
}

std::uint32_t Crc32OfASCIIUnits(const std::uint16_t* units, std::size_t count)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < count; ++i)
        crc = Crc32Step(crc, static_cast<std::uint8_t>(units[i] & 0xFFu));
    return crc ^ 0xFFFFFFFFu;
}

std::uint32_t Crc32TableEntry(std::uint8_t index)
{
    return kCrc32Table[index];
}
