/*
 * Tests how pings are queued, measured on a thread and freed. A PingService starts the first ping
 * at once and queues the others, and its Update starts at most one more when nothing is being
 * measured. The echo layer behind a measurement is swapped through a maker function: one fake
 * answers by itself, the other drops replies. The answering fake reports to a board shared with
 * the test, which can hold replies back to freeze a ping in mid-measurement. Pings are reference
 * counted, and the fixture checks after each test that none is left alive.
 */
#include "Runtime/Network/Kit/Tests/KitTestSupport.h"
#include "Runtime/Network/NetworkPing.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
// One's complement checksum as ICMP uses it, over big-endian 16-bit words. The bytes FF FF 00 02
// sum to 0x10001, the carry folds back in to give 0x0002, and the complement 0xFFFD is returned.
std::uint16_t Checksum(const std::uint8_t* bytes, std::size_t length)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < length; i += 2)
        sum += std::uint32_t(bytes[i]) << 8 | bytes[i + 1];
    // An odd last byte counts as the high half of a word whose low half is zero.
    if (length % 2 != 0)
        sum += std::uint32_t(bytes[length - 1]) << 8;
    // Folding repeats because adding the carry can itself produce a new carry.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return std::uint16_t(~sum);
}

// What the fake echo layers share with the test: where echoes went, and whether replies are held
// back (until released or the ping's wait runs out).
struct EchoBoard
{
    // Guards destinations and hold, which the measuring thread and the test both use. The
    // answering layer also takes it around its reply buffer.
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::string> destinations;
    bool hold = false;

    void Release()
    {
        {
            std::lock_guard<std::mutex> guard(lock);
            hold = false;
        }
        // Notified after the guard's scope ends, so the woken thread does not run straight into a
        // lock that is still held.
        changed.notify_all();
    }
    std::size_t Sent()
    {
        std::lock_guard<std::mutex> guard(lock);
        return destinations.size();
    }
};

// Answers each echo itself, as a host on the other side would.
class AnsweringEchoLayer : public EchoLayer
{
public:
    explicit AnsweringEchoLayer(EchoBoard& board) : m_Board(board) {}

    bool Open(std::string&) override { return true; }
    bool Send(std::uint32_t address, const std::uint8_t* message, std::size_t length) override
    {
        // The address arrives in network byte order, which is what s_addr holds, so it needs no
        // swapping before it is turned into text.
        in_addr value{};
        value.s_addr = address;
        std::lock_guard<std::mutex> guard(m_Board.lock);
        m_Board.destinations.push_back(inet_ntoa(value));
        // The reply is the request with its type and checksum changed; identifier, sequence and
        // payload come back as they were sent. The message must have at least four bytes for the
        // header writes below.
        m_Reply.assign(message, message + length);
        // Type 0 is an echo reply in ICMP.
        m_Reply[0] = 0;
        // The checksum is computed with its own field at zero, then stored high byte first.
        m_Reply[2] = m_Reply[3] = 0;
        const std::uint16_t sum = Checksum(m_Reply.data(), m_Reply.size());
        m_Reply[2] = std::uint8_t(sum >> 8);
        m_Reply[3] = std::uint8_t(sum);
        m_Board.changed.notify_all();
        return true;
    }
    int Receive(std::uint8_t* buffer, std::size_t capacity, int waitMilliseconds) override
    {
        // The predicate looks at hold alone. With hold off the call goes on at once, and returns 0
        // if no reply is stored; with hold on it waits until Release or until the time runs out,
        // which also gives 0.
        std::unique_lock<std::mutex> guard(m_Board.lock);
        if (!m_Board.changed.wait_for(guard, std::chrono::milliseconds(waitMilliseconds),
                                      [&] { return !m_Board.hold; }) ||
            m_Reply.empty() || m_Reply.size() > capacity)
            return 0;
        std::copy(m_Reply.begin(), m_Reply.end(), buffer);
        const int length = int(m_Reply.size());
        // A reply is handed out once; a second Receive without a new Send returns 0.
        m_Reply.clear();
        return length;
    }
    bool RewritesIdentifier() const override { return false; }

private:
    EchoBoard& m_Board;
    std::vector<std::uint8_t> m_Reply;
};

