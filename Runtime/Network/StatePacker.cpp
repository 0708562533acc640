/*
 * Packs and unpacks values against a previous state, with the same code path for both directions
 * so that sender and receiver stay in step. A typical call takes the old value at the read
 * position, exchanges a change bit, exchanges the full value only if that bit is set, and appends
 * the result to the new state. The states carry no tags or offsets, so both sides must make the
 * same Serialize calls in the same order, pass after pass. Without a new state, the values go in
 * full and neither state is touched.
 */
#include "Runtime/Network/StatePacker.h"

#include "Runtime/Network/Kit/BitStream.h"
#include "Runtime/Network/Kit/StringCompressor.h"

#include <bit>
#include <cmath>
#include <cstring>

// The state buffers hold values as this machine lays them out; both peers are little-endian.
static_assert(std::endian::native == std::endian::little, "state buffers are little-endian");

namespace
{
// The 12 bytes of a view ID in a state buffer.
struct StoredViewID
{
    // Three 32-bit fields leave no padding, so the struct can be copied to and from the buffer as
    // it stands. Their order is part of the state layout.
    std::uint32_t levelPrefix = 0;
    std::uint32_t id = 0;
    std::uint32_t type = 0;
};

std::string CutToLimit(const std::string& value)
{
    // One byte below the maximum leaves room for the terminator: 4096 gives a limit of 4095.
    return value.substr(0, WholeCharacterPrefix(value, StatePacker::kMaximumStringCharacters - 1));
}
} // namespace

std::size_t WholeCharacterPrefix(const std::string& text, std::size_t limit)
{
    if (text.size() <= limit)
        return text.size();
    std::size_t cut = limit;
    // Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves back to the byte
    // that starts it. For the bytes 61 C3 A9 and limit 2, text[2] is A9, a continuation; text[1]
    // is C3, a start, so the prefix is 1 byte.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}

// A null previous state forces the size to 0, so the bounds checks in TakePrevious and
// TakePreviousString keep the pointer from being read.
StatePacker::StatePacker(BitStream& stream, std::vector<std::uint8_t>* newState, const std::uint8_t* previousState,
                         std::size_t previousSize, bool isReading)
    : m_Stream(stream), m_NewState(newState), m_Previous(previousState),
      m_PreviousSize(previousState != nullptr ? previousSize : 0), m_IsReading(isReading)
{
}

// m_NewState stays null here, and that is what the Serialize methods test to choose the form
// without change bits.
StatePacker::StatePacker(BitStream& stream, bool isReading) : m_Stream(stream), m_IsReading(isReading)
{
}

// Past the end of the previous state this gives a zero value, so in an initial state an integer 0
// counts as unchanged and costs one bit.
template <typename T> T StatePacker::TakePrevious()
{
    T value{};
    if (m_PreviousPosition + sizeof(T) <= m_PreviousSize)
        std::memcpy(&value, m_Previous + m_PreviousPosition, sizeof(T));
    // The position moves even when nothing was read, so later values keep their own offsets.
    m_PreviousPosition += sizeof(T);
    return value;
}

std::string StatePacker::TakePreviousString()
{
    if (m_PreviousPosition + 4 > m_PreviousSize)
        return std::string();
    std::int32_t length = 0;
    std::memcpy(&length, m_Previous + m_PreviousPosition, 4);
    m_PreviousPosition += 4;
    if (length <= 0)
        return std::string();
    const std::size_t start = m_PreviousPosition;
    // The position moves before the bounds check. A length larger than what is left therefore puts
    // it past the end, and the values that follow read as zero.
    m_PreviousPosition += std::size_t(length);
    if (m_PreviousPosition > m_PreviousSize)
        return std::string();
    return std::string(reinterpret_cast<const char*>(m_Previous + start), std::size_t(length));
}

template <typename T> void StatePacker::Append(const T& value)
{
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&value);
    m_NewState->insert(m_NewState->end(), bytes, bytes + sizeof(T));
}

void StatePacker::AppendString(const std::string& value)
{
    Append(std::int32_t(value.size()));
    m_NewState->insert(m_NewState->end(), value.begin(), value.end());
}

// Both directions return the bit that is on the wire, so they take the same branch. When reading,
// the argument is ignored.
bool StatePacker::ChangeBit(bool changed)
{
    if (!m_IsReading)
    {
        m_Stream.Write(changed);
        return changed;
    }
    bool bit = false;
    if (!m_Stream.Read(bit))
        m_Success = false;
    return bit;
}

template <typename T> void StatePacker::WriteFull(const T& value)
{
    m_Stream.Write(value);
    m_Changed = true;
}

template <typename T> bool StatePacker::ReadFull(T& value)
{
    // Reading into a local keeps the caller's value as it was when the stream runs out.
    T read{};
    if (!m_Stream.Read(read))
    {
        m_Success = false;
        return false;
    }
    value = read;
    return true;
}

template <typename T> void StatePacker::SerializeFull(T& value)
{
    if (m_IsReading)
        ReadFull(value);
    else
        WriteFull(value);
}

template <typename T> void StatePacker::SerializeExact(T& value)
{
    if (m_NewState == nullptr)
    {
        SerializeFull(value);
        return;
    }
    const T previous = TakePrevious<T>();
    // When reading, the variable holds whatever the caller left in it, so it must not be compared.
    if (ChangeBit(!m_IsReading && value != previous))
        SerializeFull(value);
    else if (m_IsReading)
        value = previous;
    // Appended whether or not it was sent, because the next pass finds values by position alone.
    Append(value);
}

