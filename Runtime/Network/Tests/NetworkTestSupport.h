#pragma once

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Network/Kit/MessageIdentifiers.h"
#include "Runtime/Network/Kit/RecordingKitPeer.h"
#include "Runtime/Network/NetworkSession.h"
#include "Runtime/Network/NetworkViewState.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace NetworkTest
{
// Every log entry of any kind (info lines too) as text, while alive; one at a time.
class AllLogLines
{
public:
    AllLogLines()
    {
        Lines().clear();
        AddLogListener(&Listen);
    }
    ~AllLogLines() { RemoveLogListener(&Listen); }
    AllLogLines(const AllLogLines&) = delete;
    AllLogLines& operator=(const AllLogLines&) = delete;
    bool Contains(const std::string& text) const
    {
        for (const std::string& line : Lines())
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    }

private:
    static std::vector<std::string>& Lines()
    {
        static std::vector<std::string> lines;
        return lines;
    }
    static bool Listen(LogSeverity severity, const char* format, va_list args)
    {
        (void)severity;
        char buffer[2048];
        std::vsnprintf(buffer, sizeof(buffer), format, args);
        Lines().push_back(buffer);
        return false;
    }
};

// "OnPlayerConnected(1)", or the bare name for a message without argument.
inline std::string Message(const char* message, std::optional<int> argument)
{
    return argument ? std::string(message) + "(" + std::to_string(*argument) + ")" : std::string(message);
}

// A session over a real peer bound to 127.0.0.1 on a port the system picks, with the script messages
// it sent.
struct LoopbackSession
{
    NetworkSession session;
    std::vector<std::string> messages;

    LoopbackSession()
    {
        session.SetBindAddress("127.0.0.1");
        session.SetMessageSink([this](const char* message, std::optional<int> argument) {
            messages.push_back(Message(message, argument));
        });
    }
    bool Heard(const std::string& message) const
    {
        return std::find(messages.begin(), messages.end(), message) != messages.end();
    }
};

inline std::vector<std::uint8_t> Bytes(const std::function<void(BitStream&)>& write)
{
    BitStream stream;
    write(stream);
    return std::vector<std::uint8_t>(stream.GetData(), stream.GetData() + stream.GetNumberOfBytesUsed());
}

// The server's answer to a connection (version 1, server player 0): the client's own player ID
// and its view-ID batches, the count given apart so a test can make it lie.
inline std::vector<std::uint8_t> PlayerIDReply(std::int32_t ownPlayer, std::int32_t batchSize, std::int32_t batchCount,
                                               std::vector<std::int32_t> batches)
{
    return Bytes([&](BitStream& s) {
        s.Write(std::uint8_t(kNetworkPlayerID));
        for (std::int32_t value : {1, 0, ownPlayer, batchSize, batchCount})
            s.Write(value);
        for (std::int32_t batch : batches)
            s.Write(batch);
    });
}

// A client's connection request (131, protocol version 1).
inline std::vector<std::uint8_t> ConnectionRequest()
{
    return {kNetworkConnectionRequest, 0, 0, 0, 1};
}

// Installs a maker of recording peers while the session is made.
struct RecordingPeerMaker
{
    RecordingKitPeer* peer = nullptr;
    RecordingPeerMaker()
    {
        NetworkKitFactory::SetPeerMakerForTesting([this] {
            peer = new RecordingKitPeer();
            return peer;
        });
    }
};

// A session over a recording peer; script messages are kept as text.
struct RecordingSession : RecordingPeerMaker
{
    NetworkSession session;
    std::vector<std::string> messages;

    RecordingSession()
    {
        NetworkKitFactory::SetPeerMakerForTesting({});
        session.SetMessageSink(
            [this](const char* message, std::optional<int> argument) { messages.push_back(Message(message, argument)); });
    }
    bool Called(const std::string& text) const
    {
        for (const std::string& call : peer->calls)
            if (call.find(text) != std::string::npos)
                return true;
        return false;
    }
};

// A view that keeps what state synchronisation would have done.
struct RecordingView : NetworkViewState
{
    struct Unpacked
    {
        std::uint8_t id = 0;
        NetworkMessageInfo info;
        std::uint32_t payload = 0;
    };
    std::vector<Unpacked> unpacked;
    int sentToOthers = 0;
    std::vector<SystemAddress> sentTo;

    explicit RecordingView(NetworkSession& session)
    {
        session.LinkView(*this);
        AddToManager(session);
    }
    void Unpack(NetworkSession&, BitStream& stream, const NetworkMessageInfo& info, std::uint8_t messageID) override
    {
        Unpacked entry{messageID, info, 0};
        stream.Read(entry.payload);
        unpacked.push_back(entry);
    }
    void SendState(NetworkSession&, const SystemAddress& target, bool broadcast) override
    {
        if (broadcast)
            ++sentToOthers;
        else
            sentTo.push_back(target);
    }
};

// Connects a player from the address and answers the batch indices of the server's reply.
inline std::vector<int> ConnectPlayer(RecordingSession& fixture, const SystemAddress& address)
{
    fixture.peer->ClearRecording();
    fixture.peer->QueueIncoming(ConnectionRequest(), address);
    fixture.session.NetworkUpdate();
    std::vector<int> batches;
    // Buffered calls follow the reply.
    auto reply = std::find_if(fixture.peer->sent.begin(), fixture.peer->sent.end(), [](const auto& sent) {
        return !sent.bytes.empty() && sent.bytes[0] == kNetworkPlayerID;
    });
    if (reply == fixture.peer->sent.end())
        return batches;
    const std::vector<std::uint8_t>& bytes = reply->bytes;
    BitStream stream(bytes.data(), bytes.size(), false);
    std::uint8_t id = 0;
    std::int32_t one = 0, server = 0, player = 0, size = 0, count = 0;
    if (!(stream.Read(id) && stream.Read(one) && stream.Read(server) && stream.Read(player) && stream.Read(size) &&
          stream.Read(count)))
        return batches;
    for (std::int32_t batch = 0; batches.size() < std::size_t(count) && stream.Read(batch);)
        batches.push_back(batch);
    return batches;
}

inline void DisconnectPlayer(RecordingSession& fixture, const SystemAddress& address)
{
    fixture.peer->QueueIncoming({ID_CONNECTION_LOST}, address);
    fixture.session.NetworkUpdate();
}
} // namespace NetworkTest
