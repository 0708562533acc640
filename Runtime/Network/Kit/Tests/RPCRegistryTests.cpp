/*
 * Messages are built with RPCRegistry::Write and passed straight to Handle, without any peer or
 * network. Handle returns null when it has run the handler and an error text when it refuses the
 * message. The tests cover what a handler receives, which messages and names are refused, and a
 * handler that removes itself while running.
 */
#include "Runtime/Network/Kit/BitStream.h"
#include "Runtime/Network/Kit/MessageIdentifiers.h"
#include "Runtime/Network/Kit/RPCRegistry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// With a null time the message starts directly at the RPC id. The check is an EXPECT because
// gtest's ASSERT macros cannot be used in a function that returns a value.
std::vector<std::uint8_t> RPCMessage(const std::string& name, const BitStream* parameters, const KitTime* time)
{
    BitStream out;
    EXPECT_TRUE(RPCRegistry::Write(name, parameters, time, out));
    return std::vector<std::uint8_t>(out.GetData(), out.GetData() + out.GetNumberOfBytesUsed());
}

// A copy of what a handler was given, so that it can be checked after Handle has returned.
struct Call
{
    std::string name;
    std::vector<std::uint8_t> bytes;
    std::uint32_t bits = 0;
    SystemAddress sender;
    KitTime time = 0;
};

TEST(RPCRegistry, RegisteredNamesDispatchWithBytesBitsSenderAndTime)
{
    RPCRegistry registry;
    std::vector<Call> calls;
    ASSERT_TRUE(registry.Register("Fire", [&](RPCParameters* p) {
        Call call;
        call.name = p->functionName;
        // Rounds the bit count up to whole bytes: 10 bits give (10 + 7) / 8 = 2.
        call.bytes.assign(p->input, p->input + (p->numberOfBitsOfData + 7) / 8);
        call.bits = p->numberOfBitsOfData;
        call.sender = p->sender;
        call.time = p->remoteTimestamp;
        calls.push_back(call);
    }));
    BitStream parameters;
    // Eight bits and then two single ones make 10. The bits 1 and 0 fill the second byte from its
    // top, which gives 0x80.
    parameters.Write(std::uint8_t(0xAB));
    parameters.Write1();
    parameters.Write0();
    const KitTime time = 5555;
    const SystemAddress sender(0x0100007F, 7777);

    const auto timed = RPCMessage("Fire", &parameters, &time);
    // The time stamp's id is at 0 and its eight bytes are at 1 to 8, so the RPC id follows at 9.
    EXPECT_EQ(timed[0], ID_TIMESTAMP);
    EXPECT_EQ(timed[9], ID_RPC);
    ASSERT_EQ(registry.Handle(timed.data(), timed.size(), sender, nullptr), nullptr);
    const auto untimed = RPCMessage("Fire", nullptr, nullptr);
    ASSERT_EQ(registry.Handle(untimed.data(), untimed.size(), sender, nullptr), nullptr);

    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].name, "Fire");
    EXPECT_EQ(calls[0].bits, 10u);
    EXPECT_EQ(calls[0].bytes, (std::vector<std::uint8_t>{0xAB, 0x80}));
    EXPECT_EQ(calls[0].sender, sender);
    EXPECT_EQ(calls[0].time, 5555u);
    EXPECT_EQ(calls[1].bits, 0u);
    // A message without a time stamp reports time 0.
    EXPECT_EQ(calls[1].time, 0u);
}

TEST(RPCRegistry, UnknownNamesAreRefused)
{
    RPCRegistry registry;
    int calls = 0;
    registry.Register("Known", [&](RPCParameters*) { ++calls; });
    // The control character at the end comes back as "?" in the error text, so a name sent by a
    // peer cannot put raw control bytes into a log.
    const auto message = RPCMessage("Unknown\x01", nullptr, nullptr);
    const char* error = registry.Handle(message.data(), message.size(), SystemAddress(), nullptr);
    ASSERT_NE(error, nullptr);
    EXPECT_STREQ(error, "Unknown RPC function name Unknown?");
    EXPECT_TRUE(registry.LastRefusalWasUnknownName());
    registry.Unregister("Known");
    const auto known = RPCMessage("Known", nullptr, nullptr);
    EXPECT_NE(registry.Handle(known.data(), known.size(), SystemAddress(), nullptr), nullptr);
    EXPECT_EQ(calls, 0);
}

