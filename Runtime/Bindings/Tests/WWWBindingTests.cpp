// MorvoEngine.WWW through scripts, against the web tests' own server on 127.0.0.1: request state
// and bytes, header pairs and POST bodies, failures, bodies held at the server's gate, the static
// fetch, images, and coroutines that wait for a request through the player's download hooks.
#include "Runtime/Audio/AudioClasses.h"
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Bindings/WWWBindings.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Mono/Coroutine.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Objects/ModuleRegistry.h"
#include "Runtime/Textures/Classes/Texture2D.h"
#include "Runtime/Web/Tests/WebTestServer.h"
#include "Runtime/Web/AssetBundleLoading.h"
#include "Runtime/Web/WWW.h"
#include "Runtime/Web/WWWCached.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace
{
const std::string kDisposed = "System.NullReferenceException: WWW class has already been disposed.";

struct ScopedRecordingDevice
{
    ScopedRecordingDevice() { SetGfxDevice(&device); }
    ~ScopedRecordingDevice() { SetGfxDevice(nullptr); }
    RecordingGfxDevice device;
};

MonoString* Text(const std::string& text)
{
    return ManagedStringFromCString(text.c_str());
}
} // namespace

class WWWBindings : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_Web = new LoopbackWebServer(); }
    static void TearDownTestSuite() { delete s_Web; }
    void SetUp() override
    {
        ASSERT_TRUE(StartBindingsTestRuntime());
        ASSERT_TRUE(s_Web->server.IsRunning());
        SetCoroutineDownloadHooks(&WWWCoroutineDownloadHooks());
        // The frames' delayed-call manager (made by the first stepped frame) takes the waits.
        StepFrames(1);
    }

    static std::string Base() { return s_Web->server.Url(""); }

    static std::string Check(const char* method, std::vector<void*> arguments)
    {
        return RunCheckWith("WWWChecks", method, arguments.data(), int(arguments.size()));
    }

    // Asks the server to let a gated body go on.
    static void OpenGate(const std::string& name)
    {
        WWW* open = WWW::Create(s_Web->server.Url("/open/" + name).c_str(), nullptr, -1, WWWHeaders(), 1, false, 0, 0);
        open->BlockUntilDone();
        open->Release();
    }

    static LoopbackWebServer* s_Web;
};

LoopbackWebServer* WWWBindings::s_Web = nullptr;

TEST_F(WWWBindings, AFinishedRequestAnswersItsStateBytesAndHeadersUntilDisposed)
{
    EXPECT_EQ(Check("ReadAFinishedRequest", {Text(Base())}),
              "True|1000|1000|1000|255,0|True|1|/size/1000|True|Normal|High|" + kDisposed + "|" + kDisposed);
}

TEST_F(WWWBindings, HeaderPairsAndPostBodiesReachTheServer)
{
    EXPECT_EQ(Check("HeadersInPairsAndAPost", {Text(Base())}), "True|True|False|False|True|True|True|True|True");
}

TEST_F(WWWBindings, FailedRequestsReportTheirErrorsAndHandOutNoBytes)
{
    ScopedRecordingDevice device;
    LogEntryCapture log;
    EXPECT_EQ(Check("Failures", {Text(Base())}),
              "True|Error when creating request. POST request with a zero-sized post buffer is not supported.|"
              "404 Not Found\\r|0|0|True");
    EXPECT_FALSE(log.Containing("which had the following error when downloading.\n404 Not Found").empty());
}

