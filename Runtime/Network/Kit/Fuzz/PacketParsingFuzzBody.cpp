/*
 * Runs one arbitrary byte buffer through the network parsers and aborts when a checked property
 * does not hold. Four passes each read the same bytes from the start with their own parsing
 * objects, so their order does not matter. Many parse results are ignored on purpose: those calls
 * can only fail by crashing or by a bad memory access that a sanitizer reports. The other checks
 * mostly write accepted data out again or verify lengths and read positions.
 */
#include "Runtime/Network/Kit/Fuzz/PacketParsingFuzzBody.h"

#include "Runtime/Network/Kit/BitStream.h"
#include "Runtime/Network/Kit/DatabaseMessages.h"
#include "Runtime/Network/Kit/KitCrypto.h"
#include "Runtime/Network/Kit/KitTable.h"
#include "Runtime/Network/Kit/KitWire.h"
#include "Runtime/Network/Kit/RPCRegistry.h"
#include "Runtime/Network/Kit/StringCompressor.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{
// Uses abort rather than assert, so the checks also work in builds that define NDEBUG and a fuzzer
// sees the failure as a crash.
void Check(bool condition)
{
    if (!condition)
        std::abort();
}

void ParseControlAndDatagrams(const std::uint8_t* data, std::size_t size)
{
    KitWire::ControlID id{};
    KitWire::PeekControlID(data, size, id);
    KitWire::ConnectionRequest request;
    if (KitWire::ParseConnectionRequest(data, size, request) == KitWire::ParseResult::kOk)
    {
        const std::string again = KitWire::WriteConnectionRequest(request);
        // Only the length is compared, so a rewritten request with different bytes but the same
        // size passes.
        Check(again.size() == size);
    }
    KitWire::ChallengeMessage challenge;
    KitWire::ParseChallenge(data, size, challenge);
    {
        // Sealed messages: opening junk must fail without reading beyond it.
        const KitCrypto::Key key{9};
        std::vector<std::uint8_t> plain;
        // A failed open passes; a successful one must give exactly size minus kSealOverhead bytes.
        Check(!KitCrypto::Open(key, 1, data, size, plain) || plain.size() + KitCrypto::kSealOverhead == size);
    }
    KitWire::ConnectionAccepted accepted;
    KitWire::ParseConnectionAccepted(data, size, accepted);
    KitWire::ClockPing ping;
    KitWire::ParseClockPing(data, size, ping);
    KitWire::ClockPong pong;
    KitWire::ParseClockPong(data, size, pong);
    bool isPing = false;
    KitWire::UnconnectedPing unconnectedPing;
    KitWire::UnconnectedPong unconnectedPong;
    KitWire::ParseUnconnected(data, size, isPing, unconnectedPing, unconnectedPong);
    const std::uint8_t* payload = nullptr;
    std::size_t payloadLength = 0;
    // The payload must start at least one byte into the input and end exactly where the input
    // ends.
    if (KitWire::ParseOutOfBand(data, size, payload, payloadLength) == KitWire::ParseResult::kOk)
        Check(payload > data && payload + payloadLength == data + size);

    // The conversion below works in place, so it gets a copy and the untouched input serves as the
    // reference.
    std::vector<std::uint8_t> copy(data, data + size);
    if (KitWire::CheckUserPayload(copy.data(), copy.size()) == KitWire::PayloadCheck::kOk)
    {
        // Only the eight time bytes may change, and a second conversion back restores them.
        KitWire::ConvertTimestampToLocal(copy.data(), copy.size(), 12345);
        KitWire::ConvertTimestampToLocal(copy.data(), copy.size(), -12345);
        Check(std::equal(copy.begin(), copy.end(), data));
    }
    if (size > 0)
    {
        std::uint32_t channel = 0;
        KitWire::ChannelKind kind{};
        KitWire::SplitTransportChannel(data[0], channel, kind);
    }
}

void HandleAsRPC(const std::uint8_t* data, std::size_t size)
{
    RPCRegistry registry;
    auto readAll = [](RPCParameters* parameters) {
        // The bit count is rounded up to whole bytes: 9 bits give 2 bytes and so a stream of 16
        // bits, which is why the check accepts more bits than announced.
        BitStream stream(parameters->input, (std::size_t(parameters->numberOfBitsOfData) + 7) / 8, false);
        Check(stream.GetNumberOfBitsUsed() >= parameters->numberOfBitsOfData);
        std::uint32_t value = 0;
        // This ends for every input, because each successful read takes at least one bit and a
        // read past the end returns false.
        while (stream.ReadCompressed(value))
        {
        }
    };
    registry.Register("A", readAll);
    registry.Register("Fire", readAll);
    registry.Handle(data, size, SystemAddress(), nullptr);
}

