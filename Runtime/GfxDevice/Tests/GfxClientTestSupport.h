#pragma once

#include "Runtime/GfxDevice/GfxDeviceClient.h"
#include "Runtime/GfxDevice/Tests/GfxWorkerTestSupport.h"

// A client over a trace device, threaded or not, with the trace of its start-up cleared.
struct ClientFixture
{
    TraceDeviceCreators creators;
    GfxDeviceClient* client = nullptr;
    TraceDevice* device = nullptr;

    explicit ClientFixture(bool threaded, std::uint32_t ringSize = 64 * 1024)
    {
        Watchdog watchdog(kWatchdogSeconds, "creating the client");
        GfxDevice* created =
            CreateRecordingGfxDeviceClient(kGfxRendererOpenGL, threaded ? UInt32(kGfxCreationThreaded) : 0u, ringSize);
        client = static_cast<GfxDeviceClient*>(created);
        device = gLastTraceDevice;
        Sync();
        device->ClearCalls();
    }
    ~ClientFixture() { Destroy(); }
    void Destroy()
    {
        if (client == nullptr)
            return;
        Watchdog watchdog(kWatchdogSeconds, "destroying the client");
        MORVO_DELETE(client, kMemGfxDevice);
        client = nullptr;
    }
    // Everything written so far has been executed once this returns.
    void Sync()
    {
        if (client->GetWorker()->IsThreaded())
        {
            GfxCommandFinishRendering::Write(client->GetCommandStream());
            client->GetWorker()->WaitForSignal();
        }
    }
    // Where the next command would be written: unchanged when a call sends nothing.
    std::uint32_t WritePosition() { return client->GetCommandStream().GetWriterState().position; }
    std::vector<std::string> Lines()
    {
        Sync();
        std::vector<std::string> lines = TraceLines(device->Calls());
        // The synchronising command is the fixture's, not the test's.
        lines.erase(std::remove(lines.begin(), lines.end(), std::string("FinishRendering()")), lines.end());
        return lines;
    }
};

// One stream of position-only vertices over bytes.
inline VertexBufferData PositionStreamOf(const std::vector<UInt8>& bytes, UInt32 vertexCount)
{
    VertexBufferData data = {};
    data.channels[kShaderChannelVertex] = ChannelInfo{0, 0, 0, 3};
    data.streams[0] = StreamInfo{1u, 0, 0, 12, 0};
    data.buffer = bytes.data();
    data.bufferSize = UInt32(bytes.size());
    data.vertexCount = vertexCount;
    return data;
}
