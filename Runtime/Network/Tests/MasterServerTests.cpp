#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Network/Kit/BitStream.h"
#include "Runtime/Network/Kit/KitPeer.h"
#include "Runtime/Network/Kit/MessageIdentifiers.h"
#include "Runtime/Network/Kit/RecordingKitPeer.h"
#include "Runtime/Network/Kit/Tests/KitTestSupport.h"
#include "Runtime/Network/MasterServerInterface.h"
#include "Runtime/Network/NetworkAddresses.h"
#include "Runtime/Network/Tests/ChosenAddresses.h"
#include "Runtime/Network/Tests/NetworkTestSupport.h"
#include "Runtime/Network/Tests/Services/MasterServerService.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using NetworkTest::ChosenAddresses;

// Every log entry's text, plain ones included.
std::vector<std::string> g_LogLines;
// Registered by its address as a plain function, so it has no object to write to; that is why the
// lines go into the global g_LogLines.
bool CollectLogLine(LogSeverity, const char* format, va_list args)
{
    // vsnprintf writes at most 2047 characters and the terminating zero, so a longer entry is cut
    // and a search for text beyond that point finds nothing.
    char text[2048];
    std::vsnprintf(text, sizeof(text), format, args);
    g_LogLines.push_back(text);
    return true;
}
// Collects log lines for as long as the object lives. The list is global and the constructor
// empties it, so keep one of these alive at a time: a second would wipe what the first had
// gathered.
struct LogLines
{
    LogLines()
    {
        // Emptied before the listener is added, so a line left from an earlier scope cannot
        // satisfy Contains.
        g_LogLines.clear();
        AddLogListener(&CollectLogLine);
    }
    ~LogLines() { RemoveLogListener(&CollectLogLine); }
    bool Contains(const std::string& text) const
    {
        return std::any_of(g_LogLines.begin(), g_LogLines.end(),
                           [&](const std::string& line) { return line.find(text) != std::string::npos; });
    }
};

bool Called(const RecordingKitPeer& peer, const std::string& text)
{
    return std::any_of(peer.calls.begin(), peer.calls.end(),
                       [&](const std::string& call) { return call.find(text) != std::string::npos; });
}

std::string AddressEntry(const char* address)
{
    std::string entry = address;
    entry.resize(16, '\0');
    return entry;
}

// ---- against the master server service on loopback ------------------------------------

class MasterServerLoopback : public ::testing::Test
{
protected:
    // The order matters: the address source is replaced before anything registers, and Configure
    // comes after the service has started because it copies the service's port.
    void SetUp() override
    {
        SetAddressSourceForTesting(&addresses);
        ASSERT_TRUE(service.Start());
        game.SetBindAddress("127.0.0.1");
        // The session's own script messages are dropped, so the list holds nothing but what the
        // two clients report.
        game.SetMessageSink([](const char*, std::optional<int>) {});
        Configure(host);
        Configure(browser);
        host.LinkSession(&game);
    }
    // The host is unlinked first, so the session's disconnect no longer involves it. The address
    // source is a member of this fixture, so the global pointer to it has to be cleared before the
    // fixture goes.
    void TearDown() override
    {
        host.LinkSession(nullptr);
        game.Disconnect(0, true);
        SetAddressSourceForTesting(nullptr);
    }
    // Host and browser report into the same list, so a count cannot tell which of them spoke. The
    // tests go by the event number instead: 3 follows a registration, 4 a host list.
    void Configure(MasterServerClient& client)
    {
        client.SetBindAddress("127.0.0.1");
        client.SetIPAddress("127.0.0.1");
        client.SetPort(service.Port());
        // Reads the member anew at each call, so adding to now takes effect in the next frame.
        client.SetClock([this] { return now; });
        client.SetMessageSink([this](const char* message, std::optional<int> argument) {
            messages.push_back(NetworkTest::Message(message, argument));
        });
    }
    // One pass steps the services, then the session, then both clients, and only then asks the
    // condition, which therefore sees the result of a whole frame. A condition that is true at
    // once makes this a single frame.
    bool Pump(const std::function<bool()>& done)
    {
        return KitTest::WaitUntil([&] {
            service.Update();
            // Null except in the redirect test, which has a second master server to step.
            if (second != nullptr)
                second->Update();
            game.NetworkUpdate();
            host.NetworkUpdate();
            browser.NetworkUpdate();
            return done();
        });
    }
    // A few frames for what should not happen.
    void Settle()
    {
        // The pauses give datagrams time to arrive. Without them all 20 frames could be over
        // before a message that should not have been sent showed up.
        for (int i = 0; i < 20; ++i)
        {
            Pump([] { return true; });
            KitSleep(5);
        }
    }
    int Count(const std::string& message) const { return int(std::count(messages.begin(), messages.end(), message)); }
    // Null for a missing table, for no row and for more than one, so a registration that added a
    // second row instead of changing the first fails the test. The pointer leads into the table's
    // own rows; use it before the next frame.
    const KitTable::Row* OnlyRow(MasterServerService& at, const char* gameType)
    {
        KitTable* table = at.Table(gameType);
        return table != nullptr && table->GetRows().size() == 1 ? &table->GetRows()[0] : nullptr;
    }
    std::string Cell(MasterServerService& at, const char* gameType, const char* column)
    {
        KitTable* table = at.Table(gameType);
        const KitTable::Row* row = OnlyRow(at, gameType);
        const int index = table != nullptr ? table->ColumnIndex(column) : -1;
        if (row == nullptr || index < 0)
            return "<none>";
        const KitTable::Cell& cell = row->cells[std::size_t(index)];
        return table->GetColumns()[std::size_t(index)].type == KitTable::kNumeric ? std::to_string(int(cell.number))
                                                                                   : cell.bytes;
    }
    // The session has to be running before RegisterHost, which otherwise gives up with event 2.
    // Success means that the master server has answered: the row identifier is -1 until then and 0
    // or more afterwards.
    bool StartAndRegister(const char* gameName = "Arena")
    {
        if (game.InitializeServer(8, 0, false) != kNetworkNoError)
            return false;
        host.RegisterHost("shooter", gameName, "fun");
        return Pump([&] { return host.GetRowIdentifier() >= 0; });
    }