void ReadDatabaseMessages(const std::uint8_t* data, std::size_t size)
{
    // With an empty input, size - 1 below would wrap to a huge length.
    if (size == 0)
        return;
    {
        // A query answer: the table after the id byte.
        BitStream stream(data + 1, size - 1, false);
        KitTable table;
        if (table.Deserialize(stream))
        {
            BitStream again;
            table.Serialize(again);
            KitTable back;
            // A table that was accepted must survive being written and read again; of its content
            // only the number of rows is compared.
            Check(back.Deserialize(again) && back.GetRows().size() == table.GetRows().size());
        }
    }
    // Each message gets a fresh stream, since a message read that fails halfway leaves the
    // position after the fields it already took. Queries and updates are read with a 3-byte
    // prefix.
    BitStream query(data, size, false);
    DatabaseMessages::Query queryMessage;
    DatabaseMessages::Read(query, 3, queryMessage);
    BitStream update(data, size, false);
    DatabaseMessages::UpdateRow updateMessage;
    DatabaseMessages::Read(update, 3, updateMessage);
    BitStream remove(data, size, false);
    DatabaseMessages::RemoveRow removeMessage;
    DatabaseMessages::Read(remove, removeMessage);
}

// Reads the input as a stream, choosing each read from the next bits.
void ReadDrivenByInput(const std::uint8_t* data, std::size_t size)
{
    BitStream stream(data, size, false);
    const StringCompressor& compressor = StringCompressor::Instance();
    // Three bits are needed to choose an operation. Every step consumes at least those, and the
    // step limit bounds the work on long inputs.
    for (int steps = 0; steps < 256 && stream.GetNumberOfUnreadBits() >= 3; ++steps)
    {
        std::uint8_t op = 0;
        stream.ReadBits(&op, 3, true);
        // Taken after the operation bits, so a failed read must return to this point and not to
        // the start of the step.
        const std::uint32_t before = stream.GetReadOffset();
        bool ok = true;
        // Single reads either succeed or leave the position alone.
        bool singleRead = op >= 1 && op <= 5;
        switch (op)
        {
            case 0:
            {
                // The 5-bit count gives 0 to 31, and one is added, so 1 to 32 bits are read, which
                // fill at most 4 of these 5 bytes.
                std::uint8_t bits[5];
                std::uint8_t count = 0;
                ok = stream.ReadBits(&count, 5, true);
                const std::uint32_t afterCount = stream.GetReadOffset();
                if (ok && !stream.ReadBits(bits, count + 1u, true))
                {
                    // Two reads make up this case, so the position must fall back to just after
                    // the count, which was read successfully. The general check below the switch
                    // does not cover it.
                    Check(stream.GetReadOffset() == afterCount);
                    ok = false;
                }
                break;
            }
            case 1: { std::uint64_t v; ok = stream.Read(v); break; }
            case 2: { std::int32_t v; ok = stream.ReadCompressed(v); break; }
            case 3: { std::uint64_t v; ok = stream.ReadCompressed(v); break; }
            case 4: { float x, y, z; ok = stream.ReadVector(x, y, z); break; }
            case 5: { SystemAddress a; ok = stream.Read(a); break; }
            case 6:
            {
                std::string text;
                // A failed decode leaves ok true, so the loop goes on from wherever the decoder
                // stopped. A decoded text must come back unchanged when encoded and decoded with
                // the same limit.
                if (compressor.DecodeString(text, 4096, stream))
                {
                    BitStream again;
                    compressor.EncodeString(text, 4096, again);
                    std::string back;
                    Check(compressor.DecodeString(back, 4096, again) && back == text);
                }
                break;
            }
            case 7: stream.AlignReadToByteBoundary(); break;
        }
        Check(ok || !singleRead || stream.GetReadOffset() == before);
        // Holds after every operation, including the alignment, which must not step past the last
        // written bit.
        Check(stream.GetReadOffset() <= stream.GetNumberOfBitsUsed());
        if (!ok)
            break;
    }
}
} // namespace

void RunPacketParsingFuzzBody(const std::uint8_t* data, std::size_t size)
{
    ParseControlAndDatagrams(data, size);
    HandleAsRPC(data, size);
    ReadDatabaseMessages(data, size);
    ReadDrivenByInput(data, size);
}