// The system's ICMP socket with every reply thrown away; without an ICMP socket it only waits.
class DroppingEchoLayer : public EchoLayer
{
public:
    bool Open(std::string&) override
    {
        std::string reason;
        // A failed open is remembered and not reported, so the ping goes on to its wait and the
        // test also runs where ICMP sockets are not permitted.
        m_Open = m_Inner->Open(reason);
        return true;
    }
    bool Send(std::uint32_t address, const std::uint8_t* message, std::size_t length) override
    {
        return !m_Open || m_Inner->Send(address, message, length);
    }
    int Receive(std::uint8_t* buffer, std::size_t capacity, int waitMilliseconds) override
    {
        // The inner layer may fill the buffer, but its length is discarded and 0 is returned, so
        // the caller sees no reply.
        if (m_Open)
            m_Inner->Receive(buffer, capacity, waitMilliseconds);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(waitMilliseconds));
        return 0;
    }
    bool RewritesIdentifier() const override { return m_Inner->RewritesIdentifier(); }

private:
    std::unique_ptr<EchoLayer> m_Inner = MakeSystemEchoLayer();
    bool m_Open = false;
};

class NetworkPing : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // Removes the test's maker, whose lambda may hold a pointer to this fixture.
        SetEchoLayerMakerForTesting({});
        // Catches a missing or surplus reference: every test has to give back the pings it
        // created.
        EXPECT_EQ(Ping::LiveCount(), 0);
    }
    void UseAnsweringLayer()
    {
        // The maker may run for each measurement. The layers it builds are separate, but they all
        // report to the one board, which outlives a service declared in the test body.
        SetEchoLayerMakerForTesting([this] { return std::make_unique<AnsweringEchoLayer>(board); });
    }

    EchoBoard board;
};

TEST_F(NetworkPing, ALoopbackPingEndsDoneWithItsTime)
{
    std::string reason;
    // Checked before a ping is created, so skipping leaves nothing for TearDown to count.
    if (!MakeSystemEchoLayer()->Open(reason))
        GTEST_SKIP() << "No ICMP socket can be opened here, so no round trip can be measured: " << reason;
    Ping* ping = new Ping("127.0.0.1");
    {
        // The inner scope destroys the service before the results are read; the ping survives it
        // through the test's own reference.
        PingService service;
        service.StartPing(*ping);
        ASSERT_TRUE(KitTest::WaitUntil([&] { return !service.IsRunning(); }));
    }
    EXPECT_TRUE(ping->GetIsDone());
    EXPECT_GE(ping->GetTime(), 0);
    EXPECT_LT(ping->GetTime(), kPingWaitMilliseconds);
    EXPECT_EQ(ping->GetIP(), "127.0.0.1");
    ping->Release();
}

TEST_F(NetworkPing, APingWhoseRepliesAreDroppedEndsNotDoneWhenItsWaitRunsOut)
{
    SetEchoLayerMakerForTesting([] { return std::make_unique<DroppingEchoLayer>(); });
    Ping* ping = new Ping("127.0.0.1");
    const auto start = std::chrono::steady_clock::now();
    {
        PingService service;
        service.StartPing(*ping);
        ASSERT_TRUE(KitTest::WaitUntil([&] { return !service.IsRunning(); }));
    }
    // The clock starts before StartPing, so the elapsed time covers the full wait. An early end
    // would mean that a reply or an error had cut it short.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(kPingWaitMilliseconds));
    EXPECT_FALSE(ping->GetIsDone());
    EXPECT_EQ(ping->GetTime(), -1);
    ping->Release();
}

