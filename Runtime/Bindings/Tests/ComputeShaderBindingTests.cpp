// Compute shaders and buffers through scripts: transfers clamped to the buffer and to the managed
// array, released buffers, counters, shader values and a device without compute support.
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Shaders/Assets/ComputeShader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace
{
// Keeps buffers in memory so data comes back, and checks no transfer passes a buffer's end.
class StoringDevice : public RecordingGfxDevice
{
public:
    // Storage starts as count times stride zero bytes; making a buffer again under the same ID
    // drops what it held.
    void CreateComputeBuffer(ComputeBufferID id, int count, int stride, UInt32 flags) override
    {
        RecordingGfxDevice::CreateComputeBuffer(id, count, stride, flags);
        buffers[id].assign(std::size_t(count) * std::size_t(stride), 0);
    }
    void SetComputeBufferData(ComputeBufferID id, const void* data, int size) override
    {
        RecordingGfxDevice::SetComputeBufferData(id, data, size);
        // An ID that was never created gets an empty entry here, so a transfer of one byte or more
        // to it counts as an overrun.
        std::vector<UInt8>& storage = buffers[id];
        // The overrun is counted but the copy is cut to the storage, so a bad size shows as a
        // failed expectation and does not corrupt the test's own memory: 40 bytes into a 32-byte
        // buffer add 1 and copy 32.
        overruns += std::size_t(size) > storage.size() ? 1 : 0;
        if (const std::size_t n = std::min(std::size_t(size), storage.size()); n > 0)
            std::memcpy(storage.data(), data, n);
    }
    void GetComputeBufferData(ComputeBufferID id, void* dest, int size) override
    {
        RecordingGfxDevice::GetComputeBufferData(id, dest, size);
        const std::vector<UInt8>& storage = buffers[id];
        // Counted as in SetComputeBufferData; this copy leaves bytes of dest past the stored ones
        // alone.
        overruns += std::size_t(size) > storage.size() ? 1 : 0;
        if (const std::size_t n = std::min(std::size_t(size), storage.size()); n > 0)
            std::memcpy(dest, storage.data(), n);
    }
    std::map<ComputeBufferID, std::vector<UInt8>> buffers;
    int overruns = 0;
};

// Installs the device for one test. The destructor body runs before the members go, so the global
// device is cleared while the object it points to still exists.
struct ScopedComputeDevice
{
    ScopedComputeDevice() { SetGfxDevice(&device); }
    ~ScopedComputeDevice() { SetGfxDevice(nullptr); }
    StoringDevice device;
    ScopedGraphicsCaps caps{GraphicsCapsPreset::kDesktop};
};

// Gives the arguments in the order Calls() holds them; the std::string makes the comparison one of
// text and not of pointers.
std::vector<std::string> ArgumentsOf(const RecordingGfxDevice& device, const char* name)
{
    std::vector<std::string> found;
    for (const RecordedGfxCall& call : device.Calls())
        if (std::string(call.name) == name)
            found.push_back(call.arguments);
    return found;
}
} // namespace

TEST(ComputeBindings, BufferTransfersStayInsideTheBufferAndTheArray)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    ScopedComputeDevice scoped;
    LogEntryCapture log;
    const int liveBefore = ComputeBuffer::CountLiveBuffers();
    const std::string getRef = "System.NullReferenceException: GetRef";
    EXPECT_EQ(RunCheckOf("ComputeChecks", "Buffers"), "8,4|100,107,-1|100|" + getRef + "|" + getRef + "|0");
    EXPECT_EQ(scoped.device.overruns, 0);
    EXPECT_EQ(log.Containing("ComputeBuffer count must be greater than zero").size(), 1u);
    EXPECT_EQ(ComputeBuffer::CountLiveBuffers(), liveBefore);
    // Each buffer made was destroyed once, however often it was released.
    EXPECT_EQ(scoped.device.CountCalls("CreateComputeBuffer"), 1);
    EXPECT_EQ(scoped.device.CountCalls("DestroyComputeBuffer"), 1);

    scoped.device.ClearCalls();
    EXPECT_EQ(RunCheckOf("ComputeChecks", "Counts"), "ok");
    const std::vector<std::string> copies = ArgumentsOf(scoped.device, "CopyComputeBufferCount");
    ASSERT_EQ(copies.size(), 1u);
    // The record must end in the whole argument 8: with the separator included, one ending in 18
    // would not match.
    EXPECT_EQ(copies[0].substr(copies[0].size() - 3), ", 8");
}

TEST(ComputeBindings, ShaderValuesAndDispatchWithoutComputeSupport)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    ScopedComputeDevice scoped;
    scoped.caps.caps.hasComputeShaders = false;
    auto* shader =
        static_cast<ComputeShader*>(ProduceObject(ClassID::ComputeShader, 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_NE(shader, nullptr);
    ComputeShaderCB cb;
    cb.name = FastPropertyName("Globals");
    cb.byteSize = 32;
    // Offsets are bytes into the 32 of the buffer: _Scale lands in values[0], _Only in values[1]
    // and _Vec in values[4] to values[7] when they are read back below.
    for (const auto& [name, offset] : std::vector<std::pair<const char*, int>>{{"_Scale", 0}, {"_Only", 4}, {"_Vec", 16}, {"_Tail", 24}})
    {
        ComputeShaderParam param;
        param.name = FastPropertyName(name);
        param.offset = offset;
        cb.params.push_back(param);
    }
    ComputeShaderKernel kernel;
    kernel.name = FastPropertyName("KMain");
    kernel.cbs.push_back({FastPropertyName("Globals"), 0});
    kernel.inBuffers.push_back({FastPropertyName("_In"), 1});
    shader->GetConstantBuffers() = {cb};
    shader->GetKernels() = {kernel};
    shader->AwakeAfterLoad(0);

    // Capture starts after AwakeAfterLoad, so the single message expected below comes from the
    // script's calls.
    LogEntryCapture log;
    void* arguments[] = {WrapperForObject(shader)};
    const std::string null = "System.NullReferenceException: ";
    EXPECT_EQ(RunCheckWith("ComputeChecks", "Shader", arguments, 1), "0,-1,-1|" + null + "GetRef|" + null + "|ok");
    float values[8];
    std::memcpy(values, shader->GetConstantBufferData(), sizeof(values));
    EXPECT_EQ(values[0], 2.0f);
    // The bits are copied into an int because the value was stored as one; taken as a float, 7
    // would read as about 1e-44.
    int only;
    std::memcpy(&only, &values[1], 4);
    EXPECT_EQ(only, 7);
    // The vector at 24 would pass the end: nothing; the four floats at 16 fit exactly.
    EXPECT_EQ(values[4], 1.0f);
    // This float covers bytes 28 to 31. A vector at 24 that was cut short instead of refused would
    // have put its second float here.
    EXPECT_EQ(values[7], 4.0f);
    EXPECT_EQ(log.Containing("Platform does not support compute shaders").size(), 1u);
    DestroyObjectImmediate(shader);
}
