/*
 * Builds the starting corpus for the packet parsers in one function. Nearly every seed comes out
 * of a kit writer, as a string or a BitStream, and the ToBytes overloads flatten both into plain
 * byte vectors. The relayed time-stamp message is the one spelled out by hand. Later seeds reuse
 * earlier objects: the same parameters go into three calls, and cells of the table row go into the
 * row update, so the order of the statements matters.
 */
#include "Runtime/Network/Kit/Fuzz/PacketParsingFuzzBody.h"
#include "Runtime/Network/Kit/BitStream.h"
#include "Runtime/Network/Kit/DatabaseMessages.h"
#include "Runtime/Network/Kit/KitTable.h"
#include "Runtime/Network/Kit/MessageIdentifiers.h"
#include "Runtime/Network/Kit/KitWire.h"
#include "Runtime/Network/Kit/RPCRegistry.h"
#include "Runtime/Network/Kit/StringCompressor.h"

#include <string>

namespace
{
std::vector<std::uint8_t> ToBytes(const std::string& text)
{
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

std::vector<std::uint8_t> ToBytes(const BitStream& stream)
{
    return std::vector<std::uint8_t>(stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed());
}
} // namespace

FuzzSeedList NetworkKitPacketFuzzerSeeds()
{
    std::vector<std::vector<std::uint8_t>> seeds;
    KitWire::ConnectionRequest request;
    request.guid = NetworkGUID(99);
    seeds.push_back(ToBytes(KitWire::WriteConnectionRequest(request)));
    seeds.push_back(ToBytes(KitWire::WriteConnectionAccepted({})));
    // Both shapes of a challenge are seeded: without a server key here, and with one on the next
    // line.
    seeds.push_back(ToBytes(KitWire::WriteChallenge({KitWire::MakeChallenge(), false, {}})));
    seeds.push_back(ToBytes(KitWire::WriteChallenge({KitWire::MakeChallenge(), true, {3}})));
    {
        KitWire::ConnectionRequest secureRequest;
        secureRequest.secure = true;
        seeds.push_back(ToBytes(KitWire::WriteConnectionRequest(secureRequest)));
    }
    seeds.push_back(ToBytes(KitWire::WriteClockPing({7})));
    seeds.push_back(ToBytes(KitWire::WriteClockPong({7, 8})));
    seeds.push_back(ToBytes(KitWire::WriteUnconnectedPing({1, 2})));
    seeds.push_back(ToBytes(KitWire::WriteUnconnectedPong({1, 2})));
    // A relayed client's time-stamped state message, whose time each hop converts.
    seeds.push_back({KitWire::kRelayFromClientID, 1, 2, 3, 4, 5, 6, ID_TIMESTAMP, 0, 0, 0, 0, 0, 0, 3, 0xE8, 127, 9});
    const std::uint8_t punch[3] = {'N', 1, 0};
    seeds.push_back(ToBytes(KitWire::WriteOutOfBand(punch, sizeof(punch))));
    BitStream parameters;
    parameters.WriteCompressed(std::uint32_t(77));
    StringCompressor::Instance().EncodeString("player name", 4096, parameters);
    const KitTime time = 1000;
    // Only "Fire" starts with F, so it alone carries a time stamp; the other two calls cover the
    // form without one.
    for (const char* name : {"A", "Fire", "Unknown"})
    {
        BitStream call;
        RPCRegistry::Write(name, &parameters, name[0] == 'F' ? &time : nullptr, call);
        seeds.push_back(ToBytes(call));
    }
    BitStream tableAnswer;
    // The message id has to go in before Serialize appends the table to the same stream.
    tableAnswer.Write(std::uint8_t(ID_DATABASE_QUERY_REPLY));
    KitTable table;
    table.AddColumn("Name", KitTable::kString);
    table.AddColumn("Port", KitTable::kNumeric);
    table.AddColumn("IP", KitTable::kBinary);
    // Cell 1 stays as AddRow made it, so the table and the update below both carry a cell that was
    // never filled in.
    KitTable::Row* row = table.AddRow(3);
    row->cells[0].isEmpty = false;
    row->cells[0].bytes = "server";
    row->cells[2].isEmpty = false;
    row->cells[2].bytes = "127.0.0.1";
    table.Serialize(tableAnswer);
    seeds.push_back(ToBytes(tableAnswer));
    DatabaseMessages::UpdateRow update;
    update.prefix = {2, 0, 0};
    update.tableName = "MyGame";
    update.cells = {{"Port", KitTable::kNumeric, row->cells[1]}, {"Name", KitTable::kString, row->cells[0]}};
    BitStream updateStream;
    DatabaseMessages::Write(update, updateStream);
    seeds.push_back(ToBytes(updateStream));
    DatabaseMessages::Query query;
    query.prefix = {2, 0, 0};
    query.tableName = "MyGame";
    query.columnSubset = {"Name"};
    BitStream queryStream;
    DatabaseMessages::Write(query, queryStream);
    seeds.push_back(ToBytes(queryStream));
    // One stream that mixes a raw byte, a compressed string and a negative compressed number, for
    // the reader that the input itself drives.
    BitStream mixed;
    mixed.Write(std::uint8_t(0x5D));
    StringCompressor::Instance().EncodeString("hello there", 4096, mixed);
    mixed.WriteCompressed(std::int32_t(-5));
    seeds.push_back(ToBytes(mixed));
    // The empty input, where data has no first byte to read.
    seeds.push_back({});
    return seeds;
}