    // The loopback address is listed to show that it stays out of the row: the address cell is
    // expected to hold just the other two.
    ChosenAddresses addresses{{"127.0.0.1", "192.168.1.5", "10.1.2.3"}};
    MasterServerService service;
    MasterServerService* second = nullptr;
    NetworkSession game;
    MasterServerClient host;
    MasterServerClient browser;
    std::int64_t now = 1000;
    std::vector<std::string> messages;
};

TEST_F(MasterServerLoopback, ARegisteredRowCarriesTheHostAndUpdatesOnlyOnChange)
{
    ASSERT_TRUE(StartAndRegister());
    EXPECT_EQ(Count("OnMasterServerEvent(3)"), 1);
    EXPECT_EQ(Cell(service, "shooter", "Game name"), "Arena");
    // The server counts itself. Nobody has joined, so 1 is connected, and the 8 given to
    // InitializeServer becomes a limit of 9.
    EXPECT_EQ(Cell(service, "shooter", "Connected players"), "1");
    EXPECT_EQ(Cell(service, "shooter", "Player limit"), "9");
    EXPECT_EQ(Cell(service, "shooter", "Port"), std::to_string(game.GetLocalPort()));
    EXPECT_EQ(Cell(service, "shooter", "Comment"), "fun");
    EXPECT_EQ(Cell(service, "shooter", "GUID"), game.GetLocalGUID());
    EXPECT_EQ(Cell(service, "shooter", "IP address"), AddressEntry("192.168.1.5") + AddressEntry("10.1.2.3"));
    EXPECT_EQ(service.RowUpdates(), 1u);

    // A second registration a second later is dropped.
    now += 1;
    // The game name differs from the first registration, so it is the one second between the two,
    // not equal content, that stops this one.
    host.RegisterHost("shooter", "Other", "");
    Settle();
    EXPECT_EQ(service.RowUpdates(), 1u);

    // After the update rate, nothing changed: nothing is sent.
    now += 11;
    // The clock is at 1012, 12 seconds after the registration, so the missing change is all that
    // holds an update back.
    Settle();
    EXPECT_EQ(service.RowUpdates(), 1u);

    // A changed value goes out with the row identifier: the same row changes.
    game.SetIncomingPassword("secret");
    // The clock is not moved again: the quiet frames before must not have used up the update that
    // was due.
    ASSERT_TRUE(Pump([&] { return service.RowUpdates() == 2; }));
    ASSERT_TRUE(Pump([&] { return Cell(service, "shooter", "Password protected") == "1"; }));
    // Still one: changing a row does not announce another registration.
    EXPECT_EQ(Count("OnMasterServerEvent(3)"), 1);

    host.UnregisterHost();
    // The table itself stays when its last row goes, which is why the pointer can be followed
    // here.
    ASSERT_TRUE(Pump([&] { return service.Table("shooter")->GetRows().empty(); }));
    EXPECT_EQ(host.GetRowIdentifier(), -1);
}

TEST_F(MasterServerLoopback, NoAutomaticUpdateWhileTheGameNameIsOneCharacter)
{
    ASSERT_TRUE(StartAndRegister("A"));
    game.SetIncomingPassword("secret");
    // The same password change and the same 11 seconds lead to an update in the test above; here
    // the one-character name suppresses it, though the registration itself went through.
    now += 11;
    Settle();
    EXPECT_EQ(service.RowUpdates(), 1u);
    EXPECT_EQ(Cell(service, "shooter", "Password protected"), "0");
}

