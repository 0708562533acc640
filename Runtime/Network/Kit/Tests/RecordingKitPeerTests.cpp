/*
 * Exercises the fake peer that stands in for a real one in tests. It turns each call into a line
 * of text, keeps the bytes that would have been sent, and gives back packets the test has queued.
 * Queued RPC messages run their registered handler inside Receive. The last test swaps the fake in
 * through the factory and restores the real maker afterwards.
 */
#include "Runtime/Network/Kit/BitStream.h"
#include "Runtime/Network/Kit/MessageIdentifiers.h"
#include "Runtime/Network/Kit/RecordingKitPeer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
TEST(RecordingKitPeer, RecordsEveryCallWithItsArguments)
{
    RecordingKitPeer peer;
    SocketDescriptor descriptor(25000, "");
    ASSERT_TRUE(peer.Startup(32, 1, &descriptor, 1, -99999));
    peer.SetMaximumIncomingConnections(31);
    peer.SetIncomingPassword("hunter2", 7);
    ASSERT_TRUE(peer.Connect("127.0.0.1", 25001, "hunter2", 7, 12, 500));
    BitStream message;
    message.Write(std::uint8_t(130));
    SystemAddress target;
    ASSERT_TRUE(target.SetFromString("127.0.0.1:25001"));
    ASSERT_TRUE(peer.Send(&message, HIGH_PRIORITY, RELIABLE_ORDERED, 0, target, false));
    const KitTime time = 77;
    ASSERT_TRUE(peer.RPC("Jump", nullptr, HIGH_PRIORITY, UNRELIABLE_SEQUENCED, 0, target, true, &time));
    peer.CloseConnection(target, true, 0, LOW_PRIORITY);
    peer.Shutdown(100, 0, LOW_PRIORITY);

    // The lines are compared exactly, order included. Priorities and reliabilities appear as
    // numbers, so LOW_PRIORITY shows as 3. The RPC's 19 bytes are 9 of time stamp, the id, the
    // name length, 4 of name and 4 of bit count.
    const std::vector<std::string> expected = {
        "Startup(32, 1, port 25000, -99999)",
        "SetMaximumIncomingConnections(31)",
        "SetIncomingPassword(length 7)",
        "Connect(127.0.0.1, 25001, password length 7, 12, 500)",
        "Send(1 bytes, priority 1, reliability 3, channel 0, 127.0.0.1:25001, broadcast false)",
        "RPC Jump(19 bytes, priority 1, reliability 1, channel 0, 127.0.0.1:25001, broadcast true)",
        "CloseConnection(127.0.0.1:25001, notify true, 0, 3)",
        "Shutdown(100, 0, 3)",
    };
    EXPECT_EQ(peer.calls, expected);
    // Passwords are logged by length only; the text must not turn up in any line.
    for (const std::string& line : peer.calls)
        EXPECT_EQ(line.find("hunter2"), std::string::npos) << line;
    ASSERT_EQ(peer.sent.size(), 2u);
    EXPECT_EQ(peer.sent[1].bytes[0], ID_TIMESTAMP);
    EXPECT_FALSE(peer.IsActive());
    int length = 0;
    // A null buffer asks for the length alone, which is still known after Shutdown.
    peer.GetIncomingPassword(nullptr, &length);
    EXPECT_EQ(length, 7);
}

TEST(RecordingKitPeer, HandsOutQueuedPacketsAndRunsQueuedCalls)
{
    RecordingKitPeer peer;
    SystemAddress sender(0x0100007F, 4000);
    std::vector<std::string> ran;
    peer.RegisterAsRemoteProcedureCall("Hello", [&](RPCParameters* p) {
        ran.push_back(std::string(p->functionName) + " from " + p->sender.ToString());
    });
    BitStream call;
    RPCRegistry::Write("Hello", nullptr, nullptr, call);
    peer.QueueIncoming(std::vector<std::uint8_t>(call.GetData(), call.GetData() + call.GetNumberOfBytesUsed()), sender);
    peer.QueueIncoming({ID_NEW_INCOMING_CONNECTION}, sender);

    // One call is enough for both queued messages: the RPC runs its handler and is not handed out,
    // and Receive goes on to the next packet.
    Packet* packet = peer.Receive();
    ASSERT_NE(packet, nullptr);
    EXPECT_EQ(packet->data[0], ID_NEW_INCOMING_CONNECTION);
    EXPECT_EQ(packet->systemAddress, sender);
    peer.DeallocatePacket(packet);
    EXPECT_EQ(ran, (std::vector<std::string>{"Hello from 127.0.0.1:4000"}));
    EXPECT_EQ(peer.Receive(), nullptr);
}

TEST(RecordingKitPeer, FactoryHandsOutTheFakeWhenInstalled)
{
    // The maker is shared by the whole process, so it must be reset below or later tests would be
    // given fakes too.
    NetworkKitFactory::SetPeerMakerForTesting([] { return new RecordingKitPeer(); });
    KitPeerInterface* fake = NetworkKitFactory::GetPeerInterface();
    EXPECT_NE(dynamic_cast<RecordingKitPeer*>(fake), nullptr);
    NetworkKitFactory::DestroyPeerInterface(fake);
    NetworkKitFactory::SetPeerMakerForTesting(nullptr);
    KitPeerInterface* real = NetworkKitFactory::GetPeerInterface();
    EXPECT_EQ(dynamic_cast<RecordingKitPeer*>(real), nullptr);
    NetworkKitFactory::DestroyPeerInterface(real);
}
} // namespace
