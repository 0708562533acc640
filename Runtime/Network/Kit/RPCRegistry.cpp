/*
 * Builds, checks and dispatches calls to named handlers. Write and Parse are two ends of one byte
 * layout and must change together. Handle parses a message, looks up its name in m_Handlers and
 * runs the handler before returning, with the parameters still pointing into the caller's bytes.
 */
#include "Runtime/Network/Kit/RPCRegistry.h"

#include "Runtime/Network/Kit/BitStream.h"
#include "Runtime/Network/Kit/MessageIdentifiers.h"

bool RPCRegistry::Register(const std::string& name, RPCHandler handler)
{
    if (name.empty() || name.size() > kKitMaximumRPCNameBytes || !handler)
        return false;
    m_Handlers[name] = std::move(handler);
    return true;
}

void RPCRegistry::Unregister(const std::string& name)
{
    m_Handlers.erase(name);
}

bool RPCRegistry::IsRegistered(const std::string& name) const
{
    return m_Handlers.find(name) != m_Handlers.end();
}

const char* RPCRegistry::Parse(const std::uint8_t* data, std::size_t length, Message& message)
{
    if (data == nullptr || length == 0)
        return "Empty RPC packet";
    if (length > kKitMaximumMessageBytes)
        return "RPC packet is too large";
    BitStream stream(data, length, false);
    std::uint8_t id = 0;
    stream.Read(id);
    message.hasTimestamp = false;
    message.timestamp = 0;
    if (id == ID_TIMESTAMP)
    {
        if (!stream.Read(message.timestamp) || !stream.Read(id))
            return "Truncated RPC time stamp";
        message.hasTimestamp = true;
    }
    if (id != ID_RPC)
        return "Not an RPC packet";
    std::uint8_t nameLength = 0;
    if (!stream.Read(nameLength) || nameLength == 0)
        return "RPC packet without a function name";
    // Every field so far is whole bytes, so the division is exact: the name starts at 2 without a
    // time stamp and at 11 with one (1 + 8 + 1 + 1).
    const std::size_t nameOffset = stream.GetReadOffset() / 8;
    if (!stream.IgnoreBytes(nameLength))
        return "Truncated RPC function name";
    message.name.assign(reinterpret_cast<const char*>(data) + nameOffset, nameLength);
    if (!stream.Read(message.bitCount))
        return "Truncated RPC bit count";
    const std::size_t dataOffset = stream.GetReadOffset() / 8;
    // Widening before adding 7 keeps a count near the 32-bit maximum from wrapping where size_t is
    // 64 bits. 13 bits need 2 bytes; both missing and surplus bytes are refused.
    const std::size_t dataBytes = (std::size_t(message.bitCount) + 7) / 8;
    if (dataBytes != length - dataOffset)
        return "RPC bit count does not match the packet length";
    // Points into `data`, not a copy, so it is valid only as long as the caller's buffer.
    message.parameters = dataBytes > 0 ? data + dataOffset : nullptr;
    return nullptr;
}

bool RPCRegistry::Write(const std::string& name, const BitStream* parameters, const KitTime* timestamp, BitStream& out)
{
    if (name.empty() || name.size() > kKitMaximumRPCNameBytes)
        return false;
    if (timestamp != nullptr)
    {
        out.Write(std::uint8_t(ID_TIMESTAMP));
        out.Write(*timestamp);
    }
    out.Write(std::uint8_t(ID_RPC));
    // The length travels in one byte, so kKitMaximumRPCNameBytes must not exceed 255.
    out.Write(std::uint8_t(name.size()));
    out.WriteBytes(name.data(), name.size());
    const std::uint32_t bits = parameters != nullptr ? parameters->GetNumberOfBitsUsed() : 0;
    out.Write(bits);
    if (bits > 0)
        out.WriteBytes(parameters->GetData(), parameters->GetNumberOfBytesUsed());
    return true;
}

const char* RPCRegistry::Handle(const std::uint8_t* data, std::size_t length, const SystemAddress& sender,
                                KitPeerInterface* recipient)
{
    // Cleared first, so that a parse failure is not reported as an unknown name left over from an
    // earlier call.
    m_UnknownName = false;
    Message message;
    if (const char* error = Parse(data, length, message))
        return error;
    auto found = m_Handlers.find(message.name);
    if (found == m_Handlers.end())
    {
        m_UnknownName = true;
        // Names come from the network: keep only printable bytes in the text.
        std::string printable;
        for (char c : message.name)
            printable.push_back(c >= 0x20 && c < 0x7F ? c : '?');
        m_Error = "Unknown RPC function name " + printable;
        // The text lives in m_Error because a local string would be gone when the caller reads it.
        return m_Error.c_str();
    }
    RPCParameters parameters;
    parameters.input = message.parameters;
    parameters.numberOfBitsOfData = message.bitCount;
    parameters.sender = sender;
    parameters.remoteTimestamp = message.timestamp;
    // Points into the local message, so a handler that needs the name later has to copy it.
    parameters.functionName = message.name.c_str();
    parameters.recipient = recipient;
    // Copy the handler: it may unregister itself.
    RPCHandler handler = found->second;
    handler(&parameters);
    return nullptr;
}
