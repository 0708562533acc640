// Compute shaders: stored form, parameter writes and dirty buffers, bindings, dispatch with and
// without device support; compute buffers: size checks, whole-element transfers, counters.
#include "Runtime/Shaders/Assets/Tests/ShaderAssetsTestSupport.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Shaders/Assets/ComputeShader.h"

using ShaderAssetTesting::ShaderAssetsTest;

namespace
{
// Makes the name and slot pair that a kernel uses for its constant buffers, textures and input and
// output buffers alike. The slot comes back in the binds and at lists of the recorded device
// calls.
ComputeShaderResource Resource(const char* name, int bindPoint)
{
    ComputeShaderResource resource;
    resource.name = FastPropertyName(name);
    resource.bindPoint = bindPoint;
    return resource;
}

// The offset is stored as given, so a test can place a parameter before its buffer or too close to
// its end.
ComputeShaderParam Param(const char* name, int offset)
{
    ComputeShaderParam param;
    param.name = FastPropertyName(name);
    param.offset = offset;
    return param;
}

// byteSize is independent of the parameters and is not derived from them, which lets a parameter
// lie outside its buffer.
ComputeShaderCB Buffer(const char* name, int byteSize, std::vector<ComputeShaderParam> params)
{
    ComputeShaderCB cb;
    cb.name = FastPropertyName(name);
    cb.byteSize = byteSize;
    cb.params = std::move(params);
    return cb;
}

// The tests set up a shader by hand, call it, and compare the text of the calls that reached the
// recording device.
class ComputeShaderTest : public ShaderAssetsTest
{
protected:
    // Two buffers: "Globals" (32 bytes) and "Other" (16 bytes), both with a "_Scale". Kernel 0
    // "KMain" binds Globals only; kernel 1 "KSecond" binds both, reads a texture and a buffer and
    // writes a target named "_Out".
    ComputeShader* MakeShader()
    {
        // Programs are only compared with null.
        device.SetAnswer(kRecordingCreateComputeProgramOrdinal, reinterpret_cast<ComputeProgramHandle>(&device));
        ComputeShader* shader =
            static_cast<ComputeShader*>(ProduceObject(ClassID::ComputeShader, 0, kMemBaseObject, kCreateObjectDefault));
        // The position in this list is the buffer's bit in the dirty mask: Globals is bit 0 and
        // Other bit 1. It also fixes the layout of the shared memory, with Globals at bytes 0 to
        // 31 and Other at 32 to 47.
        shader->GetConstantBuffers() = {
            Buffer("Globals", 32, {Param("_Scale", 0), Param("_Vec", 16), Param("_Tail", 24), Param("_Bad", -4)}),
            Buffer("Other", 16, {Param("_Scale", 4), Param("_Only", 0)}),
        };
        ComputeShaderKernel main;
        main.name = FastPropertyName("KMain");
        main.cbs = {Resource("Globals", 0)};
        // The two code lengths differ (5 and 2 bytes) so that the recorded CreateComputeProgram
        // calls tell the kernels apart.
        main.code = {1, 2, 3, 4, 5};
        ComputeShaderKernel second;
        second.name = FastPropertyName("KSecond");
        // Globals sits at slot 1 here but at slot 0 in KMain, so the expected binds show which
        // kernel's table was used.
        second.cbs = {Resource("Globals", 1), Resource("Other", 2)};
        second.textures = {Resource("_Tex", 3)};
        // Kind 2 at slot 5, which the device receives as 2 << 16 | 5 = 131077.
        second.builtinSamplers = {ComputeShaderBuiltinSampler{2, 5}};
        second.inBuffers = {Resource("_In", 4)};
        second.outBuffers = {Resource("_Out", 1)};
        second.code = {9, 9};
        shader->GetKernels() = {main, second};
        // Awake makes the programs and constant buffers from the fields above, so it has to come
        // after they are filled. A test that changes the fields later must awaken the shader
        // again.
        shader->AwakeAfterLoad(0);
        return shader;
    }

