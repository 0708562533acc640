#pragma once

#include <cstddef>
#include <cstdint>

// The standard CRC-32 (reflected polynomial 0x04C11DB7, initial value and final XOR 0xFFFFFFFF),
// the value that data files store for hashed names.
std::uint32_t Crc32OfString(const char* text);
std::uint32_t Crc32OfBytes(const void* data, std::size_t length);
// The same CRC over data that arrives in pieces: start from kCrc32Start, update with each piece in
// order, then finish. Crc32Finish(Crc32Update(kCrc32Start, d, n)) == Crc32OfBytes(d, n).
constexpr std::uint32_t kCrc32Start = 0xFFFFFFFFu;
std::uint32_t Crc32Update(std::uint32_t value, const void* data, std::size_t length);
inline std::uint32_t Crc32Finish(std::uint32_t value)
{
    return value ^ 0xFFFFFFFFu;
}
// The same CRC over the low byte of each 16-bit unit: for UTF-16 text whose units are all below
// 128 it equals the CRC of the text's UTF-8 bytes.
std::uint32_t Crc32OfASCIIUnits(const std::uint16_t* units, std::size_t count);
// Entry i of the lookup table (256 entries).
std::uint32_t Crc32TableEntry(std::uint8_t index);