TEST_F(MasterServerLoopback, AQueryYieldsTheRowsWithTheRegistrantsGUIDAndTheIdleQueryPeerCloses)
{
    ASSERT_TRUE(StartAndRegister());
    browser.QueryHostList("shooter");
    ASSERT_TRUE(Pump([&] { return Count("OnMasterServerEvent(4)") == 1; }));
    ASSERT_EQ(browser.GetHostList().size(), 1u);
    // This local hides the fixture's member host. It refers into the browser's list, so it is read
    // before another query can replace that list.
    const HostData& host = browser.GetHostList()[0];
    EXPECT_EQ(host.gameType, "shooter");
    EXPECT_EQ(host.gameName, "Arena");
    EXPECT_EQ(host.connectedPlayers, 1);
    EXPECT_EQ(host.playerLimit, 9);
    EXPECT_EQ(host.ip, (std::vector<std::string>{"192.168.1.5", "10.1.2.3"}));
    EXPECT_EQ(host.port, game.GetLocalPort());
    EXPECT_FALSE(host.passwordProtected);
    EXPECT_EQ(host.comment, "fun");
    EXPECT_EQ(host.guid, game.GetLocalGUID());

    // The clock goes to 1020, exactly 20 idle seconds, and the peer must stay open; 1021 is the
    // first value past the limit.
    now += 20;
    Settle();
    EXPECT_TRUE(browser.GetQueryPeer().IsActive()) << "20 seconds are not yet more than 20";
    now += 1;
    // One frame is enough, as the client closes the peer by its own clock and waits for no answer.
    Pump([] { return true; });
    EXPECT_FALSE(browser.GetQueryPeer().IsActive());
}

TEST_F(MasterServerLoopback, RedirectsMoveTheRowAndTheQueriesToTheNewMasterServer)
{
    // Reached by Pump through second; unless it is stepped there, the redirected clients get no
    // answer. It is a local, so Pump must not run after this test body has ended.
    MasterServerService moved;
    ASSERT_TRUE(moved.Start());
    second = &moved;
    ASSERT_TRUE(StartAndRegister());
    browser.QueryHostList("shooter");
    ASSERT_TRUE(Pump([&] { return Count("OnMasterServerEvent(4)") == 1; }));

    // No service is started at this port. The test checks only that the address gets through to
    // the session.
    const SystemAddress facilitator = KitTest::LoopbackAddress(50005);
    // Registration travels over the game's own peer, so the master server knows the host by the
    // session's port.
    const SystemAddress hostAddress = KitTest::LoopbackAddress(std::uint16_t(game.GetLocalPort()));
    service.Redirect(hostAddress, moved.Address(), facilitator);
    ASSERT_TRUE(Pump([&] { return OnlyRow(moved, "shooter") != nullptr; }));
    EXPECT_EQ(host.GetAddress(), moved.Address());
    EXPECT_EQ(game.GetFacilitatorAddress(), facilitator);
    EXPECT_EQ(Cell(moved, "shooter", "GUID"), game.GetLocalGUID());
    ASSERT_TRUE(Pump([&] { return service.Table("shooter")->GetRows().empty(); }))
        << "the old connection closes and its row goes with it";

    // Queries use a peer of their own, so the browser is known to the service by that peer's
    // address and port, and a redirect for the game's address would not reach it.
    const SystemAddress browserAddress = browser.GetQueryPeer().GetInternalID(UNASSIGNED_SYSTEM_ADDRESS);
    service.Redirect(browserAddress, moved.Address(), facilitator);
    // The test does not query again: the second event 4 comes from the client repeating its query
    // at the new master server.
    ASSERT_TRUE(Pump([&] { return Count("OnMasterServerEvent(4)") == 2; }));
    EXPECT_EQ(browser.GetAddress(), moved.Address());
    ASSERT_EQ(browser.GetHostList().size(), 1u);
    EXPECT_EQ(browser.GetHostList()[0].gameType, "shooter");
}

TEST_F(MasterServerLoopback, TextsAreLoggedAndALostConnectionRegistersAgain)
{
    ASSERT_TRUE(StartAndRegister());
    const SystemAddress hostAddress = KitTest::LoopbackAddress(std::uint16_t(game.GetLocalPort()));
    {
        LogLines log;
        service.SendText(hostAddress, "maintenance at noon");
        ASSERT_TRUE(Pump([&] { return log.Contains("Message from master server: maintenance at noon"); }));
    }

    // The cast to a reference throws std::bad_cast if the session's peer is not a KitPeer. The
    // short timeout lets the game notice the lost connection within the test's waits.
    dynamic_cast<KitPeer&>(game.GetPeer()).SetTimeoutTime(500);
    service.Close(hostAddress, false);
    // The old row must be seen to go first, or it would satisfy the last wait below although
    // nothing had registered again.
    ASSERT_TRUE(Pump([&] { return service.Table("shooter")->GetRows().empty(); }));
    ASSERT_TRUE(Pump([&] { return Count("OnMasterServerEvent(3)") == 2; }));
    ASSERT_TRUE(Pump([&] { return OnlyRow(service, "shooter") != nullptr; }));
    EXPECT_EQ(Cell(service, "shooter", "GUID"), game.GetLocalGUID());
}