void StatePacker::Serialize(bool& value)
{
    if (m_NewState == nullptr)
    {
        SerializeFull(value);
        return;
    }
    // Always one bit carrying the value; only a different value makes the pass worth sending.
    const bool previous = TakePrevious<std::uint8_t>() != 0;
    if (m_IsReading)
        ReadFull(value);
    else
    {
        // WriteFull is not used here, since it would mark the pass as changed even for an equal
        // value.
        m_Stream.Write(value);
        if (value != previous)
            m_Changed = true;
    }
    Append(std::uint8_t(value ? 1 : 0));
}

void StatePacker::Serialize(std::uint8_t& value)
{
    SerializeExact(value);
}

void StatePacker::Serialize(std::int16_t& value)
{
    SerializeExact(value);
}

void StatePacker::Serialize(std::int32_t& value)
{
    SerializeExact(value);
}

void StatePacker::Serialize(float& value, float maxDelta)
{
    if (m_NewState == nullptr)
    {
        SerializeFull(value);
        return;
    }
    const float previous = TakePrevious<float>();
    // An unchanged value keeps the previous one as the reference, so a slow drift is sent once
    // it has added up to the maximum delta.
    const bool changed = !m_IsReading && !(std::fabs(value - previous) < maxDelta);
    // The comparison is negated so that a NaN, for which every comparison is false, counts as
    // changed and is sent.
    if (ChangeBit(changed))
    {
        SerializeFull(value);
        Append(value);
        return;
    }
    if (m_IsReading)
        value = previous;
    // With maxDelta 0.1 and a previous 1.0, the values 1.04 and 1.08 both append 1.0. Then 1.12
    // differs by 0.12 and is sent. Appending the current value instead would let such a drift go
    // unsent for good.
    Append(previous);
}

void StatePacker::Serialize(Vector3f& value, float maxDelta)
{
    // Each component has its own change bit and reference, so a vector that moves only along y
    // costs three bits and one full float.
    Serialize(value.x, maxDelta);
    Serialize(value.y, maxDelta);
    Serialize(value.z, maxDelta);
}

void StatePacker::Serialize(Quaternionf& value, float maxDelta)
{
    Serialize(value.x, maxDelta);
    Serialize(value.y, maxDelta);
    Serialize(value.z, maxDelta);
    Serialize(value.w, maxDelta);
}

void StatePacker::Serialize(NetworkViewID& value)
{
    // The ID has its own wire form, so it goes through its Read and Write. A failed read leaves
    // the caller's ID alone.
    const auto readFull = [&] {
        NetworkViewID read;
        if (read.Read(m_Stream))
            value = read;
        else
            m_Success = false;
    };
    if (m_NewState == nullptr)
    {
        if (m_IsReading)
            readFull();
        else
        {
            value.Write(m_Stream);
            m_Changed = true;
        }
        return;
    }
    const StoredViewID stored = TakePrevious<StoredViewID>();
    const NetworkViewID previous{stored.levelPrefix, stored.id, stored.type};
    if (ChangeBit(!m_IsReading && value != previous))
    {
        if (m_IsReading)
            readFull();
        else
        {
            value.Write(m_Stream);
            m_Changed = true;
        }
    }
    else if (m_IsReading)
        value = previous;
    // The state holds the fixed 12 bytes whatever form the ID took on the wire.
    Append(StoredViewID{value.m_LevelPrefix, value.m_ID, value.m_Type});
}

void StatePacker::Serialize(std::string& value)
{
    const StringCompressor& compressor = StringCompressor::Instance();
    if (m_NewState == nullptr)
    {
        if (m_IsReading)
        {
            if (!compressor.DecodeString(value, kMaximumStringCharacters, m_Stream))
                value.clear();
        }
        else
        {
            compressor.EncodeString(CutToLimit(value), kMaximumStringCharacters, m_Stream);
            m_Changed = true;
        }
        return;
    }
    const std::string previous = TakePreviousString();
    if (!m_IsReading)
    {
        // The cut text is what gets compared, because the previous state holds cut text too.
        // Comparing an uncut 5000-byte text would find a change in every pass.
        const std::string sent = CutToLimit(value);
        if (ChangeBit(sent != previous))
        {
            compressor.EncodeString(sent, kMaximumStringCharacters, m_Stream);
            m_Changed = true;
        }
        AppendString(sent);
        return;
    }
    // Decoding goes to a local and runs only when the change bit is set. The text that ends up in
    // value is also the one appended.
    std::string read;
    // A change that cannot be decoded keeps the previous text.
    if (ChangeBit(false) && compressor.DecodeString(read, kMaximumStringCharacters, m_Stream))
        value = read;
    else
        value = previous;
    AppendString(value);
}

// Raw bytes skip both states: nothing is taken from the previous one or appended to the new one,
// so the positions of other values do not shift.
void StatePacker::Serialize(std::uint8_t* data, std::size_t length)
{
    if (m_IsReading)
    {
        if (!m_Stream.ReadBytes(data, length))
            m_Success = false;
        return;
    }
    m_Stream.WriteBytes(data, length);
    m_Changed = true;
}
