#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/GfxDevice/GfxCommands.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GfxDeviceWorker.h"
#include "Runtime/GfxDevice/GPUSkinningInfo.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"

// Fails the test run instead of letting a wait hang CI: the worker's waits have no time-out.
class Watchdog
{
public:
    Watchdog(double seconds, const char* what) : m_What(what)
    {
        m_Thread = std::thread([this, seconds] {
            std::unique_lock<std::mutex> lock(m_Mutex);
            if (!m_Done.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return m_Finished; }))
            {
                std::fprintf(stderr, "watchdog: %s did not finish within %.0f s\n", m_What, seconds);
                std::abort();
            }
        });
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Finished = true;
        }
        m_Done.notify_all();
        m_Thread.join();
    }

private:
    const char* m_What;
    std::mutex m_Mutex;
    std::condition_variable m_Done;
    bool m_Finished = false;
    std::thread m_Thread;
};

inline std::uint32_t HashBytes(const void* data, std::size_t size)
{
    std::uint32_t hash = 2166136261u;
    const UInt8* bytes = static_cast<const UInt8*>(data);
    for (std::size_t i = 0; i < size; ++i)
        hash = (hash ^ bytes[i]) * 16777619u;
    return hash;
}

// The threadable recording device, with the bytes behind the pointers of bulk operations added
// to the trace, so that a trace shows what arrived and not only that something did.
class TraceDevice : public RecordingThreadableGfxDevice
{
public:
    void UploadTexture2D(TextureID texture, TextureDimension dim, const UInt8* data, int dataSize, int width,
                         int height, int format, int mipCount, UInt32 uploadFlags, int skipMipLevels, int usageMode,
                         int colorSpace) override
    {
        RecordingThreadableGfxDevice::UploadTexture2D(texture, dim, data, dataSize, width, height, format, mipCount,
                                                      uploadFlags, skipMipLevels, usageMode, colorSpace);
        RecordBytes(data, dataSize);
    }
    void UploadTextureCube(TextureID texture, const UInt8* data, int dataSize, int faceDataSize, int size, int format,
                           int mipCount, UInt32 uploadFlags, int colorSpace) override
    {
        RecordingThreadableGfxDevice::UploadTextureCube(texture, data, dataSize, faceDataSize, size, format, mipCount,
                                                        uploadFlags, colorSpace);
        RecordBytes(data, dataSize);
    }
    void UploadSparseTextureTile(TextureID texture, int tileX, int tileY, int mip, const UInt8* data, int dataSize,
                                 int rowPitch) override
    {
        RecordingThreadableGfxDevice::UploadSparseTextureTile(texture, tileX, tileY, mip, data, dataSize, rowPitch);
        RecordBytes(data, dataSize);
    }
    void SetComputeBufferData(ComputeBufferID id, const void* data, int size) override
    {
        RecordingThreadableGfxDevice::SetComputeBufferData(id, data, size);
        RecordBytes(data, size);
    }
    void UpdateSkinBonePoses(GPUSkinningInfo* info, int boneCount, const Matrix4x4f* poses) override
    {
        RecordingThreadableGfxDevice::UpdateSkinBonePoses(info, boneCount, poses);
        RecordBytes(poses, std::size_t(boneCount) * sizeof(Matrix4x4f));
    }
    void SetObjectDebugName(void* object, const char* name) override
    {
        RecordingThreadableGfxDevice::SetObjectDebugName(object, name);
        RecordBufferCall("name", name != nullptr ? name : "(null)");
    }
    // The destination by its place in this device's buffer list: the client's buffer and the
    // worker's are different objects.
    void SkinOnGPU(GPUSkinningInfo* info, bool lastThisFrame) override
    {
        RecordingThreadableGfxDevice::SkinOnGPU(info, lastThisFrame);
        if (info == nullptr)
            return;
        int place = -1;
        if (info->GetDestVBO() != nullptr)
        {
            place = 0;
            for (VBO* vbo = GetFirstVBO(); vbo != nullptr && vbo != info->GetDestVBO(); vbo = GetNextVBO(vbo))
                ++place;
        }
        if (onSkin)
            onSkin();
        RecordBufferCall("skin destination", std::to_string(place));
        RecordBufferCall("skin settings", "vertices " + std::to_string(info->GetVertexCount()) + " channels " +
                                              std::to_string(info->GetChannelMask()) + " stride " +
                                              std::to_string(info->GetStride()) + " bones " +
                                              std::to_string(info->GetBonesPerVertex()));
    }
    // Lets a test see which thread owns the device when an operation runs.
    void IssuePluginEvent(int eventId) override
    {
        RecordingThreadableGfxDevice::IssuePluginEvent(eventId);
        if (onPluginEvent)
            onPluginEvent(eventId);
    }
    std::function<void(int)> onPluginEvent;
    // Runs on the thread that skins, after the record's settings were read.
    std::function<void()> onSkin;

private:
    void RecordBytes(const void* data, std::size_t size)
    {
        std::string text = std::to_string(size) + " bytes";
        if (data != nullptr)
            text += " hash " + std::to_string(HashBytes(data, size));
        else
            text += " null";
        RecordBufferCall("bytes", text);
    }
};