// ---- against a recording peer ----------------------------------------------------------

class MasterServerRecording : public ::testing::Test
{
protected:
    void SetUp() override
    {
        SetAddressSourceForTesting(&addresses);
        // The order of creation tells the peers apart: the session makes the first and the client
        // the second, so the session has to be built first.
        std::vector<RecordingKitPeer*> made;
        NetworkKitFactory::SetPeerMakerForTesting([&] {
            made.push_back(new RecordingKitPeer());
            return made.back();
        });
        session = std::make_unique<NetworkSession>();
        client = std::make_unique<MasterServerClient>();
        // The maker holds a reference to the local vector made, so it must be gone before SetUp
        // returns.
        NetworkKitFactory::SetPeerMakerForTesting({});
        gamePeer = made[0];
        queryPeer = made[1];
        gamePeer->internalAddress.port = 7000;
        session->SetMessageSink([](const char*, std::optional<int>) {});
        client->LinkSession(session.get());
        // No port is set, so the client keeps its default, which has to be the 23466 in master for
        // the tests to work.
        client->SetIPAddress("127.0.0.1");
        client->SetClock([this] { return now; });
        client->SetMessageSink([this](const char* message, std::optional<int> argument) {
            messages.push_back(NetworkTest::Message(message, argument));
        });
    }
    void TearDown() override
    {
        client.reset();
        session.reset();
        SetAddressSourceForTesting(nullptr);
    }
    // A server whose game peer is connected to the master server.
    void StartServer(int players)
    {
        ASSERT_EQ(session->InitializeServer(8, 7000, false), kNetworkNoError);
        // Each request comes from a port of its own, 9000, 9001 and so on, so they count as
        // different players; the one update below takes in the whole queue.
        for (int i = 0; i < players; ++i)
            gamePeer->QueueIncoming(NetworkTest::ConnectionRequest(), SystemAddress(inet_addr("127.0.1.1"), 9000 + i));
        session->NetworkUpdate();
        ASSERT_EQ(session->GetConnectionCount(), players);
        // With the master server listed as connected, a registration is sent at once. Tests that
        // need a pending attempt clear this list.
        gamePeer->connected.push_back(master);
    }
    // A query under way: the query peer connected to the master server.
    void ConnectQueryPeer()
    {
        // The query comes first and the acceptance second: the client must have an attempt under
        // way for the acceptance to belong to.
        client->QueryHostList("shooter");
        queryPeer->connected.push_back(master);
        FromMasterServer(*queryPeer, {ID_CONNECTION_REQUEST_ACCEPTED});
    }
    // Delivers one message and runs the update that reads it: packets at the game peer are read by
    // the session, which hands them on to the client, those at the query peer by the client
    // itself. The default sender equals master.
    void FromMasterServer(RecordingKitPeer& peer, const std::vector<std::uint8_t>& bytes,
                          const SystemAddress& from = SystemAddress(inet_addr("127.0.0.1"), 23466))
    {
        peer.QueueIncoming(bytes, from);
        if (&peer == gamePeer)
            session->NetworkUpdate();
        else
            client->NetworkUpdate();
    }
    std::vector<DatabaseMessages::UpdateRow> SentRows() const
    {
        std::vector<DatabaseMessages::UpdateRow> rows;
        for (const RecordingKitPeer::SentMessage& sent : gamePeer->sent)
        {
            BitStream in(sent.bytes.data(), std::uint32_t(sent.bytes.size()), false);
            DatabaseMessages::UpdateRow row;
            // The size is checked before the first byte is looked at. Messages with another
            // identifier are passed over, so the result holds row updates only, in sending order.
            if (!sent.bytes.empty() && sent.bytes[0] == ID_DATABASE_UPDATE_ROW && DatabaseMessages::Read(in, 3, row))
                rows.push_back(row);
        }
        return rows;
    }
    // Builds a host list reply, the identifier followed by the serialized table, so a test has to
    // describe nothing but the table.
    std::vector<std::uint8_t> HostList(const std::function<void(KitTable&)>& fill)
    {
        KitTable table;
        fill(table);
        return NetworkTest::Bytes([&](BitStream& out) {
            out.Write(std::uint8_t(ID_DATABASE_QUERY_REPLY));
            table.Serialize(out);
        });
    }
    int Count(const std::string& message) const { return int(std::count(messages.begin(), messages.end(), message)); }

