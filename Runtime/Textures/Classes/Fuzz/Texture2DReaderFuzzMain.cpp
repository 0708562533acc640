/*
 * Connects the Texture2D reader check to libFuzzer, with a recording device that also touches the
 * uploaded bytes. Initialisation starts the runtime and then sets the device, which stays in place
 * for the inputs that follow. A broken invariant is printed and aborts the process, which
 * libFuzzer takes as a crash.
 */
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Textures/Classes/Fuzz/Texture2DReaderFuzz.h"

#include <cstdio>
#include <cstdlib>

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
        for (int i = 0; data != nullptr && i < dataSize; ++i)
            sum += data[i];
        RecordingGfxDevice::UploadTexture2D(texture, dim, data, dataSize, width, height, format, mipCount, uploadFlags,
                                            skipMipLevels, usageMode, colorSpace);
    }
    // Volatile, so the compiler cannot drop the reads that feed it; unsigned, so the sum may wrap.
    volatile unsigned sum = 0;
};

ByteReadingDevice* g_Device = nullptr;
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    StartTexture2DFuzzRuntime();
    g_Device = new ByteReadingDevice();
    SetGfxDevice(g_Device);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string fault = RunTexture2DReaderFuzzInput(data, size);
    // Done before the result is looked at, so recorded calls do not pile up from input to input.
    g_Device->ClearCalls();
    if (!fault.empty())
    {
        std::fprintf(stderr, "Texture2D reader invariant broken: %s\n", fault.c_str());
        std::abort();
    }
    return 0;
}
