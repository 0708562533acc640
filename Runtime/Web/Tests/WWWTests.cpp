#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Foundation/Services/HardwareStatistics.h"
#include "Runtime/Foundation/Utilities/EngineVersion.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ObjectsRuntime.h"
#include "Runtime/Objects/Scene/DelayedCallManager.h"
#include "Runtime/Objects/Scene/LifecycleHooks.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Web/Tests/WebContainerFixtures.h"
#include "Runtime/Web/Tests/Eventually.h"
#include "Runtime/Web/Tests/WebTestServer.h"
#include "Runtime/Web/WWW.h"
#include "Runtime/Web/WebStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace
{
struct Releaser
{
    void operator()(WWW* request) const { request->Release(); }
};
using Request = std::unique_ptr<WWW, Releaser>;

// Polls a condition that other threads make true, running the frame's stream update meanwhile.
template <typename Condition>
bool EventuallyWithUpdates(Condition condition, double seconds = 20.0)
{
    return Eventually(
        [&] {
            WebStream::UpdateAll();
            return condition();
        },
        seconds);
}

std::string Text(const EngineString& text)
{
    return std::string(text.CStr(), text.size());
}

std::string Body(WWW& request)
{
    const int size = request.GetSize();
    const std::uint8_t* data = request.GetData();
    return size > 0 ? std::string(reinterpret_cast<const char*>(data), static_cast<std::size_t>(size)) : "";
}

std::string Pattern(std::size_t size)
{
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(i & 0xff);
    return bytes;
}

class WWWTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_Web = new LoopbackWebServer(); }
    static void TearDownTestSuite() { delete s_Web; }
    void SetUp() override
    {
        ASSERT_TRUE(s_Web->server.IsRunning()) << "the test server did not start (python3, MORVO_WEB_TEST_SERVER)";
        WebStream::CreateBlockPool();
        WebStream::CreateStreamList();
    }
    void TearDown() override
    {
        m_Requests.clear();
        WebStream::DestroyStreamList();
        WebStream::DestroyBlockPool();
        SetWWWStallSecondsForTests(0);
        SetWWWMaxBodySizeForTests(0);
        SetWWWAllocationLimitForTests(0);
        SetWWWCertificateAuthorityForTests(nullptr);
    }

    WWW& Start(const std::string& url, const WWWHeaders& headers = {}, const void* post = nullptr, int postLength = -1)
    {
        m_Requests.emplace_back(WWW::Create(url.c_str(), post, postLength, headers, 1, false, 0, 0));
        return *m_Requests.back();
    }
    // Starts the request and waits for it.
    WWW& Fetch(const std::string& url, const WWWHeaders& headers = {}, const void* post = nullptr, int postLength = -1)
    {
        WWW& request = Start(url, headers, post, postLength);
        EXPECT_TRUE(EventuallyWithUpdates([&] { return request.IsDone(); })) << url;
        return request;
    }
    std::string Url(const std::string& path) const { return s_Web->server.Url(path); }
    void OpenGate(const std::string& name) { EXPECT_EQ(Body(Fetch(Url("/open/" + name))), "opened"); }

    static LoopbackWebServer* s_Web;
    std::vector<Request> m_Requests;
};
LoopbackWebServer* WWWTest::s_Web = nullptr;

TEST_F(WWWTest, RequestCarriesVersionHeaderCallerHeadersInByteOrderAgentAndIdentityEncoding)
{
    const WWWHeaders headers = {{"b-Second", "2"}, {"A-First", "1"}, {"Zed", "3"}, {"X-Morvo-Version", "caller's"}};
    const std::string captured = Body(Fetch(Url("/capture"), headers));
    EXPECT_EQ(captured.find("GET /capture HTTP/1.1\r\n"), 0u) << captured;
    EXPECT_NE(captured.find("User-Agent: " + std::string(kWWWUserAgent) + "\r\n"), std::string::npos);
    EXPECT_EQ(std::string(kWWWUserAgent), std::string("MorvoPlayer/") + morvo::kEngineVersion + " (https://morvo.example)");
    EXPECT_NE(captured.find("Accept-Encoding: identity\r\n"), std::string::npos);
    EXPECT_EQ(captured.find("caller's"), std::string::npos);
    // Byte order of the names: upper case before lower case.
    const std::size_t first = captured.find("A-First: 1\r\n");
    const std::size_t version = captured.find("X-Morvo-Version: " + std::string(morvo::kEngineVersion) + "\r\n");
    const std::size_t zed = captured.find("Zed: 3\r\n");
    const std::size_t second = captured.find("b-Second: 2\r\n");
    ASSERT_NE(second, std::string::npos) << captured;
    EXPECT_LT(first, version);
    EXPECT_LT(version, zed);
    EXPECT_LT(zed, second);
}