    const SystemAddress master = SystemAddress(inet_addr("127.0.0.1"), 23466);
    ChosenAddresses addresses{{"127.0.0.1", "192.168.1.5", "10.1.2.3"}};
    RecordingKitPeer* gamePeer = nullptr;
    RecordingKitPeer* queryPeer = nullptr;
    std::unique_ptr<NetworkSession> session;
    std::unique_ptr<MasterServerClient> client;
    std::int64_t now = 1000;
    std::vector<std::string> messages;
};

// The columns a master server returns: the client's eight and the registrant's GUID.
void HostColumns(KitTable& table, std::size_t count = 9)
{
    // FillRow fills cells by position, so both arrays must keep the same order. GUID comes last,
    // so a count of 8 leaves out just that column; counts above 9 would read past the array.
    const std::pair<const char*, KitTable::ColumnType> columns[] = {
        {"NAT", KitTable::kNumeric},        {"Game name", KitTable::kString},
        {"Connected players", KitTable::kNumeric}, {"Player limit", KitTable::kNumeric},
        {"Password protected", KitTable::kNumeric}, {"IP address", KitTable::kBinary},
        {"Port", KitTable::kNumeric},       {"Comment", KitTable::kString},
        {"GUID", KitTable::kString}};
    for (std::size_t c = 0; c < count; ++c)
        table.AddColumn(columns[c].first, columns[c].second);
}

// A row has cells only for columns that exist when it is added, so the columns go in first. The
// port is a double, like every numeric cell, which lets a test pass 1e300.
void FillRow(KitTable::Row& row, const std::string& addresses, double port = 7000)
{
    const auto number = [](double value) {
        KitTable::Cell cell;
        cell.isEmpty = false;
        cell.number = value;
        return cell;
    };
    const auto bytes = [](const std::string& value) {
        KitTable::Cell cell;
        cell.isEmpty = false;
        cell.bytes = value;
        return cell;
    };
    // 3.9 connected players shows that numbers are truncated, not rounded: the host list must say
    // 3.
    const KitTable::Cell cells[] = {number(1), bytes("Arena"), number(3.9), number(8), number(1),
                                    bytes(addresses), number(port), bytes("fun"), bytes("42")};
    for (std::size_t c = 0; c < row.cells.size() && c < 9; ++c)
        row.cells[c] = cells[c];
}

TEST_F(MasterServerRecording, ADedicatedServerDoesNotCountItself)
{
    StartServer(3);
    for (const bool dedicated : {true, false})
    {
        // Ten seconds on, so the second registration is not dropped as coming too soon after the
        // first.
        now += 10;
        client->SetDedicatedServer(dedicated);
        gamePeer->sent.clear();
        client->RegisterHost("shooter", "Arena", "");
        const std::vector<DatabaseMessages::UpdateRow> rows = SentRows();
        ASSERT_EQ(rows.size(), 1u) << dedicated;
        // Eight cells, not nine: the GUID column is missing from what the client sends.
        ASSERT_EQ(rows[0].cells.size(), 8u);
        EXPECT_EQ(rows[0].prefix, (std::vector<std::uint8_t>{2, 0, 0}));
        // No identifier has come back from the master server, so neither update can name a row to
        // change.
        EXPECT_FALSE(rows[0].hasRowID);
        // Three players are connected. A dedicated server reports 3 of 8, one that plays along
        // counts itself and reports 4 of 9.
        EXPECT_EQ(rows[0].cells[2].cell.number, dedicated ? 3 : 4);
        EXPECT_EQ(rows[0].cells[3].cell.number, dedicated ? 8 : 9);
    }
}

TEST_F(MasterServerRecording, RegistrationsThatCannotBeMadeSayWhyAndSendNothing)
{
    struct Case
    {
        const char* gameType;
        const char* gameName;
        bool running;
        const char* message;
        const char* text;
    };
    const Case cases[] = {
        {"", "Arena", true, "OnMasterServerEvent(0)", "Empty game type given during host registration, aborting"},
        {"shooter", "", true, "OnMasterServerEvent(1)", "Empty game name given during host registration, aborting"},
        {"shooter", "Arena", false, "OnMasterServerEvent(2)", "It's not possible to register a host until it is running."},
    };
    for (const Case& c : cases)
    {
        // The first case starts the server and the second finds it running; the third stops it, so
        // the order of the cases matters.
        if (c.running && !gamePeer->IsActive())
            StartServer(0);
        if (!c.running)
            session->Disconnect(0, true);
        messages.clear();
        // Cleared after starting or stopping the session, so that only what RegisterHost itself
        // sends is counted.
        gamePeer->ClearRecording();
        now += 10;
        LogCapture log;
        client->RegisterHost(c.gameType, c.gameName, "");
        EXPECT_EQ(messages, std::vector<std::string>{c.message});
        EXPECT_TRUE(log.Contains(c.text)) << c.text;
        EXPECT_TRUE(gamePeer->sent.empty()) << c.message;
        EXPECT_FALSE(client->IsRegistrationPending());
    }
}