    // Returns the argument text of each recorded call with this name, in call order. Calls made
    // since the last ClearCalls count, so tests clear first to leave out those of MakeShader.
    std::vector<std::string> Arguments(const char* name)
    {
        std::vector<std::string> out;
        for (const RecordedGfxCall& call : device.Calls())
            if (std::string(call.name) == name)
                out.push_back(call.arguments);
        return out;
    }

    // byteOffset counts from the start of the memory shared by all buffers, not from one buffer:
    // _Scale of Other is at 32 + 4 = 36.
    float FloatAt(const ComputeShader& shader, int byteOffset)
    {
        float value;
        std::memcpy(&value, shader.GetConstantBufferData() + byteOffset, 4);
        return value;
    }
};

TEST_F(ComputeShaderTest, AwakeCreatesProgramsAndConstantBuffersAndFindsKernels)
{
    ComputeShader* shader = MakeShader();
    EXPECT_EQ(Arguments("CreateComputeProgram"), (std::vector<std::string>{"ptr, 5", "ptr, 2"}));
    EXPECT_EQ(device.CountCalls("CreateComputeConstantBuffers"), 1);
    // 32 bytes of Globals plus 16 of Other.
    EXPECT_EQ(shader->GetConstantBufferDataSize(), 48);
    EXPECT_EQ(shader->FindKernel(FastPropertyName("KSecond")), 1);
    EXPECT_EQ(shader->FindKernel(FastPropertyName("KMain")), 0);
    EXPECT_EQ(shader->FindKernel(FastPropertyName("KNone")), -1);

    // Awaking again releases what the first awake made before making it anew.
    device.ClearCalls();
    shader->AwakeAfterLoad(0);
    EXPECT_EQ(device.CountCalls("DestroyComputeProgram"), 2);
    EXPECT_EQ(device.CountCalls("DestroyComputeConstantBuffers"), 1);
    EXPECT_EQ(device.CountCalls("CreateComputeProgram"), 2);
    device.ClearCalls();
    DeleteObject(shader);
    // Deleting the shader gives back only what the second awake made, since the first set was
    // already released.
    EXPECT_EQ(device.CountCalls("DestroyComputeProgram"), 2);
    EXPECT_EQ(device.CountCalls("DestroyComputeConstantBuffers"), 1);
}

// A write is accepted only if offset + bytes fits the buffer. _Vec ends at 16 + 16 = 32, the size
// of Globals, and is taken; _Tail would end at 24 + 16 = 40 and is dropped whole, leaving its
// dirty bit clear.
TEST_F(ComputeShaderTest, ParameterWritesStayInsideTheirBuffers)
{
    struct Case
    {
        const char* name;
        int bytes;
        // One bit per buffer: 3 means both were written, 2 only Other, and 0 that the write was
        // refused or the name is unknown.
        UInt32 dirty;
        std::map<int, float> expected; // byte offset in the shared memory -> first float written
    };
    const Case cases[] = {
        {"_Scale", 4, 3u, {{0, 7.0f}, {32 + 4, 7.0f}}},  // both buffers carry it
        {"_Only", 4, 2u, {{32, 7.0f}}},
        {"_Vec", 16, 1u, {{16, 7.0f}}},                 // exactly up to the end
        {"_Tail", 16, 0u, {}},                          // a vector 8 bytes before the end
        {"_Bad", 4, 0u, {}},                            // a stored offset before the buffer
        {"_Nothing", 4, 0u, {}},
        {"_Scale", 40, 0u, {}},                         // overruns the first buffer: nothing at all
    };
    for (const Case& c : cases)
    {
        // A new shader for each case, so that neither the dirty bits nor the values of an earlier
        // row remain.
        ComputeShader* shader = MakeShader();
        // Ten floats are 40 bytes, enough source data for the longest write in the table.
        const float values[10] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
        shader->SetParam(FastPropertyName(c.name), c.bytes, values);
        EXPECT_EQ(shader->GetDirtyMask(), c.dirty) << c.name << " " << c.bytes;
        for (int offset = 0; offset < shader->GetConstantBufferDataSize(); offset += 4)
        {
            const auto it = c.expected.find(offset);
            if (it != c.expected.end())
            {
                EXPECT_EQ(FloatAt(*shader, offset), it->second) << c.name << " at " << offset;
            }
            else if (c.bytes == 4)
            {
                // Untouched memory must still be zero. This is checked for single-float writes
                // only, because a 16-byte write such as _Vec also fills offsets 20, 24 and 28,
                // which the table does not list.
                EXPECT_EQ(FloatAt(*shader, offset), 0.0f) << c.name << " at " << offset;
            }
        }
    }
}

// The dirty mask starts at 3. The first dispatch of kernel 0 uploads Globals and leaves 2, the
// second finds nothing of its own to upload, and kernel 1 then uploads Other and leaves 0.
TEST_F(ComputeShaderTest, DispatchUploadsDirtyBuffersOfTheKernelOnlyOnce)
{
    caps.caps.hasComputeShaders = true;
    ComputeShader* shader = MakeShader();
    const float scale = 2.0f;
    shader->SetParam(FastPropertyName("_Scale"), 4, &scale);
    device.ClearCalls();

    shader->Dispatch(0, 8, 4, 1);
    shader->Dispatch(0, 8, 4, 1);
    // Buffer 1 is not bound by kernel 0: still dirty until kernel 1 runs.
    EXPECT_EQ(shader->GetDirtyMask(), 2u);
    shader->Dispatch(1, 1, 1, 1);
    EXPECT_EQ(shader->GetDirtyMask(), 0u);

    const std::vector<std::string> updates = Arguments("UpdateComputeConstantBuffers");
    // Each dispatch makes one update call, even the second, where no buffer bound by the kernel is
    // dirty.
    ASSERT_EQ(updates.size(), 3u);
    EXPECT_NE(updates[0].find("cbuffers(2 dirty 3 data 48"), std::string::npos) << updates[0];
    // The lists run over the shader's buffers, not the kernel's, and -1 marks a buffer that the
    // kernel does not bind.
    EXPECT_NE(updates[0].find("sizes[32 16] offsets[0 32] binds[0 -1]"), std::string::npos) << updates[0];
    EXPECT_NE(updates[1].find("dirty 2 "), std::string::npos) << updates[1];
    EXPECT_NE(updates[2].find("dirty 2 "), std::string::npos) << updates[2];
    EXPECT_NE(updates[2].find("binds[1 2]"), std::string::npos) << updates[2];
    EXPECT_EQ(Arguments("DispatchComputeProgram"), (std::vector<std::string>{"ptr, 8, 4, 1", "ptr, 8, 4, 1", "ptr, 1, 1, 1"}));
    // Constants and resources must reach the device before the dispatch that reads them.
    EXPECT_EQ(device.CallNames()[0], "UpdateComputeConstantBuffers");
    EXPECT_EQ(device.CallNames()[1], "UpdateComputeResources");
    EXPECT_EQ(device.CallNames()[2], "DispatchComputeProgram");

    // An index past the kernels does nothing, without a message.
    device.ClearCalls();
    LogCapture log;
    // With two kernels, index 2 is the first one past the end.
    shader->Dispatch(2, 1, 1, 1);
    shader->Dispatch(-1, 1, 1, 1);
    EXPECT_TRUE(device.Calls().empty());
    EXPECT_EQ(log.Count(), 0u);
}

TEST_F(ComputeShaderTest, TexturesAndBuffersBindToInputsAndWritableSlots)
{
    caps.caps.hasComputeShaders = true;
    ComputeShader* shader = MakeShader();
    shader->SetTexture(1, FastPropertyName("_Tex"), 21);
    shader->SetBuffer(1, FastPropertyName("_In"), 5);
    // _Out is declared among the kernel's output buffers, yet it accepts a texture as well; the
    // slot then holds a texture target.
    shader->SetTexture(1, FastPropertyName("_Out"), 22);
    // Out-of-range kernels are ignored.
    shader->SetTexture(7, FastPropertyName("_Tex"), 99);
    shader->SetBuffer(-1, FastPropertyName("_In"), 99);
    device.ClearCalls();
    // For _Out at slot 1 the device gets 0x80000000 | 1 = 2147483649, while the buffer handle in
    // out stays 0.
    shader->Dispatch(1, 1, 1, 1);
    // A texture target carries the top bit on its slot; the sampler word is kind << 16 | slot.
    EXPECT_EQ(Arguments("UpdateComputeResources"),
              (std::vector<std::string>{"resources(textures[21] at[3] samplers[131077] in[5] at[4] out[0] "
                                        "textures[22] at[2147483649])"}));

    // A buffer bound to the same name takes the slot back as a buffer.
    shader->SetBuffer(1, FastPropertyName("_Out"), 6);
    device.ClearCalls();
    shader->Dispatch(1, 1, 1, 1);
    // The old texture 22 is still listed, but its slot has lost the top bit and reads 1, so buffer
    // 6 is the one in use.
    EXPECT_EQ(Arguments("UpdateComputeResources"),
              (std::vector<std::string>{"resources(textures[21] at[3] samplers[131077] in[5] at[4] out[6] "
                                        "textures[22] at[1])"}));
}

TEST_F(ComputeShaderTest, WithoutComputeSupportDispatchReportsAndValuesAreStillKept)
{
    caps.caps.hasComputeShaders = false;
    ComputeShader* shader = MakeShader();
    const float scale = 3.0f;
    shader->SetParam(FastPropertyName("_Scale"), 4, &scale);
    device.ClearCalls();
    LogCapture log;
    shader->Dispatch(0, 1, 1, 1);
    EXPECT_TRUE(log.Contains("Platform does not support compute shaders"));
    EXPECT_TRUE(device.Calls().empty());
    // A dispatch that was refused uploads nothing, so both buffers must stay dirty and keep their
    // values.
    EXPECT_EQ(shader->GetDirtyMask(), 3u);
    EXPECT_EQ(FloatAt(*shader, 0), 3.0f);

    // No device at all (batch mode): creation, writes and dispatch do not touch one.
    SetGfxDevice(nullptr);
    // Support is switched on again so that the absent device alone is what stops the calls below.
    caps.caps.hasComputeShaders = true;
    shader->AwakeAfterLoad(0);
    shader->SetParam(FastPropertyName("_Only"), 4, &scale);
    shader->Dispatch(1, 1, 1, 1);
    // One message from the dispatch without support, and one from the calls made without a device.
    EXPECT_EQ(log.Count(), 2u);
    ComputeBuffer buffer(4, 4, 0);
    EXPECT_EQ(buffer.GetBufferHandle(), 0u);
    buffer.SetData(&scale, 4);
    // Deleted while there is still no device, so that releasing the shader is covered too. The
    // recording device is put back afterwards and must have seen nothing.
    DeleteObject(shader);
    SetGfxDevice(&device);
    EXPECT_TRUE(device.Calls().empty());
}

// Writes a shader, reads it back through its type tree and compares the fields, then damages the
// buffer list and awakens the shader to see the limits applied.
TEST_F(ComputeShaderTest, StoredFormRoundTripsAndDamagedLimitsAreCut)
{
    ComputeShader* shader = MakeShader();
    shader->SetName("Blur");
    TypeTree tree;
    GenerateTypeTree(*shader, tree, 0);
    EXPECT_EQ(tree.m_Type, "ComputeShader");
    const TypeTree* nameField = FindTypeTreeChildByPath(tree, "kernels.Array.data.name");
    ASSERT_NE(nameField, nullptr);
    EXPECT_EQ(nameField->m_Type, "string");
    const ByteArray bytes = WriteValue(*shader);

    ComputeShader* read =
        static_cast<ComputeShader*>(ProduceObject(ClassID::ComputeShader, 0, kMemBaseObject, kCreateObjectDefault));
    const ReadResult result = SafeReadObject(*read, bytes, tree);
    ASSERT_FALSE(result.failed);
    // The reader must consume the whole stream; a field read with the wrong size would leave the
    // position elsewhere.
    EXPECT_EQ(result.position, bytes.size());
    EXPECT_STREQ(read->GetName(), "Blur");
    ASSERT_EQ(read->GetKernels().size(), 2u);
    EXPECT_EQ(read->GetKernels()[1].outBuffers[0].name, FastPropertyName("_Out"));
    EXPECT_EQ(read->GetKernels()[1].code, (std::vector<UInt8>{9, 9}));
    EXPECT_EQ(read->GetConstantBuffers()[1].params[1].name, FastPropertyName("_Only"));
    read->AwakeAfterLoad(0);
    EXPECT_EQ(read->FindKernel(FastPropertyName("KSecond")), 1);
    // Whatever the stored code, the name is a string whose bytes are kept aligned.
    EXPECT_EQ(bytes.size() % 4, 0u);

    // Sizes beyond what a device takes count as empty buffers; buffers past 16 are left out.
    ComputeShader* damaged = MakeShader();
    damaged->GetConstantBuffers()[0].byteSize = -8;
    damaged->GetConstantBuffers()[1].byteSize = 0x7FFFFFF0;
    for (int i = 0; i < 20; ++i)
        damaged->GetConstantBuffers().push_back(Buffer("More", 16, {Param("_More", 0)}));
    damaged->AwakeAfterLoad(0);
    // Of the 22 buffers the first 16 are kept. The two damaged ones count as empty, which leaves
    // 14 of 16 bytes.
    EXPECT_EQ(damaged->GetConstantBufferDataSize(), 14 * 16);
    const float value = 1.0f;
    damaged->SetParam(FastPropertyName("_Scale"), 4, &value);
    damaged->SetParam(FastPropertyName("_Only"), 4, &value);
    // _Scale and _Only live in the two buffers that now have no room, so both writes are refused.
    EXPECT_EQ(damaged->GetDirtyMask(), 0u);
    damaged->SetParam(FastPropertyName("_More"), 4, &value);
    // Bits 2 to 15 are set: the 14 kept buffers that carry _More. Bits 0 and 1 belong to the empty
    // ones.
    EXPECT_EQ(damaged->GetDirtyMask(), 0xFFFCu);
}

// A device that keeps compute buffers in memory, so data written comes back.
class BufferDevice : public RecordingGfxDevice
{
public:
    void CreateComputeBuffer(ComputeBufferID id, int count, int stride, UInt32 flags) override
    {
        RecordingGfxDevice::CreateComputeBuffer(id, count, stride, flags);
        // Huge buffers are only counted, never filled.
        const std::size_t bytes = std::size_t(count) * std::size_t(stride);
        // The requested size is kept apart from the storage, so transfers to a huge buffer can
        // still be checked against its limit although it has no bytes here.
        sizes[id] = bytes;
        buffers[id].assign(bytes <= (1u << 20) ? bytes : 0, 0);
    }
    void DestroyComputeBuffer(ComputeBufferID id) override
    {
        RecordingGfxDevice::DestroyComputeBuffer(id);
        // Only the storage entry goes, so an empty map means that every created buffer was
        // destroyed.
        buffers.erase(id);
    }
    void SetComputeBufferData(ComputeBufferID id, const void* data, int size) override
    {
        RecordingGfxDevice::SetComputeBufferData(id, data, size);
        // at() throws for an ID that was never created or is already destroyed, so such a transfer
        // cannot pass unnoticed.
        std::vector<UInt8>& storage = buffers.at(id);
        ASSERT_LE(std::size_t(size), sizes.at(id));
        // The copy is cut to the bytes held in memory. For a huge buffer that is zero, and memcpy
        // is skipped because the empty vector may have no data pointer.
        if (const std::size_t n = std::min(std::size_t(size), storage.size()); n > 0)
            std::memcpy(storage.data(), data, n);
    }
    void GetComputeBufferData(ComputeBufferID id, void* dest, int size) override
    {
        RecordingGfxDevice::GetComputeBufferData(id, dest, size);
        const std::vector<UInt8>& storage = buffers.at(id);
        ASSERT_LE(std::size_t(size), sizes.at(id));
        if (const std::size_t n = std::min(std::size_t(size), storage.size()); n > 0)
            std::memcpy(dest, storage.data(), n);
    }
    std::map<ComputeBufferID, std::vector<UInt8>> buffers;
    std::map<ComputeBufferID, std::size_t> sizes;
};

// Buffers declared in a test body are destroyed before TearDown removes the device, so their
// release calls are still recorded.
struct ComputeBufferTest : testing::Test
{
    void SetUp() override { SetGfxDevice(&device); }
    void TearDown() override { SetGfxDevice(nullptr); }
    BufferDevice device;
};

TEST_F(ComputeBufferTest, CountsAndStridesAreCheckedBeforeTheDeviceSeesThem)
{
    struct Case
    {
        int count, stride;
        const char* message;
    };
    // The byte total must fit a signed 32-bit int. 65536 x 32768 is 2147483648, one too many,
    // while 1073741823 x 2 is 2147483646 and passes.
    const Case cases[] = {
        {8, 4, nullptr},
        {0, 4, "ComputeBuffer count must be greater than zero"},
        {-3, 4, "ComputeBuffer count must be greater than zero"},
        {8, 0, "ComputeBuffer stride must be greater than zero"},
        {8, -16, "ComputeBuffer stride must be greater than zero"},
        {65536, 32768, "ComputeBuffer of 65536 elements of 32768 bytes is too large"},
        {2147483647, 2, "ComputeBuffer of 2147483647 elements of 2 bytes is too large"},
        {1073741823, 2, nullptr},
    };
    for (const Case& c : cases)
    {
        device.ClearCalls();
        LogCapture log;
        {
            // The inner scope ends the buffer's life before the destroy call is counted below.
            ComputeBuffer buffer(c.count, c.stride, 0);
            // Count and stride are reported as given, even when the buffer was refused.
            EXPECT_EQ(buffer.GetCount(), c.count);
            EXPECT_EQ(buffer.GetStride(), c.stride);
            EXPECT_EQ(buffer.GetBufferHandle() != 0, c.message == nullptr) << c.count << "x" << c.stride;
            EXPECT_EQ(device.CountCalls("CreateComputeBuffer"), c.message == nullptr ? 1 : 0);
            if (c.message != nullptr)
            {
                EXPECT_TRUE(log.Contains(c.message)) << c.count << "x" << c.stride;
            }
            // A refused buffer takes no data and gives none.
            int word = 5;
            buffer.SetData(&word, 4);
            buffer.GetData(&word, 4);
            EXPECT_EQ(device.CountCalls("SetComputeBufferData"), c.message == nullptr ? 1 : 0);
        }
        EXPECT_EQ(device.CountCalls("DestroyComputeBuffer"), c.message == nullptr ? 1 : 0);
        EXPECT_TRUE(device.buffers.empty());
    }
    EXPECT_EQ(ComputeBuffer::CountLiveBuffers(), 0);
}

TEST_F(ComputeBufferTest, TransfersMoveWholeElementsWithinTheBuffer)
{
    ComputeBuffer buffer(8, 4, 0);
    struct Case
    {
        std::size_t bytes, moved;
    };
    // Sizes are rounded down to whole 4-byte elements and capped at the buffer's 32 bytes: 10
    // gives 8, 100 gives 32, and 3 gives 0.
    const Case cases[] = {{10, 8}, {100, 32}, {32, 32}, {3, 0}, {0, 0}};
    for (const Case& c : cases)
        EXPECT_EQ(buffer.TransferSize(c.bytes), c.moved) << c.bytes;
    // The largest possible size must be capped too, without wrapping around.
    EXPECT_EQ(buffer.TransferSize(std::size_t(-1)), 32u);

    std::vector<int> in(25);
    for (int i = 0; i < 25; ++i)
        in[i] = 100 + i;
    // Offers 100 bytes to a 32-byte buffer, so only the first 8 ints are stored.
    buffer.SetData(in.data(), in.size() * sizeof(int));
    std::vector<int> out(25, -1);
    buffer.GetData(out.data(), out.size() * sizeof(int));
    EXPECT_EQ(std::vector<int>(out.begin(), out.begin() + 8), std::vector<int>(in.begin(), in.begin() + 8));
    // The -1 filled in beforehand shows that reading stopped after the eighth element.
    EXPECT_EQ(out[8], -1);

    // A short write of 10 bytes changes two elements only.
    const int two[3] = {1, 2, 3};
    buffer.SetData(two, 10);
    buffer.GetData(out.data(), 12);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], 2);
    // 102 is left from the first write: the 10 bytes were cut to 8, so the 3 never arrived.
    EXPECT_EQ(out[2], 102);
    // Null data and empty transfers never reach the device.
    device.ClearCalls();
    buffer.SetData(nullptr, 8);
    buffer.GetData(nullptr, 8);
    buffer.SetData(two, 0);
    // Two bytes are less than one element, so this transfer counts as empty.
    buffer.GetData(out.data(), 2);
    EXPECT_TRUE(device.Calls().empty());

    buffer.Release();
    EXPECT_EQ(buffer.GetBufferHandle(), 0u);
    // A second release and a write after release must both do nothing, as the counts below
    // confirm.
    buffer.Release();
    buffer.SetData(two, 8);
    EXPECT_EQ(device.CountCalls("DestroyComputeBuffer"), 1);
    EXPECT_EQ(device.CountCalls("FreeComputeBufferID"), 1);
    EXPECT_EQ(device.CountCalls("SetComputeBufferData"), 0);
}

