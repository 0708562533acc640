/*
 * Checks the database tables at three levels: a table written to a BitStream and read back, the
 * messages that carry cells and row IDs, and the server and client plugins talking over loopback.
 * The serialisation tests also feed truncated and hand-built streams that must be refused without
 * leaving a partial table behind. The plugin tests share a fixture with one serving peer and two
 * client peers, and its Open has to succeed before the rest of it is used. The server's plugin
 * acts while the server is being received from, so waiting for a result means pumping the server
 * in the same loop.
 */
#include "Runtime/Network/Kit/BitStream.h"
#include "Runtime/Network/Kit/DatabaseMessages.h"
#include "Runtime/Network/Kit/DatabasePlugins.h"
#include "Runtime/Network/Kit/KitTable.h"
#include "Runtime/Network/Kit/MessageIdentifiers.h"
#include "Runtime/Network/Kit/StringCompressor.h"
#include "Runtime/Network/Kit/Tests/KitTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace KitTest;

namespace
{
// A fresh cell counts as empty, so setting the number alone is not enough: the flag has to be
// cleared with it.
KitTable::Cell Number(double value)
{
    KitTable::Cell cell;
    cell.isEmpty = false;
    cell.number = value;
    return cell;
}

// Serves string and binary columns alike, since both keep their content in bytes. The std::string
// parameter carries its own length, so zero bytes inside a binary value survive.
KitTable::Cell Text(const std::string& value)
{
    KitTable::Cell cell;
    cell.isEmpty = false;
    cell.bytes = value;
    return cell;
}

// Builds one row with a cell of each type and one row that is mostly empty. The columns are added
// first because cells are indexed by column position as soon as AddRow returns.
KitTable SampleTable()
{
    KitTable table;
    table.AddColumn("NAT", KitTable::kNumeric);
    table.AddColumn("Game name", KitTable::kString);
    table.AddColumn("IP address", KitTable::kBinary);
    KitTable::Row* first = table.AddRow(7);
    first->cells[0] = Number(1);
    first->cells[1] = Text("Castle siege");
    // The explicit length is needed: without it the string would end at the first zero byte. Nine
    // characters of address and seven zeros make the 16 bytes that the round trip expects.
    first->cells[2] = Text(std::string("127.0.0.1\0\0\0\0\0\0\0", 16));
    KitTable::Row* second = table.AddRow(9); // empty cells stay empty
    second->cells[0] = Number(-2.5);
    return table;
}

TEST(KitTable, RoundTripsEveryCellType)
{
    const KitTable table = SampleTable();
    BitStream stream;
    table.Serialize(stream);
    KitTable back;
    ASSERT_TRUE(back.Deserialize(stream));
    // The counts are asserted rather than expected, because the indexing that follows would run
    // past the end if one were too small.
    ASSERT_EQ(back.GetColumns().size(), 3u);
    EXPECT_EQ(back.GetColumns()[1].name, "Game name");
    EXPECT_EQ(back.GetColumns()[2].type, KitTable::kBinary);
    ASSERT_EQ(back.GetRows().size(), 2u);
    // Rows are looked up by their ID, 7 and 9, not by position, so this also shows that the IDs
    // survive the stream.
    const KitTable::Row* first = back.GetRow(7);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->cells[0].number, 1.0);
    EXPECT_EQ(first->cells[1].bytes, "Castle siege");
    EXPECT_EQ(first->cells[2].bytes.size(), 16u);
    const KitTable::Row* second = back.GetRow(9);
    EXPECT_EQ(second->cells[0].number, -2.5);
    EXPECT_TRUE(second->cells[1].isEmpty);
    EXPECT_TRUE(second->cells[2].isEmpty);
}