TEST_F(MasterServerRecording, HostListRowsAreReadOnlyWhenWellFormed)
{
    ConnectQueryPeer();
    struct Case
    {
        const char* name;
        std::function<void(KitTable&)> fill;
        std::vector<std::vector<std::string>> addresses; // one list per accepted row
        const char* error;
    };
    const std::string two = AddressEntry("192.168.1.5") + AddressEntry("10.0.0.2");
    // An address list of {{}} means a row accepted without any address, {} that no row was
    // accepted. A 20-byte address cell is no multiple of 16 and costs the row its addresses only,
    // while a bad port or column costs the whole row.
    const Case cases[] = {
        {"two addresses and a zero entry",
         [&](KitTable& t) { HostColumns(t); FillRow(*t.AddRow(0), two + std::string(16, '\0')); },
         {{"192.168.1.5", "10.0.0.2"}}, nullptr},
        {"a 20-byte address cell",
         [&](KitTable& t) { HostColumns(t); FillRow(*t.AddRow(0), std::string(20, '1')); },
         {{}}, "Malformed data inside IP information packet. Size was 20.000000"},
        {"an address without its terminating zero",
         [&](KitTable& t) { HostColumns(t); FillRow(*t.AddRow(0), std::string(16, '7')); },
         {{std::string(16, '7')}}, nullptr},
        {"port 0", [&](KitTable& t) { HostColumns(t); FillRow(*t.AddRow(0), two, 0); }, {},
         "Received malformed data in the host list from the master server"},
        {"a port no int holds", [&](KitTable& t) { HostColumns(t); FillRow(*t.AddRow(0), two, 1e300); }, {},
         "Received malformed data in the host list from the master server"},
        {"no GUID column", [&](KitTable& t) { HostColumns(t, 8); FillRow(*t.AddRow(3), two); }, {},
         "Received malformed data in the host list from the master server"},
        {"a name column of numbers",
         [&](KitTable& t) {
             t.AddColumn("NAT", KitTable::kNumeric);
             t.AddColumn("Game name", KitTable::kNumeric);
             KitTable::Row* row = t.AddRow(0);
             // Marked as filled so that emptiness cannot be the reason for refusing the row.
             row->cells[0].isEmpty = row->cells[1].isEmpty = false;
         },
         {}, "Received malformed data in the host list from the master server"},
    };
    for (const Case& c : cases)
    {
        messages.clear();
        LogCapture log;
        FromMasterServer(*queryPeer, HostList(c.fill));
        // The event comes even when no row was accepted: it says that the query has ended, not
        // that hosts were found.
        EXPECT_EQ(messages, std::vector<std::string>{"OnMasterServerEvent(4)"}) << c.name;
        ASSERT_EQ(client->GetHostList().size(), c.addresses.size()) << c.name;
        for (std::size_t i = 0; i < c.addresses.size(); ++i)
            EXPECT_EQ(client->GetHostList()[i].ip, c.addresses[i]) << c.name;
        if (c.error != nullptr)
        {
            EXPECT_TRUE(log.Contains(c.error)) << c.name;
        }
    }

    // An unreadable table still ends the query, with an empty list.
    messages.clear();
    LogCapture log;
    FromMasterServer(*queryPeer, {ID_DATABASE_QUERY_REPLY, 0xFF, 0xFF});
    EXPECT_EQ(messages, std::vector<std::string>{"OnMasterServerEvent(4)"});
    EXPECT_TRUE(client->GetHostList().empty());
    // At least 1 rather than exactly 1, because the statistics run on through all the cases above.
    EXPECT_GE(client->GetStatistics().malformedMessages, 1u);
}

TEST_F(MasterServerRecording, AcceptedRowsBecomeHostData)
{
    ConnectQueryPeer();
    FromMasterServer(*queryPeer, HostList([](KitTable& t) {
        HostColumns(t);
        FillRow(*t.AddRow(5), AddressEntry("127.0.0.8"));
    }));
    ASSERT_EQ(client->GetHostList().size(), 1u);
    const HostData& host = client->GetHostList()[0];
    EXPECT_EQ(host.useNat, 1);
    EXPECT_EQ(host.gameType, "shooter");
    EXPECT_EQ(host.gameName, "Arena");
    EXPECT_EQ(host.connectedPlayers, 3) << "numbers are truncated";
    EXPECT_EQ(host.playerLimit, 8);
    EXPECT_TRUE(host.passwordProtected);
    EXPECT_EQ(host.port, 7000);
    EXPECT_EQ(host.comment, "fun");
    EXPECT_EQ(host.guid, "42");
}