// The creators hand out TraceDevices; the worker's destruction frees them.
inline TraceDevice* gLastTraceDevice = nullptr;
inline GfxDevice* CreateTraceDevice(bool)
{
    gLastTraceDevice = new (AllocateWithLabel(sizeof(TraceDevice), alignof(TraceDevice), kMemGfxThread, 0, "", 0))
        TraceDevice();
    return gLastTraceDevice;
}
inline GfxDevice* FailingCreator(bool)
{
    return nullptr;
}

// Registers the trace device for every kind the test uses and puts the creators back after.
struct TraceDeviceCreators
{
    TraceDeviceCreators()
    {
        ResetGfxDeviceCreators();
        for (GfxDeviceRenderer kind : {kGfxRendererOpenGL, kGfxRendererD3D11, kGfxRendererNull})
            SetGfxDeviceCreator(kind, &CreateTraceDevice);
    }
    ~TraceDeviceCreators()
    {
        ResetGfxDeviceCreators();
        SetBackEndGfxDevice(nullptr);
    }
};

// Operations and their arguments without the thread: what two traces are compared on.
inline std::vector<std::string> TraceLines(const std::vector<RecordedGfxCall>& calls)
{
    std::vector<std::string> lines;
    lines.reserve(calls.size());
    for (const RecordedGfxCall& call : calls)
        lines.push_back(std::string(call.name) + "(" + call.arguments + ")");
    return lines;
}

// Names the first line where two traces part, which a whole-vector comparison hides.
inline void ExpectSameTrace(const std::vector<std::string>& expected, const std::vector<std::string>& actual)
{
    const std::size_t common = std::min(expected.size(), actual.size());
    for (std::size_t i = 0; i < common; ++i)
    {
        if (expected[i] != actual[i])
        {
            ADD_FAILURE() << "traces part at line " << i << ": expected " << expected[i] << ", got " << actual[i]
                          << (i > 0 ? ", after " + expected[i - 1] : std::string());
            return;
        }
    }
    EXPECT_EQ(expected.size(), actual.size()) << "one trace is a prefix of the other";
}

// Both sides of one random sequence: the direct side calls the device, the stream side writes
// the command. Every case draws all its values before it looks at the side, so a seed gives the
// same operations on both.
struct CommandSide
{
    CommandSide(bool isDirect, std::uint32_t seed) : direct(isDirect), rng(seed) {}

    bool direct;
    GfxDevice* device = nullptr;
    ThreadedCommandStream* stream = nullptr;
    // Set on a threaded stream side: W commands wait for their reply like the client does.
    GfxDeviceWorker* waitingWorker = nullptr;
    std::mt19937 rng;
    // Half the ring on the threaded side, so uploads straddle the inline limit.
    std::uint32_t bulkPivot = 256;
    // Whether the side creates the three vertex buffers the buffer cases use.
    bool withBuffers = true;
    // A direct side that makes the calls the render worker makes of the client's commands
    // (texture combiners reach the back end's threadable form there).
    bool workerForm = false;

