/*
 * Connects a client to a server through a relay that can record or damage the datagrams passing
 * through it. One test looks for readable text in the recording, the other checks that a damaged
 * message is reported and never delivered. InitializeSecurity is called on the server before the
 * client connects.
 */
#include "Runtime/Network/Kit/MessageIdentifiers.h"
#include "Runtime/Network/Kit/Tests/KitTestSupport.h"
#include "Runtime/Network/Kit/Tests/LossyLoopbackRelay.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace KitTest;

namespace
{
// Fills every byte with 140 and then copies the text in from index 1, which leaves 140 in front as
// the message id.
std::vector<std::uint8_t> Chat(const std::string& text)
{
    std::vector<std::uint8_t> bytes(text.size() + 1, 140);
    std::copy(text.begin(), text.end(), bytes.begin() + 1);
    return bytes;
}

bool SendChat(KitPeerInterface& from, const std::string& text, const SystemAddress& to)
{
    const std::vector<std::uint8_t> bytes = Chat(text);
    return from.Send(reinterpret_cast<const char*>(bytes.data()), int(bytes.size()), HIGH_PRIORITY, RELIABLE_ORDERED,
                     0, to, false);
}

TEST(SecureConnection, AnEavesdropperSeesNeitherMessagesNorPasswords)
{
    // The plain run is the control: it shows that the recording does contain readable messages, so
    // their absence in the secure run means something.
    for (bool secure : {false, true})
    {
        SCOPED_TRACE(secure ? "secure" : "plain");
        auto server = StartLoopbackPeer();
        auto client = StartLoopbackPeer();
        ASSERT_TRUE(server && client);
        if (secure)
            server->InitializeSecurity();
        server->SetIncomingPassword("open sesame", 11);
        LossyLoopbackRelay relay(PortOf(*server), 11);
        LossyLoopbackRelay::Faults faults;
        faults.capture = true;
        relay.SetFaults(faults);
        ASSERT_TRUE(client->Connect("127.0.0.1", relay.Port(), "open sesame", 11, 12, 500));
        ASSERT_TRUE(WaitForID(*client, ID_CONNECTION_REQUEST_ACCEPTED));
        ASSERT_TRUE(WaitForID(*server, ID_NEW_INCOMING_CONNECTION));

        // To the client, the relay's address is the server, so messages go there. The server
        // answers the address it received from, which leads back through the relay.
        ASSERT_TRUE(SendChat(*client, "meet at the north gate", LoopbackAddress(relay.Port())));
        Received atServer;
        ASSERT_TRUE(WaitForID(*server, 140, &atServer));
        EXPECT_EQ(atServer.bytes, Chat("meet at the north gate"));
        ASSERT_TRUE(SendChat(*server, "bring the keys", atServer.from));
        Received atClient;
        ASSERT_TRUE(WaitForID(*client, 140, &atClient));
        EXPECT_EQ(atClient.bytes, Chat("bring the keys"));

        const std::string captured = relay.GetCaptured();
        EXPECT_EQ(captured.find("open sesame"), std::string::npos) << "passwords never travel";
        // The text must be found in the plain run and must be missing in the secure one; the
        // password checked above is missing in both.
        EXPECT_EQ(captured.find("meet at the north gate") != std::string::npos, !secure);
        EXPECT_EQ(captured.find("bring the keys") != std::string::npos, !secure);
    }
}

TEST(SecureConnection, ChangedMessagesAreReportedAndDropped)
{
    auto server = StartLoopbackPeer();
    auto client = StartLoopbackPeer();
    ASSERT_TRUE(server && client);
    server->InitializeSecurity();
    LossyLoopbackRelay relay(PortOf(*server), 12);
    ASSERT_TRUE(client->Connect("127.0.0.1", relay.Port(), nullptr, 0, 12, 500));
    ASSERT_TRUE(WaitForID(*client, ID_CONNECTION_REQUEST_ACCEPTED));
    ASSERT_TRUE(WaitForID(*server, ID_NEW_INCOMING_CONNECTION));

    // Damage is switched on only after both sides have reported the connection, so the handshake
    // passes unharmed.
    LossyLoopbackRelay::Faults faults;
    faults.corruptClientDatagramsFrom = 150;
    relay.SetFaults(faults);
    const std::string longLine(120, 'x');
    ASSERT_TRUE(SendChat(*client, longLine, LoopbackAddress(relay.Port())));
    Received modified;
    std::vector<Received> others;
    // Whatever arrives before the report is kept in others, so the loop below can show that the
    // damaged text was not handed out first.
    ASSERT_TRUE(WaitForID(*server, ID_MODIFIED_PACKET, &modified, &others));
    for (const Received& other : others)
        EXPECT_NE(other.id(), 140);
    EXPECT_GE(server->GetStatistics().modifiedPacketsDropped, 1u);

    // Default faults end the damage. The next chat message to arrive must be the new line: the
    // connection has survived, and the dropped one does not turn up late even though it was sent
    // reliably.
    relay.SetFaults({});
    ASSERT_TRUE(SendChat(*client, "still here", LoopbackAddress(relay.Port())));
    Received later;
    ASSERT_TRUE(WaitForID(*server, 140, &later));
    EXPECT_EQ(later.bytes, Chat("still here"));
}
} // namespace