TEST_F(WWWTest, VersionHeaderOnlyForLowerCaseHttpSchemes)
{
    // libcurl reads the scheme without regard to case; the header rule does not.
    std::string upper = Url("/capture");
    upper.replace(0, 4, "HTTP");
    EXPECT_EQ(Body(Fetch(upper)).find("X-Morvo-Version"), std::string::npos);
    EXPECT_NE(Body(Fetch(Url("/capture"))).find("X-Morvo-Version"), std::string::npos);
}

TEST_F(WWWTest, PostSendsTheBodyWithItsLength)
{
    const char form[] = "name=value&other=1";
    const int length = static_cast<int>(sizeof form - 1);
    WWW& request = Fetch(Url("/capture"), {}, form, length);
    const std::string captured = Body(request);
    EXPECT_EQ(captured.find("POST /capture HTTP/1.1\r\n"), 0u) << captured;
    EXPECT_NE(captured.find("Content-Length: " + std::to_string(length) + "\r\n"), std::string::npos);
    EXPECT_EQ(captured.substr(captured.size() - length), form);
    EXPECT_EQ(request.GetUploadProgress(), 1.0f);
}

TEST_F(WWWTest, RefusedAtCreationDoneAtOnceWithTheirTexts)
{
    const char data[] = "x";
    struct Case
    {
        const void* post;
        int length;
        WWWHeaders headers;
        const char* error;
    } cases[] = {
        {data, 0, {}, "Error when creating request. POST request with a zero-sized post buffer is not supported."},
        {nullptr, 1, {}, "Internal error when creating request. Post data is NULL but length is larger than 0"},
        {nullptr, -1, {{"X-A", "1\r\nX-Injected: 1"}}, "Error when creating request. A header name or value holds a line break."},
        {nullptr, -1, {{"X-A\n", "1"}}, "Error when creating request. A header name or value holds a line break."},
        {nullptr, -1, {{"X-A", "1\r"}}, "Error when creating request. A header name or value holds a line break."},
    };
    for (const Case& test : cases)
    {
        WWW& request = Start(Url("/capture"), test.headers, test.post, test.length);
        EXPECT_TRUE(request.IsDone()) << test.error;
        EXPECT_EQ(Text(request.GetError()), test.error);
        EXPECT_EQ(request.GetProgress(), 1.0f);
        EXPECT_EQ(request.GetETA(), 0.0);
        EXPECT_EQ(request.GetSize(), 0);
    }
    // A null POST of length 0 is a plain request.
    EXPECT_EQ(Body(Fetch(Url("/capture"), {}, nullptr, 0)).find("GET /capture"), 0u);
}

TEST_F(WWWTest, StatusOfTheFinalResponseDecidesTheError)
{
    struct Case
    {
        const char* path;
        const char* error;
    } cases[] = {
        {"/status/404", "404 Not Found\r"},
        {"/redirect/404", "404 Not Found\r"},
        {"/status/500", "500 Internal Server Error\r"},
        {"/redirect/200", ""},
        {"/size/10", ""},
    };
    for (const Case& test : cases)
    {
        WWW& request = Fetch(Url(test.path));
        EXPECT_EQ(Text(request.GetError()), test.error) << test.path;
    }
}