TEST(KitTable, BadTablesAreRefusedAndLeaveNothing)
{
    BitStream full;
    SampleTable().Serialize(full);
    // Tries each length from nothing up to two bytes short of the whole. For a stream of 60 bytes
    // that is 0 to 58; the cut that loses just the last byte is not tried.
    for (std::uint32_t bytes = 0; bytes + 1 < full.GetNumberOfBytesUsed(); ++bytes)
    {
        BitStream cut(full.GetData(), bytes, false);
        KitTable back;
        EXPECT_FALSE(back.Deserialize(cut)) << bytes;
        // A refusal has to clear the columns too, even if they were read completely before the
        // stream ran out in the rows.
        EXPECT_TRUE(back.GetColumns().empty() && back.GetRows().empty());
    }
    struct Case
    {
        const char* name;
        std::function<void(BitStream&)> write;
    };
    // The writers follow the wire order: a compressed column count, a name and a type byte for
    // each column, a compressed row count, then for each row a 32-bit ID and one presence bit per
    // cell, with the value behind a set bit. The first two cases end right after a huge count, so
    // the reader has to give up although none of the announced entries follow.
    const Case cases[] = {
        {"too many columns", [](BitStream& s) { s.WriteCompressed(std::uint32_t(100000)); }},
        {"a billion rows", [](BitStream& s) { s.WriteCompressed(std::uint32_t(0)); s.WriteCompressed(std::uint32_t(1000000000)); }},
        {"duplicate column", [](BitStream& s) {
             // Both columns are called A and are otherwise well formed, so the repeated name is
             // what has to be refused.
             s.WriteCompressed(std::uint32_t(2));
             for (int i = 0; i < 2; ++i) { StringCompressor::Instance().EncodeString("A", 256, s); s.Write(std::uint8_t(0)); }
             s.WriteCompressed(std::uint32_t(0)); }},
        {"unknown column type", [](BitStream& s) {
             s.WriteCompressed(std::uint32_t(1));
             StringCompressor::Instance().EncodeString("A", 256, s); s.Write(std::uint8_t(9));
             s.WriteCompressed(std::uint32_t(0)); }},
        {"duplicate row", [](BitStream& s) {
             // With no columns a row consists of its ID alone, which leaves the repeated ID 1 as
             // the reason for the refusal.
             s.WriteCompressed(std::uint32_t(0)); s.WriteCompressed(std::uint32_t(2));
             s.Write(std::uint32_t(1)); s.Write(std::uint32_t(1)); }},
        {"binary longer than the stream", [](BitStream& s) {
             s.WriteCompressed(std::uint32_t(1));
             StringCompressor::Instance().EncodeString("B", 256, s); s.Write(std::uint8_t(KitTable::kBinary));
             // The set bit marks the cell as present, then a length of 60000 is announced with no
             // content behind it. The reader must compare the length with what is left in the
             // stream.
             s.WriteCompressed(std::uint32_t(1)); s.Write(std::uint32_t(1)); s.Write1(); s.WriteCompressed(std::uint32_t(60000)); }},
    };
    for (const Case& c : cases)
    {
        BitStream stream;
        c.write(stream);
        KitTable back;
        EXPECT_FALSE(back.Deserialize(stream)) << c.name;
    }
}

TEST(KitTable, CellsOfAllRowsTogetherAreCappedSinceAnAbsentCellCostsOneBit)
{
    // The widest table, every cell absent: 36 bytes a row on the wire, 256 cells in memory.
    const auto wideTable = [](std::uint32_t rows) {
        BitStream stream;
        stream.WriteCompressed(KitTable::kMaximumColumns);
        for (std::uint32_t column = 0; column < KitTable::kMaximumColumns; ++column)
        {
            // Numbering the names keeps them distinct; equal names would get the table refused as
            // a duplicate column before the cell limit came into play.
            StringCompressor::Instance().EncodeString("C" + std::to_string(column), KitTable::kMaximumNameLength,
                                                      stream);
            stream.Write(std::uint8_t(KitTable::kNumeric));
        }
        stream.WriteCompressed(rows);
        for (std::uint32_t row = 0; row < rows; ++row)
        {
            // The ID takes four bytes and 256 absent cells take 256 bits, or 32 bytes, which gives
            // the 36 bytes a row. Using the row index as the ID keeps the IDs unique.
            stream.Write(row);
            for (std::uint32_t column = 0; column < KitTable::kMaximumColumns; ++column)
                stream.Write0();
        }
        return stream;
    };
    // The largest number of full-width rows within the cell limit. The division rounds down, so
    // this many rows stay at or below the limit and one more always passes it.
    const std::uint32_t fitting = KitTable::kMaximumCells / KitTable::kMaximumColumns;
    BitStream largest = wideTable(fitting);
    KitTable back;
    ASSERT_TRUE(back.Deserialize(largest));
    EXPECT_EQ(back.GetRows().size(), fitting);

    BitStream beyond = wideTable(fitting + 1);
    // The refused table is small on the wire, so a check on the message size alone would not catch
    // what it would take up in memory.
    EXPECT_LT(beyond.GetNumberOfBytesUsed(), 200u * 1024u);
    // The same object still holds the table accepted above, so the refusal has to clear earlier
    // contents as well as anything read from this stream.
    EXPECT_FALSE(back.Deserialize(beyond));
    EXPECT_TRUE(back.GetColumns().empty() && back.GetRows().empty());
}