// The source must be an append or counter buffer and both ends must exist; otherwise the copy is
// dropped before it reaches the device.
TEST_F(ComputeBufferTest, CountsAreCopiedOnlyFromAppendAndCounterBuffers)
{
    ComputeBuffer plain(4, 4, 0);
    ComputeBuffer append(4, 4, ComputeBuffer::kAppendType);
    ComputeBuffer counter(4, 4, ComputeBuffer::kCounterType);
    ComputeBuffer arguments(4, 4, 0x100);
    device.ClearCalls();
    ComputeBuffer::CopyCount(&plain, &arguments, 0);
    ComputeBuffer::CopyCount(nullptr, &arguments, 0);
    ComputeBuffer::CopyCount(&append, nullptr, 0);
    EXPECT_TRUE(device.Calls().empty());
    ComputeBuffer::CopyCount(&append, &arguments, 4);
    ComputeBuffer::CopyCount(&counter, &arguments, 8);
    const std::string a = std::to_string(append.GetBufferHandle());
    const std::string c = std::to_string(counter.GetBufferHandle());
    const std::string d = std::to_string(arguments.GetBufferHandle());
    EXPECT_EQ(device.Calls().size(), 2u);
    // The arguments are the source handle, the destination handle and the destination offset.
    EXPECT_EQ(device.Calls()[0].arguments, a + ", " + d + ", 4");
    EXPECT_EQ(device.Calls()[1].arguments, c + ", " + d + ", 8");
    arguments.Release();
    ComputeBuffer::CopyCount(&append, &arguments, 4);
    // Still the two copies from above: a released destination has handle 0 and is treated like a
    // missing one.
    EXPECT_EQ(device.CountCalls("CopyComputeBufferCount"), 2);
}
} // namespace