TEST_F(WWWTest, ResponseHeaderTextFollowsEachLineWithAnExtraLineEnd)
{
    WWW& request = Fetch(Url("/lines"));
    const std::string headers = Text(request.GetResponseHeaders());
    EXPECT_EQ(headers.find("HTTP/1.1 200 OK\r\n\r\n"), 0u) << headers;
    EXPECT_NE(headers.find("X-One: 1\r\n\r\nX-Two: 2\r\n\r\n"), std::string::npos) << headers;
    EXPECT_EQ(Body(request), "x");
}

TEST_F(WWWTest, BodiesArriveWholeWithAndWithoutContentLength)
{
    struct Case
    {
        const char* path;
        std::size_t size;
        bool declared;
    } cases[] = {
        {"/size/300000", 300000, true},
        {"/size/300000?cl=0", 300000, false},
        {"/size/0", 0, true},
        // Declared beyond what is reserved at once: grown towards as the bytes come.
        {"/size/3000000", 3000000, true},
    };
    for (const Case& test : cases)
    {
        WWW& request = Fetch(Url(test.path));
        EXPECT_EQ(Text(request.GetError()), "") << test.path;
        EXPECT_EQ(Body(request), Pattern(test.size)) << test.path;
        EXPECT_EQ(request.GetProgress(), 1.0f);
        EXPECT_EQ(request.GetETA(), 0.0);
        // A declared length ends the buffer: it is never grown past it.
        if (test.declared && test.size > 0)
        {
            request.LockPartialData();
            EXPECT_EQ(request.GetBufferCapacity(), test.size) << test.path;
            request.UnlockPartialData();
        }
    }
}

// The request accepts only identity: a body the server compresses anyway stays as it was sent,
// instead of unpacking into many times its size.
TEST_F(WWWTest, ABodyEncodedAgainstTheRequestArrivesAsSent)
{
    WWW& request = Fetch(Url("/gzip/20000000"));
    EXPECT_EQ(Text(request.GetError()), "");
    const std::string body = Body(request);
    EXPECT_LT(body.size(), 100000u);
    EXPECT_EQ(body.substr(0, 2), "\x1f\x8b");
    EXPECT_NE(Text(request.GetResponseHeaders()).find("Content-Encoding: gzip"), std::string::npos);
}

TEST_F(WWWTest, OnlyAPlainContentLengthWithinTheLimitSizesTheBuffer)
{
    // The server announces the length, sends 64 bytes and closes.
    struct Case
    {
        const char* length;
        std::size_t presized; // 0: grown for what arrived
    } cases[] = {
        {"1000", 1000},
        // A length the server does not keep to reserves no more than the most ahead.
        {"1000000000", kWWWMaxReservedAhead},
        {"-5", 0},
        {"99999999999", 0},
        {"abc", 0},
        {"18446744073709551617", 0},
    };
    for (const Case& test : cases)
    {
        // libcurl itself refuses some of these; whatever arrived is readable either way.
        WWW& request = Fetch(Url(std::string("/length/") + test.length));
        const int size = request.GetSize();
        request.LockPartialData();
        if (test.presized != 0)
        {
            EXPECT_EQ(request.GetBufferCapacity(), test.presized) << test.length;
            EXPECT_EQ(size, 64);
            // The body fell short of what was declared.
            EXPECT_NE(Text(request.GetError()), "") << test.length;
        }
        else
        {
            EXPECT_LT(request.GetBufferCapacity(), 1000u) << test.length;
        }
        EXPECT_GE(request.GetBufferCapacity(), static_cast<std::size_t>(size));
        EXPECT_EQ(request.GetPartialData() == nullptr, size == 0);
        if (size > 0)
        {
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(request.GetPartialData()), static_cast<std::size_t>(size)),
                      Pattern(static_cast<std::size_t>(size)));
        }
        request.UnlockPartialData();
    }
}