// Writes each message and reads it back through the matching Read. An update and a query carry a
// prefix between the message ID and the body, and their Read is told its length; the removal is
// written without one.
TEST(DatabaseMessages, RoundTripWithPrefixAndPassword)
{
    DatabaseMessages::UpdateRow update;
    update.prefix = {2, 0, 0};
    update.tableName = "MyGame";
    update.hasPassword = true;
    update.password = "pw";
    update.hasRowID = true;
    update.rowID = 44;
    update.cells = {{"NAT", KitTable::kNumeric, Number(1)}, {"Comment", KitTable::kString, Text("hi")}};
    BitStream stream;
    DatabaseMessages::Write(update, stream);
    // The message ID is the first byte and the prefix starts right behind it, so byte 1 is the 2
    // from the prefix set above.
    EXPECT_EQ(stream.GetData()[0], ID_DATABASE_UPDATE_ROW);
    EXPECT_EQ(stream.GetData()[1], 2);
    DatabaseMessages::UpdateRow back;
    // The 3 is the number of prefix bytes to pass over and has to match the prefix that was
    // written, or the table name would be read from the wrong place.
    ASSERT_TRUE(DatabaseMessages::Read(stream, 3, back));
    EXPECT_EQ(back.tableName, "MyGame");
    EXPECT_EQ(back.password, "pw");
    EXPECT_EQ(back.rowID, 44u);
    ASSERT_EQ(back.cells.size(), 2u);
    EXPECT_EQ(back.cells[1].cell.bytes, "hi");

    // No password is set here, so the reader has to report its absence, as opposed to the update
    // above.
    DatabaseMessages::Query query;
    query.prefix = {2, 0, 0};
    query.tableName = "MyGame";
    query.rowIDs = {1, 2};
    BitStream queryStream;
    DatabaseMessages::Write(query, queryStream);
    DatabaseMessages::Query queryBack;
    ASSERT_TRUE(DatabaseMessages::Read(queryStream, 3, queryBack));
    EXPECT_FALSE(queryBack.hasPassword);
    EXPECT_EQ(queryBack.rowIDs, (std::vector<std::uint32_t>{1, 2}));

    DatabaseMessages::RemoveRow remove;
    remove.tableName = "MyGame";
    remove.rowID = 3;
    BitStream removeStream;
    DatabaseMessages::Write(remove, removeStream);
    DatabaseMessages::RemoveRow removeBack;
    ASSERT_TRUE(DatabaseMessages::Read(removeStream, removeBack));
    EXPECT_EQ(removeBack.rowID, 3u);
    // Goes one byte further than the truncation test for tables: losing just the last byte must be
    // refused here too.
    for (std::uint32_t bytes = 0; bytes < removeStream.GetNumberOfBytesUsed(); ++bytes)
    {
        BitStream cut(removeStream.GetData(), bytes, false);
        EXPECT_FALSE(DatabaseMessages::Read(cut, removeBack)) << bytes;
    }
}

// One serving peer and two clients: the host registers rows, the browser queries them or tries to
// change what it does not own.
struct DatabaseFixture
{
    std::unique_ptr<KitPeer> server = StartLoopbackPeer();
    std::unique_ptr<KitPeer> host = StartLoopbackPeer();
    std::unique_ptr<KitPeer> browser = StartLoopbackPeer();
    DatabaseServer database;
    DatabaseClient hostClient;
    DatabaseClient browserClient;
    // Copies of the row events in the order the server raised them. Tests wait for the first one
    // and take the row ID from it.
    std::vector<DatabaseServer::RowEvent> events;

