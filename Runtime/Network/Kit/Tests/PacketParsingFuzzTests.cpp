#include "Runtime/Network/Kit/BitStream.h"
#include "Runtime/Network/Kit/DatabaseMessages.h"
#include "Runtime/Network/Kit/KitTable.h"
#include "Runtime/Network/Kit/MessageIdentifiers.h"
#include "Runtime/Network/Kit/Fuzz/PacketParsingFuzzBody.h"
#include "Runtime/Network/Kit/KitWire.h"
#include "Runtime/Network/Kit/RPCRegistry.h"
#include "Runtime/Network/Kit/StringCompressor.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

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

// Valid messages of every kind the kit reads.
std::vector<std::vector<std::uint8_t>> Seeds()
{
    std::vector<std::vector<std::uint8_t>> seeds;
    KitWire::ConnectionRequest request;
    request.guid = NetworkGUID(99);
    seeds.push_back(ToBytes(KitWire::WriteConnectionRequest(request)));
    seeds.push_back(ToBytes(KitWire::WriteConnectionAccepted({})));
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
    seeds.push_back(ToBytes(KitWire::WriteUnconnectedPong({1, 2, 3})));
    const std::uint8_t punch[3] = {'N', 1, 0};
    seeds.push_back(ToBytes(KitWire::WriteOutOfBand(punch, sizeof(punch))));
    BitStream parameters;
    parameters.WriteCompressed(std::uint32_t(77));
    StringCompressor::Instance().EncodeString("player name", 4096, parameters);
    const KitTime time = 1000;
    for (const char* name : {"A", "Fire", "Unknown"})
    {
        BitStream call;
        RPCRegistry::Write(name, &parameters, name[0] == 'F' ? &time : nullptr, call);
        seeds.push_back(ToBytes(call));
    }
    BitStream tableAnswer;
    tableAnswer.Write(std::uint8_t(ID_DATABASE_QUERY_REPLY));
    KitTable table;
    table.AddColumn("Name", KitTable::kString);
    table.AddColumn("Port", KitTable::kNumeric);
    table.AddColumn("IP", KitTable::kBinary);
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
    BitStream mixed;
    mixed.Write(std::uint8_t(0x5D));
    StringCompressor::Instance().EncodeString("hello there", 4096, mixed);
    mixed.WriteCompressed(std::int32_t(-5));
    seeds.push_back(ToBytes(mixed));
    seeds.push_back({});
    return seeds;
}

void Mutate(std::vector<std::uint8_t>& bytes, std::mt19937& random)
{
    switch (random() % 4)
    {
        case 0:
            if (!bytes.empty())
                bytes[random() % bytes.size()] ^= std::uint8_t(1u << (random() % 8));
            break;
        case 1:
            bytes.insert(bytes.begin() + std::ptrdiff_t(bytes.empty() ? 0 : random() % bytes.size()), std::uint8_t(random()));
            break;
        case 2:
            if (!bytes.empty())
                bytes.erase(bytes.begin() + std::ptrdiff_t(random() % bytes.size()));
            break;
        default:
            if (!bytes.empty())
                bytes[random() % bytes.size()] = std::uint8_t(random() % 2 ? 0xFF : 0x00);
            break;
    }
}

TEST(PacketParsingFuzz, SeedsTheirTruncationsAndMutationsParseSafely)
{
    std::mt19937 random(20261214);
    std::size_t inputs = 0;
    for (const std::vector<std::uint8_t>& seed : Seeds())
    {
        RunPacketParsingFuzzBody(seed.data(), seed.size());
        for (std::size_t cut = 0; cut < seed.size(); ++cut)
            RunPacketParsingFuzzBody(seed.data(), cut);
        for (int round = 0; round < 300; ++round)
        {
            std::vector<std::uint8_t> mutated = seed;
            const int edits = 1 + int(random() % 4);
            for (int edit = 0; edit < edits; ++edit)
                Mutate(mutated, random);
            RunPacketParsingFuzzBody(mutated.data(), mutated.size());
            ++inputs;
        }
    }
    for (int round = 0; round < 500; ++round)
    {
        std::vector<std::uint8_t> noise(random() % 64);
        for (std::uint8_t& byte : noise)
            byte = std::uint8_t(random());
        RunPacketParsingFuzzBody(noise.data(), noise.size());
        ++inputs;
    }
    EXPECT_GT(inputs, 3000u);
}
} // namespace