TEST_F(WWWBindings, ACachedDownloadHandsOutOnlyItsAssetBundle)
{
    ScopedRecordingDevice device;
    InstallCachedWebRequests();
    LogEntryCapture log;
    EXPECT_EQ(Check("StartCached", {Text("file://" + s_Web->folder.Path() + "/missing.unity3d")}), "True|True");
    EXPECT_EQ(log.Containing("WWWCached data can only be accessed using the assetBundle property!").size(), 2u);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (RunCheckOf("WWWChecks", "CachedDone") != "True" && std::chrono::steady_clock::now() < limit)
    {
        StepFrames(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(RunCheckOf("WWWChecks", "FinishCached"), "True|True|0");
    EXPECT_FALSE(log.Containing("which had the following error when downloading.\n").empty());
    SetCachedRequestBundleSource(nullptr);
}

TEST_F(WWWBindings, ABodyStillArrivingIsNotReadUntilItIsDone)
{
    LogEntryCapture log;
    EXPECT_EQ(Check("StartGated", {Text(s_Web->server.Url("/gate/held?first=100"))}), "False|0|0|True|ok");
    EXPECT_GE(log.Containing("which has not completed the download yet").size(), 2u);
    OpenGate("held");
    EXPECT_EQ(RunCheckOf("WWWChecks", "FinishGated"), "True|4096|4096");
}

TEST_F(WWWBindings, TheStaticFetchReadsLocalFilesAndNeverWaitsForTheNetwork)
{
    const std::string content = "hello from a file";
    s_Web->folder.Write("note.txt", content.data(), content.size());
    LogEntryCapture log;
    const std::string file = "file://" + s_Web->folder.Path() + "/note.txt";
    // The body is held back until the check is over: a body that arrived before the read (a fast
    // loopback, a slow check) would be read, and the fetch's not waiting could not be seen.
    EXPECT_EQ(Check("FetchText", {Text(s_Web->server.Url("/gate/static-fetch")), Text(file)}),
              "[]|[" + content + "]|False");
    EXPECT_EQ(log.Containing("which has not completed the download yet").size(), 1u);
    OpenGate("static-fetch");
}

TEST_F(WWWBindings, APngBodyBecomesATextureAndLoadsIntoAGivenOne)
{
    ScopedRecordingDevice device;
    // Movies come from the audio module, whose interface the player installs when the modules
    // register; the test runtime registered them before the audio module was installed.
    struct AudioModuleInstalled
    {
        AudioModuleInstalled() : saved(AudioModuleInterface::Get())
        {
            Audio::InstallModule();
            GetBuiltinModuleHooks(kModuleAudio).onRegistered();
        }
        ~AudioModuleInstalled() { AudioModuleInterface::Set(saved); }
        AudioModuleInterface* saved;
    } audio;
    auto* source = static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_TRUE(source->InitTexture(4, 2, kTexFormatRGBA32, 0, 1, 0));
    std::vector<ColorRGBA8> pixels(8, ColorRGBA8(10, 200, 30, 255));
    source->SetPixels32(0, pixels.data(), int(pixels.size()));
    dynamic_array<std::uint8_t> png;
    ASSERT_TRUE(source->EncodeToPNG(png));
    s_Web->folder.Write("image.png", png.data(), png.size());
    auto* target = static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_TRUE(target->InitTexture(16, 16, kTexFormatRGBA32, 0, 1, 0));

    LogEntryCapture log;
    // Every request has a movie (one that a PNG body never makes ready to play).
    EXPECT_EQ(Check("Images", {Text(s_Web->server.Url("/static/image.png")), WrapperForObject(target)}),
              "True|True|True|False|True");
    EXPECT_EQ(target->GetDataWidth(), 4);
    EXPECT_EQ(target->GetDataHeight(), 2);
    ColorRGBA8 loaded[8];
    ASSERT_TRUE(target->GetPixels32(0, loaded, 8));
    EXPECT_EQ(loaded[5].g, 200);
    EXPECT_EQ(log.Containing("Requested loading morvo web file " + s_Web->server.Url("/static/image.png") +
                             ". This will only be loaded in the web player.")
                  .size(),
              1u);
    DeleteObject(source);
    DeleteObject(target);
}

// The coroutine waits while the body is held at the gate and resumes in a later frame once the
// request is done.
TEST_F(WWWBindings, ACoroutineYieldingARequestResumesOnceItIsDone)
{
    EXPECT_EQ(Check("StartWaiter", {Text(s_Web->server.Url("/gate/waiter?first=10"))}), "waiting");
    StepFrames(3);
    EXPECT_EQ(RunCheckOf("WWWChecks", "WaiterTrace"), "waiting");
    OpenGate("waiter");
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (RunCheckOf("WWWChecks", "WaiterTrace") == "waiting" && std::chrono::steady_clock::now() < limit)
    {
        StepFrames(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(RunCheckOf("WWWChecks", "WaiterTrace"), "resumed|True|4096|True");
}

// A coroutine stopped while it waits never resumes, even once its request is done.
TEST_F(WWWBindings, AStoppedCoroutineNeverResumesForItsRequest)
{
    EXPECT_EQ(Check("StartWaiter", {Text(s_Web->server.Url("/gate/stopped?first=10"))}), "waiting");
    StepFrames(2);
    EXPECT_EQ(RunCheckOf("WWWChecks", "StopWaiter"), "waiting");
    OpenGate("stopped");
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (RunCheckOf("WWWChecks", "WaiterRequestDone") != "True" && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(RunCheckOf("WWWChecks", "WaiterRequestDone"), "True");
    StepFrames(3);
    EXPECT_EQ(RunCheckOf("WWWChecks", "WaiterTrace"), "waiting");
    EXPECT_EQ(RunCheckOf("WWWChecks", "DisposeWaiterRequest"), "disposed");
}
