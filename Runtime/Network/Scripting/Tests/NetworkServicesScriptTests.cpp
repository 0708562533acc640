/*
 * Drives the engine's master server and ping classes from managed scripts and checks what the
 * scripts see. The native side calls static script methods by name and gets their answers as text,
 * while callbacks into scripts are collected separately through TakeCalls. Both peers of each
 * exchange live in the test process: a local master server service, and an echo layer that answers
 * its own requests. Results arrive over several frames, so the tests keep running the manager
 * frames, and the service where there is one, until the expected text turns up.
 */
#include "Runtime/Mono/ManagedCall.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/Tests/Support/GameScriptRuntime.h"
#include "Runtime/Network/Kit/Tests/KitTestSupport.h"
#include "Runtime/Network/MasterServerInterface.h"
#include "Runtime/Network/NetworkAddresses.h"
#include "Runtime/Network/NetworkManager.h"
#include "Runtime/Network/NetworkPing.h"
#include "Runtime/Network/Scripting/Tests/ScriptRPCTestSupport.h"
#include "Runtime/Network/Tests/ChosenAddresses.h"
#include "Runtime/Network/Tests/Services/MasterServerService.h"
#include "Runtime/Objects/ClassRegistry.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <string>
#include <vector>

using namespace RPCTest;

namespace
{
using NetworkTest::ChosenAddresses;

// Answers each echo at once, as a host on the other side would.
class AnsweringEchoLayer : public EchoLayer
{
public:
    bool Open(std::string&) override { return true; }
    bool Send(std::uint32_t, const std::uint8_t* message, std::size_t length) override
    {
        m_Reply.assign(message, message + length);
        // Type 0 marks an ICMP echo reply. The identifier, sequence and payload stay as sent, so
        // the reply still matches its request.
        m_Reply[0] = 0;
        // The checksum field has to be zero while the sum is taken, or the request's old checksum
        // would be counted in.
        m_Reply[2] = m_Reply[3] = 0;
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i + 1 < m_Reply.size(); i += 2)
            sum += std::uint32_t(m_Reply[i]) << 8 | m_Reply[i + 1];
        // One fold can carry again: 0x2FFFF becomes 0x10001, then 0x0002.
        while (sum >> 16)
            sum = (sum & 0xFFFF) + (sum >> 16);
        // The complement is stored high byte first: a sum of 0x1234 gives 0xED, then 0xCB.
        m_Reply[2] = std::uint8_t(~sum >> 8);
        m_Reply[3] = std::uint8_t(~sum);
        return true;
    }
    int Receive(std::uint8_t* buffer, std::size_t capacity, int) override
    {
        // Returns at once whatever the timeout. A reply too big for the buffer stays stored.
        if (m_Reply.empty() || m_Reply.size() > capacity)
            return 0;
        std::copy(m_Reply.begin(), m_Reply.end(), buffer);
        const int length = int(m_Reply.size());
        m_Reply.clear();
        return length;
    }
    bool RewritesIdentifier() const override { return false; }

private:
    std::vector<std::uint8_t> m_Reply;
};

MasterServerInterface& ProjectMasterServer()
{
    static MasterServerInterface* manager = [] {
        auto* made = static_cast<MasterServerInterface*>(
            ProduceObject(ClassID::MasterServerInterface, 0, kMemBaseObject, kCreateObjectDefault));
        made->GetClient().SetBindAddress("127.0.0.1");
        SetManagerInContext(kMasterServerInterfaceSlot, made);
        return made;
    }();
    return *manager;
}

// The count must match the script method's parameters, as the lookup uses it. The result is read
// as a string, so only methods returning a string or nothing fit; a null result reads as empty
// text.
std::string CallServices(const char* method, void** arguments = nullptr, int count = 0)
{
    MonoMethod* call = MONO(mono_class_get_method_from_name)(GameScriptClass("ServicesDrive"), method, count);
    MonoObject* exception = nullptr;
    MonoObject* result = InvokeStaticChecked(call, arguments, &exception);
    if (exception != nullptr)
        return "<raised>";
    return result != nullptr ? EngineStringFromManaged(reinterpret_cast<MonoString*>(result)).CStr() : "";
}

