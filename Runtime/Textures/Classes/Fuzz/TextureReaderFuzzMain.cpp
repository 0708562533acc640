/*
 * Connects the reader check for 2D, cube and volume textures to libFuzzer, with a recording device
 * that also touches the uploaded bytes. The three upload overrides read the data first and then
 * pass the call on to the recording base class. Initialisation starts the runtime before the
 * device is set, and that one device serves the inputs that follow.
 */
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Textures/Classes/Fuzz/TextureReaderFuzz.h"
#include "Tools/FuzzSeeds/FuzzTarget.h"

namespace
{
// Reads every byte of each upload, so that an upload past the kept data is a sanitizer report.
class ByteReadingDevice final : public RecordingGfxDevice
{
public:
    void UploadTexture2D(TextureID texture, TextureDimension dim, const UInt8* data, int dataSize, int width, int height,
                         int format, int mipCount, UInt32 uploadFlags, int skipMipLevels, int usageMode,
                         int colorSpace) override
    {
        Touch(data, dataSize);
        RecordingGfxDevice::UploadTexture2D(texture, dim, data, dataSize, width, height, format, mipCount, uploadFlags,
                                            skipMipLevels, usageMode, colorSpace);
    }
    void UploadTextureCube(TextureID texture, const UInt8* data, int dataSize, int faceDataSize, int size, int format,
                           int mipCount, UInt32 uploadFlags, int colorSpace) override
    {
        Touch(data, dataSize);
        RecordingGfxDevice::UploadTextureCube(texture, data, dataSize, faceDataSize, size, format, mipCount,
                                              uploadFlags, colorSpace);
    }
    void UploadTexture3D(TextureID texture, const UInt8* data, int dataSize, int width, int height, int depth,
                         int format, int mipCount, UInt32 uploadFlags) override
    {
        Touch(data, dataSize);
        RecordingGfxDevice::UploadTexture3D(texture, data, dataSize, width, height, depth, format, mipCount,
                                            uploadFlags);
    }
    // Null data is skipped whatever its size, and a size of zero or less reads nothing. A size
    // larger than the real buffer runs off its end here, where the address checker sees it.
    void Touch(const UInt8* data, int dataSize)
    {
        for (int i = 0; data != nullptr && i < dataSize; ++i)
            sum = sum + data[i];
    }
    // Volatile, so the compiler cannot drop the reads that feed it; unsigned, so the sum may wrap.
    volatile unsigned sum = 0;
};

ByteReadingDevice* g_Device = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    StartTextureFuzzRuntime();
    g_Device = new ByteReadingDevice();
    SetGfxDevice(g_Device);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string fault = RunTextureReaderFuzzInput(data, size);
    // Done before the fault is reported, so recorded calls do not pile up from input to input.
    g_Device->ClearCalls();
    return ReportFuzzFault("Texture reader", fault);
}
