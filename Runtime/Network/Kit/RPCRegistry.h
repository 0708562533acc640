#pragma once

#include "Runtime/Network/Kit/KitTypes.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

class BitStream;

typedef std::function<void(RPCParameters* parameters)> RPCHandler;

// Remote procedures by name. An RPC message is
//   [27, 64-bit sender time] (optional), 11, u8 name length, name bytes,
//   u32 bit count, the parameter bytes (bit count rounded up to bytes).
// Parsing takes untrusted bytes: lengths and the bit count are checked against
// what the message holds, and names nobody registered are refused.
class RPCRegistry
{
public:
    // False for an empty name, a name over kKitMaximumRPCNameBytes or no handler.
    // Registering a name again replaces its handler.
    bool Register(const std::string& name, RPCHandler handler);
    void Unregister(const std::string& name);
    bool IsRegistered(const std::string& name) const;

    // Null on success, else the reason the message was refused (valid until
    // the next call).
    const char* Handle(const std::uint8_t* data, std::size_t length, const SystemAddress& sender,
                       KitPeerInterface* recipient);

    struct Message
    {
        std::string name;
        const std::uint8_t* parameters = nullptr;
        std::uint32_t bitCount = 0;
        bool hasTimestamp = false;
        KitTime timestamp = 0;
    };
    // Null and the parsed message, else the reason the bytes are not one.
    static const char* Parse(const std::uint8_t* data, std::size_t length, Message& message);
    // Appends an RPC message to `out`; false when the name cannot travel.
    static bool Write(const std::string& name, const BitStream* parameters, const KitTime* timestamp, BitStream& out);

    // True when the last refusal was a registered-name miss rather than bad bytes.
    bool LastRefusalWasUnknownName() const { return m_UnknownName; }

private:
    std::map<std::string, RPCHandler, std::less<>> m_Handlers;
    std::string m_Error;
    bool m_UnknownName = false;
};