TEST_F(WWWTest, FailedGrowthLogsKeepsTheBytesSoFarAndFails)
{
    SetWWWAllocationLimitForTests(40000);
    LogCapture log;
    WWW& request = Fetch(Url("/size/400000?cl=0"));
    EXPECT_TRUE(log.Contains("WWW: out of memory"));
    EXPECT_NE(Text(request.GetError()), "");
    const int size = request.GetSize();
    EXPECT_GT(size, 0);
    EXPECT_LE(size, 40000);
    ASSERT_NE(request.GetData(), nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(request.GetData()), static_cast<std::size_t>(size)),
              Pattern(static_cast<std::size_t>(size)));
}

TEST_F(WWWTest, BodyBeyondTheSizeLimitFailsCleanly)
{
    SetWWWMaxBodySizeForTests(100000);
    WWW& request = Fetch(Url("/size/300000"));
    EXPECT_EQ(Text(request.GetError()), "WWW: the download is larger than the 2 GB a request can hold");
    EXPECT_LE(request.GetSize(), 100000);
}

// The server declares the length, sends 64 bytes and closes: a length beyond what a request can hold
// fails the request before a byte is kept, one within it is grown towards.
TEST_F(WWWTest, ADeclaredLengthBeyondTheLimitIsRefusedAtOnce)
{
    struct Case
    {
        const char* length;
        bool refused;
    } cases[] = {{"2147483648", true}, {"99999999999", true}, {"2147483647", false}};
    for (const Case& c : cases)
    {
        WWW& request = Fetch(Url(std::string("/length/") + c.length));
        const std::string error = Text(request.GetError());
        EXPECT_EQ(error == "WWW: the download is larger than the 2 GB a request can hold", c.refused) << c.length;
        EXPECT_NE(error, "") << c.length;
        EXPECT_EQ(request.GetSize(), c.refused ? 0 : 64) << c.length;
    }
}

// Trailer lines after a chunked body are headers libcurl does not limit: a server that sends them
// without end must not grow the request's header text without end.
TEST_F(WWWTest, EndlessTrailerLinesFailTheRequestInsteadOfGrowingItsHeaderText)
{
    WWW& request = Fetch(Url("/trailers"));
    EXPECT_EQ(Text(request.GetError()), "WWW: the response headers are larger than the 16 MB a request keeps");
    EXPECT_LE(Text(request.GetResponseHeaders()).size(), std::size_t(16) << 20);
}

TEST_F(WWWTest, RedirectLoopEndsAtTheLimit)
{
    WWW& request = Fetch(Url("/loop"));
    EXPECT_NE(Text(request.GetError()).find("redirects"), std::string::npos) << Text(request.GetError());
}

// A server sends the request only to http and https: never into the local file system, nor to
// schemes the request does not speak.
TEST_F(WWWTest, RedirectsLeadOnlyToTheWeb)
{
    const std::string secret = "local secret";
    s_Web->folder.Write("secret.txt", secret.data(), secret.size());
    const std::string targets[] = {"file://" + s_Web->folder.Path() + "/secret.txt", "ftp://127.0.0.1:9/x",
                                   "gopher://127.0.0.1:9/x"};
    for (const std::string& target : targets)
    {
        WWW& request = Fetch(Url("/goto?to=" + target));
        EXPECT_NE(Text(request.GetError()), "") << target;
        EXPECT_EQ(Body(request).find(secret), std::string::npos) << target;
    }
    EXPECT_EQ(Body(Fetch(Url("/goto?to=/size/10"))), Pattern(10));
}

TEST_F(WWWTest, CancelSetsItsTextAtOnceAndTheThreadLeaves)
{
    WWW& request = Start(Url("/gate/never-opened-cancel?first=10"));
    ASSERT_TRUE(EventuallyWithUpdates([&] { return request.GetPartialSize() == 10; }));
    EXPECT_FALSE(request.IsDone());
    const double eta = request.GetETA();
    EXPECT_FALSE(std::isnan(eta));
    EXPECT_GT(eta, 0.0);
    request.Cancel();
    EXPECT_EQ(Text(request.GetError()), "WWW request was cancelled");
    EXPECT_TRUE(EventuallyWithUpdates([&] { return request.IsDone(); }, 10.0));
    EXPECT_EQ(Text(request.GetError()), "WWW request was cancelled");
    EXPECT_EQ(request.GetETA(), 0.0);
}