class NetworkServicesScripts : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_NE(StartRuntime(), nullptr);
        TakeCalls();
        SetAddressSourceForTesting(&addresses);
    }
    void TearDown() override
    {
        // The source points at a member of this fixture, so it is withdrawn before the fixture is
        // destroyed.
        SetAddressSourceForTesting(nullptr);
        SetEchoLayerMakerForTesting({});
    }
    // Frames of the player loop's network cells until the scripts recorded the text.
    bool RunUntilCalled(MasterServerService& service, const std::string& text)
    {
        // The text collects over the whole test, so a callback recorded during an earlier wait
        // also counts. The semicolon keeps two frames' records from joining into a false match.
        return KitTest::WaitUntil([&] {
            service.Update();
            NetworkClasses::RunManagerFrame(kNetworkManagerSlot);
            NetworkClasses::RunManagerFrame(kMasterServerInterfaceSlot);
            calls += TakeCalls() + ";";
            return calls.find(text) != std::string::npos;
        });
    }

    ChosenAddresses addresses{{"192.168.1.5"}};
    std::string calls;
};

TEST_F(NetworkServicesScripts, ScriptsRegisterAndListHostsThroughTheEngineAssembly)
{
    NetworkSession& session = ProjectNetworkManager().GetSession();
    ProjectMasterServer();
    MasterServerService service;
    ASSERT_TRUE(service.Start());
    ScriptPeer listener(NetworkViewID::Scene(9, 0), {"MasterServerListener"});

    CallServices("RegisterWithoutGameType");
    // No frame runs in between, so the refusal must reach the script during the call itself.
    EXPECT_EQ(TakeCalls(), "OnMasterServerEvent RegistrationFailedGameType");

    ASSERT_EQ(session.InitializeServer(4, 0, false), kNetworkNoError);
    int port = service.Port();
    // Mono takes value types as pointers to the value, whereas the string in the ping test is
    // passed as the object itself.
    void* registerArguments[] = {&port};
    EXPECT_EQ(CallServices("Register", registerArguments, 1), "127.0.0.1|" + std::to_string(port) + "|5|True");
    ASSERT_TRUE(RunUntilCalled(service, "OnMasterServerEvent RegistrationSucceeded"));

    CallServices("RequestHosts");
    ASSERT_TRUE(RunUntilCalled(service, "OnMasterServerEvent HostListReceived"));
    EXPECT_EQ(CallServices("PollHosts"),
              "1|shooter,Arena,0,4,192.168.1.5,False,fun,False," + session.GetLocalGUID() + "|0");

    CallServices("Unregister");
    // A missing table does not pass for an emptied one.
    ASSERT_TRUE(KitTest::WaitUntil([&] {
        service.Update();
        return service.Table("shooter") != nullptr && service.Table("shooter")->GetRows().empty();
    }));
    session.Disconnect(0, true);
}

TEST_F(NetworkServicesScripts, ScriptsPingThroughTheManagersPingThread)
{
    ProjectNetworkManager();
    SetEchoLayerMakerForTesting([] { return std::make_unique<AnsweringEchoLayer>(); });
    MonoString* address = ManagedStringFromCString("127.0.0.1");
    void* arguments[] = {address};
    EXPECT_EQ(CallServices("StartPing", arguments, 1), "127.0.0.1");
    std::string reading;
    ASSERT_TRUE(KitTest::WaitUntil([&] {
        NetworkClasses::RunManagerFrame(kNetworkManagerSlot);
        reading = CallServices("ReadPing");
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test.
        return reading.rfind("True|", 0) == 0;
    }));
    EXPECT_EQ(reading.substr(0, 10), "True|True|");
    // This text comes from the script method itself; an exception escaping it would read
    // "<raised>" and fail the comparison.
    EXPECT_EQ(CallServices("DestroyPing"), "raised") << "a destroyed ping answers nothing";
    // The ping thread is joined before counting, so a ping it still holds cannot upset the count.
    ProjectNetworkManager().GetPingService().Join();
    EXPECT_EQ(Ping::LiveCount(), 0);
}
} // namespace