TEST_F(MasterServerRecording, IdentifiersTextsAndRedirectsAreCheckedBeforeUse)
{
    StartServer(0);
    client->RegisterHost("shooter", "Arena", "");
    // Registered as soon as the row is sent; the identifier arrives later, which is what the
    // messages below are about.
    ASSERT_TRUE(client->IsRegistered());

    // Three of the four identifier bytes. The next message has all four, but 0x80000000 is
    // 2147483648, one more than an int holds.
    FromMasterServer(*gamePeer, {kMasterServerRowIdentifier, 0, 0, 1});
    EXPECT_EQ(client->GetRowIdentifier(), -1) << "cut short";
    FromMasterServer(*gamePeer, {kMasterServerRowIdentifier, 0x80, 0, 0, 0});
    EXPECT_EQ(client->GetRowIdentifier(), -1) << "beyond what an int holds";
    // The high byte comes first: 1 * 256 + 2 = 258.
    FromMasterServer(*gamePeer, {kMasterServerRowIdentifier, 0, 0, 1, 2});
    EXPECT_EQ(client->GetRowIdentifier(), 258);
    EXPECT_EQ(Count("OnMasterServerEvent(3)"), 1);
    EXPECT_EQ(client->GetStatistics().malformedMessages, 2u);

    {
        LogLines lines;
        // The length says 9 and two characters follow, so nothing may be logged; with a length of
        // 2 the same text is taken.
        FromMasterServer(*gamePeer, {kMasterServerText, 0, 0, 0, 9, 'h', 'i'});
        EXPECT_FALSE(lines.Contains("Message from master server"));
        FromMasterServer(*gamePeer, {kMasterServerText, 0, 0, 0, 2, 'h', 'i'});
        EXPECT_TRUE(lines.Contains("Message from master server: hi"));
    }
    EXPECT_EQ(client->GetStatistics().malformedMessages, 3u);

    // A redirect is taken only over the connection to the master server, and only to usable addresses.
    const auto redirect = [](std::uint32_t address, std::uint16_t port) {
        // A redirect is the identifier and two addresses with ports, the master server and the
        // facilitator, here the same one twice: 1 + 6 + 6 = 13 bytes.
        std::vector<std::uint8_t> bytes = {kMasterServerRedirect};
        for (int twice = 0; twice < 2; ++twice)
        {
            const std::uint32_t inverted = ~address;
            const auto* raw = reinterpret_cast<const std::uint8_t*>(&inverted);
            bytes.insert(bytes.end(), raw, raw + 4);
            bytes.push_back(std::uint8_t(port >> 8));
            bytes.push_back(std::uint8_t(port));
        }
        return bytes;
    };
    FromMasterServer(*gamePeer, redirect(inet_addr("0.0.0.0"), 4000));
    std::vector<std::uint8_t> cut = redirect(inet_addr("127.0.0.3"), 4000);
    cut.pop_back();
    FromMasterServer(*gamePeer, cut);
    EXPECT_EQ(client->GetAddress(), master);
    // Three from before, plus the zero address and the message that is one byte short.
    EXPECT_EQ(client->GetStatistics().malformedMessages, 5u);
    gamePeer->connected.clear();
    // Well formed and from the right address, but without a connection, so it counts as refused
    // and not as malformed.
    FromMasterServer(*gamePeer, redirect(inet_addr("127.0.0.3"), 4000));
    EXPECT_EQ(client->GetAddress(), master);
    EXPECT_EQ(client->GetStatistics().refusedMessages, 1u);

    gamePeer->connected.push_back(master);
    gamePeer->ClearRecording();
    FromMasterServer(*gamePeer, redirect(inet_addr("127.0.0.3"), 4000));
    EXPECT_EQ(client->GetAddress().ToString(), "127.0.0.3:4000");
    EXPECT_EQ(session->GetFacilitatorAddress().ToString(), "127.0.0.3:4000");
    EXPECT_TRUE(Called(*gamePeer, "Connect(127.0.0.3, 4000"));
}

TEST_F(MasterServerRecording, OnlyTheMasterServersAddressReachesTheClient)
{
    StartServer(0);
    client->RegisterHost("shooter", "Arena", "");
    // Another peer of the game sends what only the master server may send.
    gamePeer->QueueIncoming({kMasterServerRowIdentifier, 0, 0, 0, 7}, SystemAddress(inet_addr("127.0.1.1"), 9000));
    // Read by the session, which must not pass it on: the refusal counted below is that of the
    // query reply alone.
    session->NetworkUpdate();
    EXPECT_EQ(client->GetRowIdentifier(), -1);

    ConnectQueryPeer();
    FromMasterServer(*queryPeer, {ID_DATABASE_QUERY_REPLY}, SystemAddress(inet_addr("127.0.0.2"), 23466));
    EXPECT_EQ(Count("OnMasterServerEvent(4)"), 0);
    EXPECT_EQ(client->GetStatistics().refusedMessages, 1u);
}