TEST_F(WWWTest, AStalledRequestEndsAtOnceWhenCancelledOrDisposed)
{
    // While nothing arrives libcurl looks at a transfer about once a second, re-estimating the time
    // left each time: a change after a quiet spell shows that a look has just happened, so an end
    // that waited for the next look would take most of a second.
    constexpr double kPromptSeconds = 0.2;
    for (const bool dispose : {false, true})
    {
        const std::string name = dispose ? "disposed" : "cancelled";
        WWW* request =
            WWW::Create(Url("/gate/never-opened-" + name + "?first=10").c_str(), nullptr, -1, {}, 1, false, 0, 0);
        ASSERT_TRUE(EventuallyWithUpdates([&] { return request->GetPartialSize() == 10; })) << name;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const double eta = request->GetETA();
        ASSERT_TRUE(Eventually([&] { return request->GetETA() != eta; }, 5.0)) << name;
        const auto start = std::chrono::steady_clock::now();
        if (dispose)
            WWW::DisposeOnMainThread(request, true);
        else
            request->Cancel();
        EXPECT_TRUE(dispose || Eventually([&] { return request->IsDone(); }, 5.0)) << name;
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        EXPECT_LT(took.count(), kPromptSeconds) << name;
        if (!dispose)
        {
            EXPECT_EQ(Text(request->GetError()), "WWW request was cancelled");
            request->Release();
        }
    }
}

TEST_F(WWWTest, StalledTransferFailsAfterTheStallTime)
{
    SetWWWStallSecondsForTests(1);
    // Nothing at all arrives: libcurl judges the speed over its last seconds of samples.
    WWW& request = Fetch(Url("/gate/never-opened-stall?first=0"));
    EXPECT_NE(Text(request.GetError()), "");
    EXPECT_EQ(request.GetSize(), 0);
}

TEST_F(WWWTest, CheckDataReadyLogsWhyDataCannotBeRead)
{
    WWW& pending = Start(Url("/gate/ready?first=1"));
    {
        LogCapture log;
        EXPECT_FALSE(pending.HasDownloadedOrMayBlock());
        EXPECT_TRUE(log.Contains("You are trying to load data from a www stream which has not completed the download "
                                 "yet.\nYou need to yield the download or wait until isDone returns true."));
    }
    OpenGate("ready");
    EXPECT_TRUE(EventuallyWithUpdates([&] { return pending.IsDone(); }));
    EXPECT_TRUE(pending.HasDownloadedOrMayBlock());
    EXPECT_EQ(pending.GetSize(), 4096);

    WWW& missing = Fetch(Url("/status/404"));
    LogCapture log;
    EXPECT_FALSE(missing.HasDownloadedOrMayBlock());
    EXPECT_TRUE(log.Contains(
        "You are trying to load data from a www stream which had the following error when downloading.\n404 Not Found\r"));
}

TEST_F(WWWTest, LocalFileIsReadableBeforeDone)
{
    const std::string bytes = Pattern(5000);
    s_Web->folder.Write("local.bin", bytes.data(), bytes.size());
    WWW& request = Start("file://" + s_Web->folder.Path() + "/local.bin");
    EXPECT_TRUE(request.HasDownloadedOrMayBlock());
    EXPECT_EQ(Body(request), bytes);
    EXPECT_TRUE(request.IsDone());
}

TEST_F(WWWTest, HttpsNeedsATrustedCertificate)
{
    WebTestFolder folder;
    WebTestServer secure(folder.Path(), true);
    ASSERT_TRUE(secure.IsRunning());
    WWW& untrusted = Fetch(secure.Url("/size/100"));
    EXPECT_NE(Text(untrusted.GetError()).find("certificate"), std::string::npos) << Text(untrusted.GetError());
    SetWWWCertificateAuthorityForTests(secure.CaPath().c_str());
    WWW& trusted = Fetch(secure.Url("/capture"));
    EXPECT_EQ(Text(trusted.GetError()), "");
    EXPECT_NE(Body(trusted).find("X-Morvo-Version: "), std::string::npos);
}