    // Starting a peer can fail, so the pointers are checked before anything is attached. The
    // result is true when both clients are connected to the server.
    bool Open()
    {
        if (!server || !host || !browser)
            return false;
        // All three plugins get the same prefix, because it is part of each update and query and
        // both ends have to agree on it.
        const std::vector<std::uint8_t> prefix = {2, 0, 0};
        database.SetMessagePrefix(prefix);
        hostClient.SetMessagePrefix(prefix);
        browserClient.SetMessagePrefix(prefix);
        database.AddTable("MyGame", {});
        DatabaseServer::TableSettings locked;
        locked.queryPassword = "let me see";
        database.AddTable("Locked", locked);
        // The column is added before the row is fetched, so the row has a cell at the returned
        // index when the GUID is stored. The callback captures this, so the fixture must stay
        // where it is once opened.
        database.onRowUpdated = [this](const DatabaseServer::RowEvent& event, KitTable& table) {
            events.push_back(event);
            const int column = table.AddColumn("GUID", KitTable::kString);
            table.GetRow(event.rowID)->cells[std::size_t(column)] = Text(event.guid.ToString());
        };
        server->AttachPlugin(&database);
        host->AttachPlugin(&hostClient);
        browser->AttachPlugin(&browserClient);
        return ConnectPair(*server, *host) && ConnectPair(*server, *browser);
    }
    // Dereferences the server, so it needs an Open that found all the peers.
    SystemAddress ServerAddress() const { return LoopbackAddress(PortOf(*server)); }
    // Pumps the server (which runs the plugin) until the browser gets an answer.
    bool Answer(Received& answer)
    {
        // Each ReceiveUntil has a condition that is true at once and no waiting time, so it takes
        // what is there and returns; WaitUntil does the repeating. Both peers are served in one
        // loop because the browser's answer depends on the server's turn. The first message wins,
        // and the argument is left alone when nothing arrives.
        std::vector<Received> atServer;
        std::vector<Received> atBrowser;
        const bool done = WaitUntil([&] {
            ReceiveUntil(*server, atServer, [] { return true; }, 0);
            ReceiveUntil(*browser, atBrowser, [] { return true; }, 0);
            return !atBrowser.empty();
        });
        if (done)
            answer = atBrowser.front();
        return done;
    }
    // The condition is never true, so this runs for the whole time given. What the server receives
    // is thrown away; the effect on its plugin is what counts.
    void PumpServer(std::uint32_t milliseconds)
    {
        std::vector<Received> atServer;
        ReceiveUntil(*server, atServer, [] { return false; }, milliseconds);
    }
    // Returns an empty table when sending fails, no answer comes or the answer has another ID, so
    // a caller expecting rows should check their number before indexing.
    KitTable Query(const std::string& table)
    {
        KitTable result;
        Received answer;
        if (browserClient.QueryTable(table, nullptr, {}, {}, ServerAddress()) && Answer(answer) &&
            answer.id() == ID_DATABASE_QUERY_REPLY)
        {
            // Skips the message ID; the table follows it directly, with no prefix in the reply.
            BitStream stream(answer.bytes.data() + 1, answer.bytes.size() - 1, false);
            result.Deserialize(stream);
        }
        return result;
    }
};