TEST_F(MasterServerRecording, FailedConnectionsReachTheScripts)
{
    StartServer(0);
    gamePeer->connected.clear();
    for (const std::uint8_t id : {ID_CONNECTION_ATTEMPT_FAILED, ID_ALREADY_CONNECTED, ID_CONNECTION_BANNED})
    {
        now += 10;
        client->RegisterHost("shooter", "Arena", "");
        ASSERT_TRUE(client->IsRegistrationPending()) << int(id);
        messages.clear();
        FromMasterServer(*gamePeer, {id});
        // The message identifier itself becomes the argument of the script message.
        EXPECT_EQ(messages, std::vector<std::string>{"OnFailedToConnectToMasterServer(" + std::to_string(id) + ")"});
        EXPECT_FALSE(client->IsRegistrationPending()) << "a failed attempt lets the next registration try again";

        client->QueryHostList("shooter");
        ASSERT_TRUE(client->IsQueryPending());
        messages.clear();
        FromMasterServer(*queryPeer, {id});
        EXPECT_EQ(messages, std::vector<std::string>{"OnFailedToConnectToMasterServer(" + std::to_string(id) + ")"});
        EXPECT_FALSE(client->IsQueryPending());
    }
}

// A script that tries again from the message starts an attempt that is still under way afterwards.
TEST_F(MasterServerRecording, AnAttemptStartedFromAFailureMessageStays)
{
    StartServer(0);
    gamePeer->connected.clear();
    // Retries both kinds of attempt from inside the message, at the same clock time as the attempt
    // that failed.
    client->SetMessageSink([this](const char* message, std::optional<int> argument) {
        messages.push_back(NetworkTest::Message(message, argument));
        client->RegisterHost("shooter", "Arena", "");
        client->QueryHostList("shooter");
    });
    for (const std::uint8_t id : {ID_CONNECTION_ATTEMPT_FAILED, ID_ALREADY_CONNECTED, ID_CONNECTION_BANNED})
    {
        now += 10;
        client->RegisterHost("shooter", "Arena", "");
        ASSERT_TRUE(client->IsRegistrationPending()) << int(id);
        FromMasterServer(*gamePeer, {id});
        // This holds only if the client ends the failed attempt before it sends the message;
        // ending it afterwards would wipe out the one the sink has just started.
        EXPECT_TRUE(client->IsRegistrationPending()) << int(id);

        // The sink has already started a query, which is closed so that the loop begins with a
        // fresh one.
        client->CloseQueryPeer();
        client->QueryHostList("shooter");
        ASSERT_TRUE(client->IsQueryPending());
        for (const std::uint8_t lost : {id, std::uint8_t(ID_DISCONNECTION_NOTIFICATION), std::uint8_t(ID_CONNECTION_LOST)})
        {
            // Forgets the earlier Connect, so the one looked for below must come from the retry.
            queryPeer->ClearRecording();
            FromMasterServer(*queryPeer, {lost});
            EXPECT_TRUE(client->IsQueryPending()) << int(lost);
            EXPECT_TRUE(std::any_of(queryPeer->calls.begin(), queryPeer->calls.end(), [](const std::string& call) {
                return call.rfind("Connect(127.0.0.1, 23466", 0) == 0;
            })) << int(lost);
        }
    }
}

TEST_F(MasterServerRecording, DisconnectingTheSessionRemovesTheRowAndEitherMayGoFirst)
{
    StartServer(0);
    client->RegisterHost("shooter", "Arena", "");
    FromMasterServer(*gamePeer, {kMasterServerRowIdentifier, 0, 0, 0, 4});
    gamePeer->ClearRecording();
    session->Disconnect(0, true);
    ASSERT_FALSE(gamePeer->sent.empty());
    // The removal goes out first, while the connection that carries it still exists.
    EXPECT_EQ(gamePeer->sent[0].bytes[0], ID_DATABASE_REMOVE_ROW);
    EXPECT_EQ(client->GetRowIdentifier(), -1);
    EXPECT_FALSE(client->IsRegistered());

    // The session may go before the client: the client lets go of its peer.
    StartServer(0);
    now += 10;
    client->RegisterHost("shooter", "Arena", "");
    session.reset();
    EXPECT_EQ(client->GetSession(), nullptr);
    // Long enough for an automatic update to be due, so the frame below would use the destroyed
    // session if the client still held on to it. gamePeer must not be used from here on.
    now += 11;
    client->NetworkUpdate();
}
} // namespace