TEST_F(WWWTest, ProxyFromTheEnvironmentSeesTheRequestAndItsPasswordStaysOffTheConsole)
{
    const std::string proxy = "http://user:secret@127.0.0.1:" + std::to_string(s_Web->server.Port());
    setenv("MORVO_PROXYSERVER", proxy.c_str(), 1);
    // The console is the standard output: catch it in a file for the length of the request.
    std::fflush(stdout);
    const int saved = dup(STDOUT_FILENO);
    const std::string consolePath = s_Web->folder.Path() + "/console.txt";
    const int console = open(consolePath.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
    dup2(console, STDOUT_FILENO);
    WWW& request = Fetch("http://morvo-proxy-test.invalid/capture");
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    close(console);
    unsetenv("MORVO_PROXYSERVER");
    EXPECT_EQ(Body(request).find("GET http://morvo-proxy-test.invalid/capture HTTP/1.1\r\n"), 0u) << Body(request);
    std::string printed;
    if (FILE* file = std::fopen(consolePath.c_str(), "r"))
    {
        char line[512];
        while (std::fgets(line, sizeof line, file) != nullptr)
            printed += line;
        std::fclose(file);
    }
    EXPECT_NE(printed.find("Setting up proxyserver from MORVO_PROXYSERVER environment variable. Setting to: "
                           "http://127.0.0.1:" +
                           std::to_string(s_Web->server.Port()) + "\n"),
              std::string::npos)
        << printed;
    EXPECT_EQ(printed.find("secret"), std::string::npos);
}

TEST_F(WWWTest, ContainerBodyStreamsIntoAWebStreamWhileItArrives)
{
    // Raw data area: the stream works in 128 KB input blocks, so three blocks hold the first level.
    const WebFixture fixture = WriteWebContainer(DescribeLevels(false, {200000, 400000}));
    s_Web->folder.Write("levels.bin", fixture.container.data(), fixture.container.size());
    const std::size_t firstLevelEnd = 3 * kWebStreamInputBlockSize;
    WWW& request = Start(Url("/gate/levels?file=levels.bin&first=" + std::to_string(firstLevelEnd)));
    ASSERT_TRUE(EventuallyWithUpdates([&] { return request.GetWebStream() != nullptr && request.GetWebStream()->GetLevelsAvailable() >= 1; }));
    EXPECT_FALSE(request.IsDownloadThreadDone());
    // Enough levels for the game to start: the request counts as done while the rest arrives.
    EXPECT_TRUE(request.IsDone());
    OpenGate("levels");
    request.BlockUntilDone();
    WebStream& stream = *request.GetWebStream();
    EXPECT_EQ(stream.GetLevelsAvailable(), 2);
    EXPECT_EQ(Text(request.GetError()), "");
    const auto& reader = static_cast<const WebStreamMemoryDirectory&>(*stream.GetReader());
    EXPECT_EQ(ReadProducedBytes(reader), fixture.uncompressed);
    EXPECT_EQ(Body(request).size(), fixture.container.size());
}

TEST_F(WWWTest, FailedStreamGivesItsTextAndTheUrlWithoutUserInfo)
{
    WebFixture fixture = WriteWebContainer(DescribeLevels(true, {20000}));
    // A damaged data area: the decoder refuses it.
    for (std::size_t i = fixture.headerSize + 20; i < fixture.container.size(); ++i)
        fixture.container[i] ^= 0x5a;
    s_Web->folder.Write("damaged.bin", fixture.container.data(), fixture.container.size());
    std::string url = Url("/static/damaged.bin");
    url.insert(url.find("//") + 2, "user:secret@");
    WWW& request = Fetch(url);
    const std::string error = Text(request.GetError());
    ASSERT_NE(request.GetWebStream(), nullptr);
    ASSERT_TRUE(request.GetWebStream()->IsFailed());
    EXPECT_EQ(error, Text(request.GetWebStream()->GetError()) + " URL: " + Url("/static/damaged.bin"));
}

TEST_F(WWWTest, StatisticsFormIsPostedWithItsHeaderPairs)
{
    HardwareStatisticsHooks hooks = {};
    hooks.isInteractiveRun = [] { return true; };
    hooks.getStandaloneBoolPreference = [](const char*, bool) { return false; };
    hooks.setStandaloneBoolPreference = [](const char*, bool) {};
    hooks.gatherValues = [](HardwareStatisticsValues&) {};
    hooks.computeMD5 = [](const void*, std::size_t, std::uint8_t digest[16]) { std::memset(digest, 7, 16); };
    hooks.createPostRequest = &PostWWWForm;
    hooks.releaseRequest = &ReleaseWWWRequest;
    SetHardwareStatisticsHooks(&hooks);
    ASSERT_TRUE(SetHardwareStatisticsEndpoint(Url("/capture").c_str(), "0123456789012345678901234567"));
    HardwareStatisticsHolder holder;
    SendHardwareStatistics(holder);
    ASSERT_NE(holder.request, nullptr);
    WWW& request = *static_cast<WWW*>(holder.request);
    ASSERT_TRUE(EventuallyWithUpdates([&] { return request.IsDone(); }));
    const std::string captured = Body(request);
    ReleaseHardwareStatisticsRequest(holder);
    SetHardwareStatisticsEndpoint(nullptr, nullptr);
    SetHardwareStatisticsHooks(nullptr);
    EXPECT_EQ(captured.find("POST /capture/HWStats.cgi HTTP/1.1\r\n"), 0u) << captured;
    EXPECT_NE(captured.find("Content-Type: application/x-www-form-urlencoded\r\n"), std::string::npos);
    const std::size_t bodyStart = captured.find("\r\n\r\n") + 4;
    EXPECT_NE(captured.find("Content-Length: " + std::to_string(captured.size() - bodyStart) + "\r\n"),
              std::string::npos);
    EXPECT_GT(captured.size(), bodyStart);
}

// Each input text against the text the function must make of it.
using TextCases = std::vector<std::pair<const char*, const char*>>;
void ExpectTexts(std::string (*function)(std::string_view), const TextCases& cases)
{
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(function(input), expected) << input;
}

TEST(WWWText, ProxyListRules)
{
    ExpectTexts(&ProxyFromSystemList, {
                                          {"proxy.local:3128", "proxy.local:3128"},
                                          {"one:80;two:8080", "one:80"},
                                          {"ftp=f:21;https=s:443", ""},
                                          {"ftp=f:21;http=h:8080;https=s:443", "h:8080"},
                                          {"http=h:8080", "h:8080"},
                                          {"", ""},
                                      });
}

TEST(WWWText, UserInfoRemoved)
{
    ExpectTexts(&RemoveUserInfo, {
                                     {"http://user:pass@host/x", "http://host/x"},
                                     {"https://user@host:8443/a@b", "https://host:8443/a@b"},
                                     {"user:pass@proxy:3128", "proxy:3128"},
                                     {"http://host/path?mail=a@b", "http://host/path?mail=a@b"},
                                     {"http://a:b@c@host", "http://host"},
                                     {"proxy:3128", "proxy:3128"},
                                 });
}

// Waits on requests through the real delayed-call manager, with a clock the test advances.
int gFrame = 0;
double TestTime()
{
    return 0.0;
}
int TestFrame()
{
    return gFrame;
}
const GameTimeSource kClock = {&TestTime, &TestFrame};

struct WaitRecord
{
    int calls = 0;
    int cleanups = 0;
    std::thread::id thread;
};
void RecordDone(Object*, void* userData)
{
    WaitRecord& record = *static_cast<WaitRecord*>(userData);
    ++record.calls;
    record.thread = std::this_thread::get_id();
}
void RecordCleanup(void* userData)
{
    ++static_cast<WaitRecord*>(userData)->cleanups;
}

class WWWWaitTest : public WWWTest
{
protected:
    void SetUp() override
    {
        WWWTest::SetUp();
        SceneObjects::SupplyClassImplementations();
        InitializeObjectRuntime();
        SetGameTimeSource(&kClock);
        gFrame = 0;
        m_Calls = static_cast<DelayedCallManager*>(
            ProduceObject(ClassID::DelayedCallManager, 0, kMemBaseObject, kCreateObjectDefault));
        SetManagerInContext(kDelayedCallManagerSlot, m_Calls);
    }
    void TearDown() override
    {
        SetGameTimeSource(nullptr);
        SceneObjects::DestroyObjectsAndStopRuntime();
        WWWTest::TearDown();
    }
    void RunFrame()
    {
        ++gFrame;
        m_Calls->Update(kRunDynamicFrameRate);
    }
    DelayedCallManager* m_Calls = nullptr;
};

TEST_F(WWWWaitTest, CallbackRunsOnceOnTheMainThreadAfterTheRequestIsDone)
{
    WWW& request = Start(Url("/gate/wait?first=1"));
    WaitRecord record;
    request.CallWhenDone(&RecordDone, m_Calls->GetInstanceID(), &record, &RecordCleanup);
    for (int frame = 0; frame < 3; ++frame)
        RunFrame();
    EXPECT_EQ(record.calls, 0);
    OpenGate("wait");
    ASSERT_TRUE(EventuallyWithUpdates([&] {
        RunFrame();
        return record.calls > 0;
    }));
    for (int frame = 0; frame < 3; ++frame)
        RunFrame();
    EXPECT_EQ(record.calls, 1);
    EXPECT_EQ(record.cleanups, 1);
    EXPECT_EQ(record.thread, std::this_thread::get_id());
    EXPECT_EQ(m_Calls->GetQueuedCount(), 0u);
}

// A waiting script that stops all its waits from the callback and waits for another request (a
// coroutine restarting its downloads) keeps the new wait, though it may sit where the old one was.
struct RestartingWait
{
    DelayedCallManager* calls;
    WWW* next;
    WaitRecord* nextRecord;
};
void StopWaitsAndWaitAgain(Object* owner, void* userData)
{
    RestartingWait& restart = *static_cast<RestartingWait*>(userData);
    restart.calls->CancelCallDelayed(owner->GetInstanceID(), WWW::GetDonePollCallback(), nullptr, nullptr);
    restart.next->CallWhenDone(&RecordDone, owner->GetInstanceID(), restart.nextRecord, &RecordCleanup);
}

TEST_F(WWWWaitTest, AWaitStoppedFromItsCallbackLeavesTheWaitStartedThereRunning)
{
    WWW& first = Fetch(Url("/size/10"));
    WWW& second = Start(Url("/gate/restart?first=1"));
    WaitRecord secondRecord;
    RestartingWait restart{m_Calls, &second, &secondRecord};
    first.CallWhenDone(&StopWaitsAndWaitAgain, m_Calls->GetInstanceID(), &restart, nullptr);
    RunFrame();
    RunFrame();
    EXPECT_EQ(m_Calls->GetQueuedCount(), 1u) << "the new wait";
    OpenGate("restart");
    EXPECT_TRUE(EventuallyWithUpdates([&] {
        RunFrame();
        return secondRecord.calls > 0;
    }));
    EXPECT_EQ(secondRecord.calls, 1);
    EXPECT_EQ(secondRecord.cleanups, 1);
}

TEST_F(WWWWaitTest, CancelledWaitReleasesItsReference)
{
    // The wait's reference keeps the request alive after the test's own is gone.
    WWW* request = WWW::Create(Url("/gate/never-opened-wait?first=1").c_str(), nullptr, -1, {}, 1, false, 0, 0);
    WaitRecord record;
    request->CallWhenDone(&RecordDone, m_Calls->GetInstanceID(), &record, &RecordCleanup);
    request->Release();
    RunFrame();
    m_Calls->CancelCallDelayed(m_Calls->GetInstanceID(), WWW::GetDonePollCallback(), nullptr, nullptr);
    EXPECT_EQ(record.cleanups, 1);
    EXPECT_EQ(record.calls, 0);
    EXPECT_EQ(m_Calls->GetQueuedCount(), 0u);
}
} // namespace
