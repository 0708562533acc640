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
} // namespace

std::uint32_t Crc32Update(std::uint32_t value, const void* data, std::size_t length)
{
    const std::uint8_t* bytes = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < length; ++i)
        value = Crc32Step(value, bytes[i]);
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