TEST(RPCRegistry, MalformedMessagesAreRefusedWithoutCalls)
{
    RPCRegistry registry;
    int calls = 0;
    registry.Register("A", [&](RPCParameters*) { ++calls; });
    BitStream parameters;
    parameters.Write(std::uint32_t(1));
    const auto valid = RPCMessage("A", &parameters, nullptr); // 11, 1, 'A', bits(4), 4 bytes

    struct Case
    {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // The bit count is four bytes, highest first. A count of 40 claims five bytes where four
    // follow, and a count of 8 claims one where two follow, so both too few and too many are
    // refused. With 0xFFFFFFFF, rounding up in 32 bits would wrap: adding 7 gives 6, and 6 / 8 is
    // 0 bytes.
    std::vector<Case> cases = {
        {"empty", {}},
        {"not an rpc", {130, 1, 'A'}},
        {"no name length", {ID_RPC}},
        {"zero name length", {ID_RPC, 0, 0, 0, 0, 0}},
        {"name longer than the packet", {ID_RPC, 9, 'A'}},
        {"no bit count", {ID_RPC, 1, 'A', 0, 0}},
        {"bit count beyond the data", {ID_RPC, 1, 'A', 0, 0, 0, 40, 1, 2, 3, 4}},
        {"bit count far beyond the data", {ID_RPC, 1, 'A', 0xFF, 0xFF, 0xFF, 0xFF, 1}},
        {"bytes beyond the bit count", {ID_RPC, 1, 'A', 0, 0, 0, 8, 1, 2}},
        {"truncated time stamp", {ID_TIMESTAMP, 0, 0, 0}},
        {"time stamp without message", {ID_TIMESTAMP, 0, 0, 0, 0, 0, 0, 0, 1}},
    };
    // Every proper prefix, from the empty one to the one that lacks only the last byte.
    for (std::size_t cut = 0; cut < valid.size(); ++cut)
        cases.push_back({"valid message cut short", std::vector<std::uint8_t>(valid.begin(), valid.begin() + cut)});
    for (const Case& c : cases)
    {
        EXPECT_NE(registry.Handle(c.bytes.data(), c.bytes.size(), SystemAddress(), nullptr), nullptr) << c.name;
        // A malformed message must not be taken for a well-formed call to a name nobody
        // registered.
        EXPECT_FALSE(registry.LastRefusalWasUnknownName()) << c.name;
    }
    EXPECT_EQ(calls, 0);
    // The uncut message still runs the handler, so the refusals above came from the damage and
    // left the registry usable.
    EXPECT_EQ(registry.Handle(valid.data(), valid.size(), SystemAddress(), nullptr), nullptr);
    EXPECT_EQ(calls, 1);
}

TEST(RPCRegistry, NamesMustFit)
{
    RPCRegistry registry;
    auto handler = [](RPCParameters*) {};
    // The name's length travels in one byte and may not be zero, so 1 to 255 characters fit. An
    // empty handler is refused too.
    EXPECT_FALSE(registry.Register("", handler));
    EXPECT_FALSE(registry.Register(std::string(256, 'n'), handler));
    EXPECT_FALSE(registry.Register("NoHandler", RPCHandler()));
    EXPECT_TRUE(registry.Register(std::string(255, 'n'), handler));
    BitStream out;
    EXPECT_FALSE(RPCRegistry::Write(std::string(256, 'n'), nullptr, nullptr, out));
    // A refused Write leaves the caller's stream untouched.
    EXPECT_EQ(out.GetNumberOfBitsUsed(), 0u);
}

TEST(RPCRegistry, AHandlerMayUnregisterItself)
{
    RPCRegistry registry;
    int calls = 0;
    registry.Register("Once", [&](RPCParameters*) {
        ++calls;
        // Removes the registration whose handler is running at this moment, so Handle must not
        // depend on the entry surviving the call.
        registry.Unregister("Once");
    });
    const auto message = RPCMessage("Once", nullptr, nullptr);
    EXPECT_EQ(registry.Handle(message.data(), message.size(), SystemAddress(), nullptr), nullptr);
    EXPECT_NE(registry.Handle(message.data(), message.size(), SystemAddress(), nullptr), nullptr);
    EXPECT_EQ(calls, 1);
}
} // namespace