TEST_F(NetworkPing, PingsOfOneFrameAreMeasuredInTurnAtMostOneStartedPerFrame)
{
    UseAnsweringLayer();
    // Holding the reply keeps the first ping in measurement. Without it the ping could finish
    // before Update, which would then start the second and leave one in the queue.
    board.hold = true;
    PingService service;
    std::vector<Ping*> pings = {new Ping("127.0.0.2"), new Ping("127.0.0.3"), new Ping("127.0.0.4")};
    for (Ping* ping : pings)
        service.StartPing(*ping);
    EXPECT_EQ(service.QueuedCount(), 2u);
    service.Update();
    EXPECT_EQ(service.QueuedCount(), 2u) << "a frame starts nothing while a ping is measured";

    board.Release();
    ASSERT_TRUE(KitTest::WaitUntil([&] { return !service.IsRunning(); }));
    // The first ping never entered the queue, so next counts from the second. With three pings,
    // Update leaves 3 - 1 - 1 = 1 queued and then 0.
    for (std::size_t next = 1; next < pings.size(); ++next)
    {
        service.Update();
        EXPECT_EQ(service.QueuedCount(), pings.size() - 1 - next) << "one ping per frame";
        ASSERT_TRUE(KitTest::WaitUntil([&] { return !service.IsRunning(); }));
    }
    // Read without the lock, which is fine because no measurement is running by now.
    EXPECT_EQ(board.destinations, (std::vector<std::string>{"127.0.0.2", "127.0.0.3", "127.0.0.4"}));
    for (Ping* ping : pings)
    {
        EXPECT_TRUE(ping->GetIsDone()) << ping->GetIP();
        EXPECT_GE(ping->GetTime(), 0);
        ping->Release();
    }
}

TEST_F(NetworkPing, APingDestroyedWhileMeasuredIsFreedWhenTheThreadLetsGo)
{
    UseAnsweringLayer();
    board.hold = true;
    PingService service;
    Ping* ping = new Ping("127.0.0.5");
    service.StartPing(*ping);
    // Waiting for the echo proves that the thread is using the ping before the test lets go of it.
    ASSERT_TRUE(KitTest::WaitUntil([&] { return board.Sent() == 1; }));
    ping->Release(); // the script object goes
    // One ping stays alive because the measurement still holds its own reference; it is freed when
    // that ends.
    EXPECT_EQ(Ping::LiveCount(), 1);
    board.Release();
    ASSERT_TRUE(KitTest::WaitUntil([&] { return !service.IsRunning(); }));
    EXPECT_EQ(Ping::LiveCount(), 0);
}

TEST_F(NetworkPing, TheServiceJoinsItsThreadAndReleasesWaitingPings)
{
    UseAnsweringLayer();
    board.hold = true;
    {
        PingService service;
        for (const char* address : {"127.0.0.6", "127.0.0.7", "127.0.0.8"})
        {
            Ping* ping = new Ping(address);
            service.StartPing(*ping);
            ping->Release(); // only the service holds them now
        }
        ASSERT_TRUE(KitTest::WaitUntil([&] { return board.Sent() == 1; }));
        // Released before Join, so that Join does not have to sit out the held reply.
        board.Release();
        service.Join();
        EXPECT_FALSE(service.IsRunning());
        // The measured ping is gone, while the two queued ones stay alive until the service is
        // destroyed at the end of this scope.
        EXPECT_EQ(Ping::LiveCount(), 2);
    }
    EXPECT_EQ(board.Sent(), 1u) << "waiting pings are not measured at the end";
}

TEST_F(NetworkPing, OnlyDottedAddressesArePinged)
{
    UseAnsweringLayer();
    for (const char* address : {"localhost", "", "300.1.1.1", "1.2.3"})
    {
        Ping* ping = new Ping(address);
        // MeasurePing gives back one reference when it ends, as it would for the service. This
        // extra one pays for that, leaving the test's own for the Release below.
        ping->Retain();
        ::testing::internal::CaptureStdout();
        // Called directly on the test's thread, so the captured output is complete when it
        // returns.
        MeasurePing(*ping);
        EXPECT_NE(::testing::internal::GetCapturedStdout().find("is not a dotted IPv4 address"), std::string::npos);
        EXPECT_FALSE(ping->GetIsDone());
        EXPECT_EQ(ping->GetTime(), -1);
        ping->Release();
    }
    // The addresses were refused before an echo was sent. That includes 1.2.3, which inet_aton
    // would accept as a short form.
    EXPECT_EQ(board.Sent(), 0u);
}
} // namespace