    GfxClientVBOCell* cells[3] = {};
    VBO* vbos[3] = {};
    GfxClientBlendState blend = {};
    GfxClientDepthState depth = {};
    GfxClientStencilState stencil = {};
    GfxClientRasterState raster = {};
    // Two colour surfaces and a depth surface.
    GfxClientSurface* surfaces[3] = {};
    RenderSurfaceHandle directSurfaces[3] = {};
    SparseTextureInfo sparseResult = {};
    bool screenshotResult = false;
    UInt8 pixels[64] = {};
    UInt8 computeOut[64] = {};
    GpuProgram* programResult = nullptr;
    GPUSkinningInfo skinning;
    GpuProgramParameters* parametersResult = nullptr;
    // Program variants handed to a device, kept until the worker is done with them.
    std::deque<std::unique_ptr<ShaderSubProgram>> variants;
    // The program creation output: the base device reports texts without a known header into it.
    GfxGpuProgramCreateOutput programOutput;
    // Bytes that travel by pointer, kept until the worker has used them (a deque, so earlier
    // entries stay put while more are added); inline and streamed bytes are copies.
    std::deque<std::vector<UInt8>> kept;

    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    float Float() { return static_cast<float>(Int(-1000, 1000)) / 8.0f; }
    bool Bool() { return Int(0, 1) != 0; }
    Matrix4x4f Matrix()
    {
        Matrix4x4f m;
        for (float& f : m.m_Data)
            f = Float();
        return m;
    }
    GfxVector4 Vector() { return GfxVector4{{Float(), Float(), Float(), Float()}}; }
    std::vector<UInt8> Bytes(std::size_t size)
    {
        std::vector<UInt8> bytes(size);
        for (UInt8& b : bytes)
            b = static_cast<UInt8>(rng());
        return bytes;
    }
    // A size around the inline limit most of the time, small otherwise.
    std::size_t BulkSize()
    {
        switch (Int(0, 3))
        {
        case 0:
            return bulkPivot + Int(-3, 3);
        case 1:
            return Int(0, 64);
        case 2:
            return Int(bulkPivot / 2, bulkPivot * 3);
        default:
            return Int(0, 16) * 4;
        }
    }
    void AfterWrite(unsigned flags)
    {
        if (waitingWorker != nullptr && (flags & kGfxCmdW) != 0)
            waitingWorker->WaitForSignal();
    }
};

// One random case per command that calls the device. The worker's own duties (fences,
// statistics timing, skinning batches, Quit) and the commands that free client records are
// tested on their own.
struct CommandCase
{
    const char* name;
    void (*run)(CommandSide& s);
};
const std::vector<CommandCase>& RandomCommandCases();

// Creates the buffers, state records and surfaces both sides use; Finish frees them.
void BeginCommandSide(CommandSide& s);
void FinishCommandSide(CommandSide& s);

// Under ThreadSanitizer everything runs several times slower; the limits only catch hangs.
constexpr double kWatchdogSeconds = 300.0;

// A worker thread over a ring, reading into a trace device.
struct ThreadedWorker
{
    TraceDeviceCreators creators;
    ThreadedCommandStream ring;
    GfxDeviceWorker* worker = nullptr;
    TraceDevice* device = nullptr;

    explicit ThreadedWorker(std::uint32_t ringSize, GfxDeviceRenderer kind = kGfxRendererNull)
    {
        ring.Create(ThreadedCommandStream::kModeThreaded, ringSize);
        worker = new GfxDeviceWorker(4, &ring);
        worker->Startup(kind, true, false);
        device = gLastTraceDevice;
    }
    ~ThreadedWorker() { Stop(); }
    // Waits until everything written so far has been executed.
    void Sync()
    {
        GfxCommandFinishRendering::Write(ring);
        worker->WaitForSignal();
    }
    void Stop()
    {
        if (worker == nullptr)
            return;
        Watchdog watchdog(kWatchdogSeconds, "stopping the worker");
        delete worker;
        worker = nullptr;
    }
    // The trace without the start-up: the device handed from the starting thread to the worker
    // and the worker's main context activated.
    std::vector<std::string> Lines()
    {
        std::vector<std::string> lines = TraceLines(device->Calls());
        const std::vector<std::string> startup = {"ReleaseThreadOwnership()", "AcquireThreadOwnership()",
                                                  "ActivateMainContext(true)"};
        EXPECT_GE(lines.size(), startup.size());
        if (lines.size() >= startup.size() && std::equal(startup.begin(), startup.end(), lines.begin()))
            lines.erase(lines.begin(), lines.begin() + startup.size());
        return lines;
    }
};

// A worker without a thread over a trace device: it replays what a test hands it.
struct UnthreadedWorker
{
    TraceDeviceCreators creators;
    GfxDeviceWorker worker{4, nullptr};
    TraceDevice* device = nullptr;

    UnthreadedWorker()
    {
        worker.Startup(kGfxRendererNull, false, false);
        device = gLastTraceDevice;
    }
    // Executes commands until the stream's recorded bytes are read.
    void ReplayAll(ThreadedCommandStream& view)
    {
        while (view.GetReaderState().position < view.GetBufferSize())
            worker.ExecuteCommand(view);
    }
};