TEST(DatabasePlugins, HostsRegisterRowsThatOthersQuery)
{
    DatabaseFixture fixture;
    ASSERT_TRUE(fixture.Open());
    const std::vector<DatabaseMessages::CellUpdate> row = {
        {"NAT", KitTable::kNumeric, Number(0)},
        {"Game name", KitTable::kString, Text("Castle siege")},
        {"Port", KitTable::kNumeric, Number(25000)},
    };
    // No row ID is given (false, 0), so the server adds a row and picks the ID itself. The table
    // starts without columns and gets them from these cells.
    ASSERT_TRUE(fixture.hostClient.UpdateRow("MyGame", nullptr, DatabaseMessages::kUpdateOrAddRow, false, 0, row,
                                             fixture.ServerAddress()));
    ASSERT_TRUE(WaitUntil([&] {
        fixture.PumpServer(1);
        return !fixture.events.empty();
    }));
    EXPECT_TRUE(fixture.events[0].isNewRow);
    EXPECT_EQ(fixture.events[0].sender, LoopbackAddress(PortOf(*fixture.host)));

    const KitTable table = fixture.Query("MyGame");
    ASSERT_EQ(table.GetRows().size(), 1u);
    // NAT, Game name and Port come from the update at positions 0 to 2, and the callback in the
    // fixture adds GUID at position 3.
    ASSERT_EQ(table.GetColumns().size(), 4u);
    EXPECT_EQ(table.GetRows()[0].cells[1].bytes, "Castle siege");
    EXPECT_EQ(table.GetRows()[0].cells[2].number, 25000.0);
    // Asked about the unassigned address, the host gives its own GUID, which is what the callback
    // should have stored for the sender.
    EXPECT_EQ(table.GetRows()[0].cells[3].bytes,
              fixture.host->GetGuidFromSystemAddress(UNASSIGNED_SYSTEM_ADDRESS).ToString());

    Received answer;
    // Each request is answered before the next one goes out, because Answer takes the first
    // message it finds without matching it to a request.
    ASSERT_TRUE(fixture.browserClient.QueryTable("NoSuchGame", nullptr, {}, {}, fixture.ServerAddress()));
    ASSERT_TRUE(fixture.Answer(answer));
    EXPECT_EQ(answer.id(), ID_DATABASE_UNKNOWN_TABLE);
    ASSERT_TRUE(fixture.browserClient.QueryTable("Locked", "guess", {}, {}, fixture.ServerAddress()));
    ASSERT_TRUE(fixture.Answer(answer));
    EXPECT_EQ(answer.id(), ID_DATABASE_INCORRECT_PASSWORD);
    ASSERT_TRUE(fixture.browserClient.QueryTable("Locked", "let me see", {}, {}, fixture.ServerAddress()));
    ASSERT_TRUE(fixture.Answer(answer));
    EXPECT_EQ(answer.id(), ID_DATABASE_QUERY_REPLY);
}

TEST(DatabasePlugins, OnlyTheOwnerChangesARowAndItLeavesWithIt)
{
    DatabaseFixture fixture;
    ASSERT_TRUE(fixture.Open());
    const std::vector<DatabaseMessages::CellUpdate> row = {{"Game name", KitTable::kString, Text("Mine")}};
    ASSERT_TRUE(fixture.hostClient.UpdateRow("MyGame", nullptr, DatabaseMessages::kUpdateOrAddRow, false, 0, row,
                                             fixture.ServerAddress()));
    ASSERT_TRUE(WaitUntil([&] {
        fixture.PumpServer(1);
        return !fixture.events.empty();
    }));
    // The browser needs the ID chosen by the server to aim at the host's row.
    const std::uint32_t rowID = fixture.events[0].rowID;

    // Someone else tries to overwrite and remove the row.
    const std::vector<DatabaseMessages::CellUpdate> hijack = {{"Game name", KitTable::kString, Text("Theirs")}};
    fixture.browserClient.UpdateRow("MyGame", nullptr, DatabaseMessages::kUpdateOrAddRow, true, rowID, hijack,
                                    fixture.ServerAddress());
    fixture.browserClient.RemoveRow("MyGame", nullptr, rowID, fixture.ServerAddress());
    // Waiting for both refusals makes sure that the update and the removal have been handled
    // before the table is queried; otherwise an untouched row would prove nothing.
    ASSERT_TRUE(WaitUntil([&] {
        fixture.PumpServer(1);
        return fixture.database.refusedChanges == 2;
    }));
    KitTable table = fixture.Query("MyGame");
    ASSERT_EQ(table.GetRows().size(), 1u);
    EXPECT_EQ(table.GetRows()[0].cells[0].bytes, "Mine");

    // The owner leaves: its row goes with it.
    fixture.host->CloseConnection(fixture.ServerAddress(), true, 0, LOW_PRIORITY);
    // Looks at the server's own table, so the row is known to be gone before the browser asks for
    // it.
    ASSERT_TRUE(WaitUntil([&] {
        fixture.PumpServer(1);
        return fixture.database.GetTable("MyGame")->GetRows().empty();
    }));
    EXPECT_TRUE(fixture.Query("MyGame").GetRows().empty());
}
} // namespace
