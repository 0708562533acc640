#pragma once

#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Network/NetworkViewID.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class BitStream;

// The length of the longest prefix of at most `limit` bytes that ends on a whole UTF-8 character:
// a text cut inside a character could not be decoded where it arrives.
std::size_t WholeCharacterPrefix(const std::string& text, std::size_t limit);

// Writes values to, or reads them from, a bit stream with one call per value for both
// directions: writing takes the caller's variable, reading fills it. With delta compression a
// value equal to the one in the previous state costs one bit; every value of the pass is
// appended to the new state in its native little-endian form (bool and byte 1 byte, short 2,
// int and float 4, Vector3 12, Quaternion 16, view ID 12, string 4 + its bytes), which becomes
// the previous state of the next pass on both sides.
class StatePacker
{
public:
    // The longest string a pass carries, with room for a terminator: 4095 bytes.
    static constexpr std::uint32_t kMaximumStringCharacters = 4096;

    // With delta compression: the new state receives the values; the previous state (null for
    // an initial state) is read in place and must outlive the packer.
    StatePacker(BitStream& stream, std::vector<std::uint8_t>* newState, const std::uint8_t* previousState,
                std::size_t previousSize, bool isReading);
    // Without delta compression.
    StatePacker(BitStream& stream, bool isReading);

    bool IsReading() const { return m_IsReading; }
    bool IsWriting() const { return !m_IsReading; }
    // At least one value went in full (writing), so the pass is worth sending.
    bool HasChanged() const { return m_Changed; }
    // False once a read ran out of data.
    bool IsSuccessful() const { return m_Success; }

    void Serialize(bool& value);
    void Serialize(std::uint8_t& value);
    void Serialize(std::int16_t& value);
    void Serialize(std::int32_t& value);
    // Equal to the previous value when they differ by less than maxDelta.
    void Serialize(float& value, float maxDelta);
    void Serialize(Vector3f& value, float maxDelta);
    void Serialize(Quaternionf& value, float maxDelta);
    void Serialize(NetworkViewID& value);
    // Longer texts are cut to 4095 bytes, on the wire and in the new state alike.
    void Serialize(std::string& value);
    // Raw bytes, never delta compressed (the caller sends the count first).
    void Serialize(std::uint8_t* data, std::size_t length);

private:
    template <typename T> T TakePrevious();
    std::string TakePreviousString();
    template <typename T> void Append(const T& value);
    void AppendString(const std::string& value);
    // The change bit: writing sends it, reading takes it (a missing bit reads as 0).
    bool ChangeBit(bool changed);
    template <typename T> void SerializeFull(T& value);
    template <typename T> void SerializeExact(T& value);
    template <typename T> void WriteFull(const T& value);
    template <typename T> bool ReadFull(T& value);

    BitStream& m_Stream;
    std::vector<std::uint8_t>* m_NewState = nullptr;
    const std::uint8_t* m_Previous = nullptr;
    std::size_t m_PreviousSize = 0;
    std::size_t m_PreviousPosition = 0;
    bool m_IsReading = false;
    bool m_Changed = false;
    bool m_Success = true;
};
