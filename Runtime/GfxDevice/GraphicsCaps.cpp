/*
 * Keeps the global record of device limits and features, and answers questions from it. The record
 * begins with modest start values, a back end overwrites what it knows, and the derived flag comes
 * last because it reads those fields. Extension lookup has its own state: a getter function and
 * the string pointer it returned, held until reset. The anti-aliasing clamp reads the global
 * record, so the memory size and multisample flag must be filled in first.
 */
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/AntiAliasingBudget.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "Runtime/Foundation/Log/LogAssert.h"

GraphicsCaps gGraphicsCaps;

GraphicsCaps::GraphicsCaps()
{
    ResetToStartValues();
}

void GraphicsCaps::ResetToStartValues()
{
    rendererString = EngineString();
    vendorString = EngineString();
    driverVersionString = EngineString();
    fixedVersionString = EngineString();
    driverLibraryString = EngineString();
    // Everything behind the strings starts zeroed, then takes its start value.
    char* numbersBegin = reinterpret_cast<char*>(&vendorID);
    // Clears from vendorID to the end of the object, so the strings must stay declared before
    // vendorID and everything after it must be plain data that tolerates raw zeroing.
    std::memset(numbersBegin, 0, reinterpret_cast<char*>(this + 1) - numbersBegin);
    shaderLevel = 20;
    videoMemoryMB = 16.0f;
    maxLights = 8;
    maxAnisoLevel = 1;
    maxTexImageUnits = 8;
    maxTexCoords = 1;
    maxTexUnits = 1;
    maxTextureSize = 256;
    maxCubeMapSize = 64;
    maxRenderTextureSize = 128;
    maxMRTs = 1;
    hasFixedFunction = true;
    for (int i = 0; i <= 14; ++i)
        supportsTextureFormat[i] = true;
    supportsRenderTextureFormat[7] = true;
    supportsRenderTextureFormat[9] = true;
    clearHonoursViewport = true;
    collectsShadowsInScreenSpace = true;
    usesRGBMLightmaps = true;
    hasGrabPass = true;
}

void GraphicsCaps::FinishDerivedFlags(int physicalMemoryMB)
{
    // An unknown memory size (0) does not rule the device out; 449 does and 450 does not.
    deferredLightingCapable = shaderLevel >= 30 && hasRenderToTexture && supportsRenderTextureFormat[1] &&
                              hasRenderTargetStencil && hasTwoSidedStencil &&
                              (physicalMemoryMB == 0 || physicalMemoryMB >= 450);
}

bool GraphicsCaps::SupportsRenderTextureFormat(int format) const
{
    if (format < 0 || format >= kRenderTextureFormatCount)
    {
        ErrorString("Invalid render texture format");
        return false;
    }
    return supportsRenderTextureFormat[format];
}

bool IsWordInExtensionList(const char* list, const char* name)
{
    // A name with a space could match across two words, and strstr finds an empty name at once in
    // any list, so both are refused.
    if (name == nullptr || *name == '\0' || std::strchr(name, ' ') != nullptr || list == nullptr)
        return false;
    const std::size_t length = std::strlen(name);
    const char* searchStart = list;
    for (;;)
    {
        const char* found = std::strstr(searchStart, name);
        if (found == nullptr)
            return false;
        const char* end = found + length;
        bool startsWord = found == searchStart || found[-1] == ' ';
        if (startsWord && (*end == ' ' || *end == '\0'))
            return true;
        searchStart = end;
    }
}

static GLGetStringFunction sGLESGetString = nullptr;
static const char* sGLESExtensions = nullptr;

void SetGLESGetStringFunction(GLGetStringFunction function)
{
    sGLESGetString = function;
}

bool IsGLExtensionSupported(const char* name)
{
    if (sGLESExtensions == nullptr)
    {
        const unsigned kGLExtensions = 0x1F03;
        if (sGLESGetString != nullptr)
            sGLESExtensions = reinterpret_cast<const char*>(sGLESGetString(kGLExtensions));
        // A null answer is not cached, so a later call asks the getter again.
        if (sGLESExtensions == nullptr)
            return false;
    }
    return IsWordInExtensionList(sGLESExtensions, name);
}

void ResetGLExtensionCache()
{
    sGLESExtensions = nullptr;
}

int ClampAntiAliasingToVideoMemory(int width, int height, int colorBytesPerSample, int bytesOncePerPixel,
                                   int depthBytesPerSample, int requestedSamples)
{
    if (!gGraphicsCaps.hasMultiSample)
        return 0;
    const std::int64_t memoryKB = static_cast<std::int64_t>(gGraphicsCaps.videoMemoryMB * 1024.0f);
    // With 64 MiB this is min(49152, 262144, 32768) = 32768 KB. With 16 MiB it is 0, and no sample
    // count above 1 fits.
    const std::int64_t budgetKB = std::min({memoryKB - 16 * 1024, std::int64_t(256) * 1024, memoryKB / 2});
    const std::int64_t pixels = static_cast<std::int64_t>(std::max(width, 0)) * std::max(height, 0);
    int samples = std::max(requestedSamples, 1);
    while (samples > 1)
    {
        const std::int64_t bytesPerPixel =
            static_cast<std::int64_t>(samples) * (colorBytesPerSample + depthBytesPerSample) + bytesOncePerPixel;
        // At 1024x768 with 4 colour, 4 depth and 4 once-per-pixel bytes, 8 samples need 68 x 768 =
        // 52224 KB and 4 need 27648, so a 32768 KB budget gives 4.
        if (bytesPerPixel * pixels / 1024 < budgetKB)
            break;
        samples /= 2;
    }
    // A single sample is reported as 0, the same answer as without multisampling.
    return samples == 1 ? 0 : samples;
}
