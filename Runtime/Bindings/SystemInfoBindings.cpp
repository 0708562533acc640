// MorvoEngine.SystemInfo, LayerMask, Profiler, CrashReport, TextAsset and
// MorvoEngineInternal.Reproduction: the machine's and the graphics device's facts, layer names,
// memory figures and the calls that have no work in this player.
#include "Runtime/Bindings/SystemInfoBindings.h"

#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemorySystem.h"
#include "Runtime/Foundation/Threads/ProcessorCount.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/TextAsset.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/TagsAndLayers.h"
#include "Platform/Windows/SystemInfo.h"

#include <cstdint>
#include <cstring>

namespace
{
// The hooks start out null, and SetSystemInfoGraphicsCells replaces them as a set. Each reader
// therefore tests a pointer before calling through it, and an unfilled hook reads as an
// unsupported feature. There is no lock around this state.
SystemInfoGraphicsCells g_GraphicsCells;

// The desktop device type of the script API's enumeration.
constexpr int kDeviceTypeDesktop = 3;
// The depth render-texture format.
constexpr int kDepthRenderTextureFormat = 1;

// The gate for every answer here that depends on render textures. The null test comes first, so an
// empty cell gives false instead of a call through null.
bool RenderTexturesEnabled()
{
    return g_GraphicsCells.renderTexturesEnabled != nullptr && g_GraphicsCells.renderTexturesEnabled();
}

MonoString* SystemInfo_get_operatingSystem() { return ManagedStringFromEngineString(GetOperatingSystemString()); }
MonoString* SystemInfo_get_processorType() { return ManagedStringFromEngineString(GetProcessorName()); }
int SystemInfo_get_processorCount() { return CountLogicalProcessors(); }
int SystemInfo_get_systemMemorySize() { return PhysicalMemoryInMB(); }
// The script property is an int, hence the cast; the figure is in megabytes, as the caps store it.
int SystemInfo_get_graphicsMemorySize() { return static_cast<int>(gGraphicsCaps.videoMemoryMB); }
MonoString* SystemInfo_get_graphicsDeviceName() { return ManagedStringFromEngineString(gGraphicsCaps.rendererString); }
MonoString* SystemInfo_get_graphicsDeviceVendor() { return ManagedStringFromEngineString(gGraphicsCaps.vendorString); }
MonoString* SystemInfo_get_graphicsDeviceVersion()
{
    return ManagedStringFromEngineString(gGraphicsCaps.fixedVersionString);
}
int SystemInfo_get_graphicsDeviceID() { return gGraphicsCaps.rendererID; }
int SystemInfo_get_graphicsDeviceVendorID() { return gGraphicsCaps.vendorID; }
int SystemInfo_get_graphicsShaderLevel() { return gGraphicsCaps.shaderLevel; }
// The fill rate is looked up by vendor and device ID, not measured. The casts keep the bits of the
// signed IDs, so an ID stored as a negative int is still looked up by its original 32-bit pattern.
int SystemInfo_get_graphicsPixelFillrate()
{
    return LookupPixelFillrate(static_cast<std::uint32_t>(gGraphicsCaps.vendorID),
                               static_cast<std::uint32_t>(gGraphicsCaps.rendererID));
}
// Four conditions must hold, tested in this order: render textures enabled, the depth format
// supported, the shadow hook present, and the hook itself answering true. The hook is reached only
// after its null test, and a device without the depth format is refused without asking it.
ManagedBool SystemInfo_get_supportsShadows()
{
    return ToManagedBool(RenderTexturesEnabled() && gGraphicsCaps.supportsRenderTextureFormat[kDepthRenderTextureFormat] &&
                         g_GraphicsCells.supportsShadowMaps != nullptr && g_GraphicsCells.supportsShadowMaps());
}
ManagedBool SystemInfo_get_supportsRenderTextures() { return ToManagedBool(RenderTexturesEnabled()); }
// The caps flag alone is not enough: a device able to render to cubemaps still reports false while
// render textures are off.
ManagedBool SystemInfo_get_supportsRenderToCubemap()
{
    return ToManagedBool(RenderTexturesEnabled() && gGraphicsCaps.hasRenderToCubemap);
}
// The hook returns a level rather than a flag, so any positive value counts as support: 1 and 2
// both give true, 0 gives false.
ManagedBool SystemInfo_get_supportsImageEffects()
{
    return ToManagedBool(RenderTexturesEnabled() && g_GraphicsCells.imageEffectSupport != nullptr &&
                         g_GraphicsCells.imageEffectSupport() > 0);
}
// Read straight from the caps, with no render-texture gate, so the answer does not depend on the
// hooks.
ManagedBool SystemInfo_get_supports3DTextures() { return ToManagedBool(gGraphicsCaps.has3DTexture); }
ManagedBool SystemInfo_get_supportsComputeShaders() { return ToManagedBool(gGraphicsCaps.hasComputeShaders); }
ManagedBool SystemInfo_get_supportsInstancing() { return ToManagedBool(gGraphicsCaps.hasInstancing); }
// The caps hold a tier number, which scripts see only as yes or no: tier 1 and tier 2 both give
// true.
ManagedBool SystemInfo_get_supportsSparseTextures() { return ToManagedBool(gGraphicsCaps.sparseTextureTier > 0); }
// With render textures off the count is 0, whatever the caps say; with them on, a device whose
// maxMRTs is 8 reports 8.
int SystemInfo_get_supportedRenderTargetCount() { return RenderTexturesEnabled() ? gGraphicsCaps.maxMRTs : 0; }
ManagedBool SystemInfo_get_supportsStencil() { return ToManagedBool(gGraphicsCaps.hasStencil); }
ManagedBool SystemInfo_SupportsRenderTextureFormat(int format)
{
    // Compared unsigned, so negative formats are refused too.
    if (static_cast<unsigned>(format) >= static_cast<unsigned>(kRenderTextureFormatCount))
        RaiseManagedArgumentException("Failed SupportsRenderTextureFormat; format is not a valid RenderTextureFormat");
    // The range check above must come first, because `format` indexes the caps array here. It also
    // means an invalid format raises even when render textures are off, while a valid one then
    // simply gives false.
    return ToManagedBool(RenderTexturesEnabled() && gGraphicsCaps.supportsRenderTextureFormat[format]);
}
// The caps value is passed on as a number, so its values have to match those the script side
// expects.
int SystemInfo_get_npotSupport() { return gGraphicsCaps.npot; }
MonoString* SystemInfo_get_deviceUniqueIdentifier() { return ManagedStringFromEngineString(GetDeviceUniqueIdentifier()); }
MonoString* SystemInfo_get_deviceName() { return ManagedStringFromEngineString(GetComputerName()); }
MonoString* SystemInfo_get_deviceModel() { return ManagedStringFromEngineString(GetDeviceModel()); }
// A constant: this player reports itself as a desktop whatever the machine is.
int SystemInfo_get_deviceType() { return kDeviceTypeDesktop; }
int SystemInfo_get_maxTextureSize() { return gGraphicsCaps.maxTextureSize; }

MonoString* LayerMask_LayerToName(int layer) { return ManagedStringFromEngineString(LayerIndexToName(layer)); }
// The temporary argument wrapper and the string made from it live until the end of the full
// expression, so both outlast the lookup.
int LayerMask_NameToLayer(MonoString* name) { return LayerNameToIndex(ManagedStringArgument{name}.ToEngineString()); }

// Shared by the profiler setters below. It logs an error instead of raising, so a script that
// turns the profiler on carries on running.
void ProfilerNotSupported() { ErrorString("Profiler is not supported in this build"); }
// The parameter is unnamed because its value is dropped; the getter in the table keeps giving its
// fixed answer after a set.
void Profiler_set_logFile(MonoString*) { ProfilerNotSupported(); }
void Profiler_set_enableBinaryLog(ManagedBool) { ProfilerNotSupported(); }
void Profiler_set_enabled(ManagedBool) { ProfilerNotSupported(); }
// The script API returns 32 bits, so a larger count keeps only its low 32 bits: 5 GiB (5368709120
// bytes) would come back as 1073741824.
std::uint32_t Profiler_GetTotalAllocatedMemory() { return static_cast<std::uint32_t>(GetMemorySystem().UsedBytes()); }
// Each of these three figures is queried by its own call, so allocations in between can keep them
// from adding up exactly.
std::uint32_t Profiler_GetTotalUnusedReservedMemory() { return static_cast<std::uint32_t>(GetMemorySystem().FreeBytes()); }
std::uint32_t Profiler_GetTotalReservedMemory() { return static_cast<std::uint32_t>(GetMemorySystem().ReservedBytes()); }

// Raises on every call, so the script gets an exception instead of a silently absent screenshot.
void Reproduction_CaptureScreenshot()
{
    RaiseManagedMorvoException("This method only works with internal development builds.");
}

// Gives a string array of length 0 rather than null, so a script can read its length or loop over
// it without a null test.
MonoArray* CrashReport_GetReports()
{
    return MONO(mono_array_new)(MONO(mono_domain_get)(), MONO(mono_get_string_class)(), 0);
}
// The report's identifier is ignored, since GetReports never lists one; every call gives the same
// fixed answer.
void CrashReport_GetReportData(MonoString*, double* time, MonoString** data)
{
    // Each output is optional and tested separately, so a caller may ask for the time, the data,
    // both or neither.
    if (time != nullptr)
        *time = 0.0;
    if (data != nullptr)
        *data = ManagedStringFromCString("");
}

MonoString* TextAsset_get_text(MonoObject* self)
{
    // The text ends at the first zero byte; bytes that are not UTF-8 give the empty string.
    return ManagedStringFromCString(ResolveSelf<TextAsset>(self).GetScript().c_str());
}
// Returns the whole script as bytes, including zero bytes and anything that is not UTF-8. For the
// three bytes 'a', 0, 'b' this gives an array of 3, while get_text stops after "a".
MonoArray* TextAsset_get_bytes(MonoObject* self)
{
    // Bound by reference, so the asset's contents are copied once only, into the managed array.
    const EngineString& script = ResolveSelf<TextAsset>(self).GetScript();
    // Sized to the exact byte count, without room for a terminator; an empty asset gives an array
    // of length 0.
    MonoArray* bytes = MONO(mono_array_new)(MONO(mono_domain_get)(), MONO(mono_get_byte_class)(), script.size());
    // An empty array has no element 0 whose address could be taken, so the copy is skipped. The 1
    // passed below is the element size in bytes.
    if (!script.empty())
        std::memcpy(ManagedArrayElementAddress(bytes, 0, 1), script.data(), script.size());
    return bytes;
}
} // namespace

// Replaces all the hooks at once: a field left null in `cells` clears a hook set earlier, so a
// caller that adds one must pass the others again. The struct is copied and need not outlive the
// call, but the functions it points to must stay callable.
void SetSystemInfoGraphicsCells(const SystemInfoGraphicsCells& cells)
{
    g_GraphicsCells = cells;
}

// The list takes a macro and applies it to each name and function pair, so a call is added in one
// place.
#define LAYERMASK_CALLS(CALL)                                         \
    CALL("MorvoEngine.LayerMask::LayerToName", LayerMask_LayerToName) \
    CALL("MorvoEngine.LayerMask::NameToLayer", LayerMask_NameToLayer)

// Properties with a fixed answer use the shared NoOpBindings functions instead of one of their
// own. Vertex programs are reported as supported without asking the device, and the accelerometer,
// gyroscope, location service and vibration as absent.
#define SYSTEMINFO_CALLS(CALL)                                                                            \
    CALL("MorvoEngine.SystemInfo::get_operatingSystem", SystemInfo_get_operatingSystem)                   \
    CALL("MorvoEngine.SystemInfo::get_processorType", SystemInfo_get_processorType)                       \
    CALL("MorvoEngine.SystemInfo::get_processorCount", SystemInfo_get_processorCount)                     \
    CALL("MorvoEngine.SystemInfo::get_systemMemorySize", SystemInfo_get_systemMemorySize)                 \
    CALL("MorvoEngine.SystemInfo::get_graphicsMemorySize", SystemInfo_get_graphicsMemorySize)             \
    CALL("MorvoEngine.SystemInfo::get_graphicsDeviceName", SystemInfo_get_graphicsDeviceName)             \
    CALL("MorvoEngine.SystemInfo::get_graphicsDeviceVendor", SystemInfo_get_graphicsDeviceVendor)         \
    CALL("MorvoEngine.SystemInfo::get_graphicsDeviceID", SystemInfo_get_graphicsDeviceID)                 \
    CALL("MorvoEngine.SystemInfo::get_graphicsDeviceVendorID", SystemInfo_get_graphicsDeviceVendorID)     \
    CALL("MorvoEngine.SystemInfo::get_graphicsDeviceVersion", SystemInfo_get_graphicsDeviceVersion)       \
    CALL("MorvoEngine.SystemInfo::get_graphicsShaderLevel", SystemInfo_get_graphicsShaderLevel)           \
    CALL("MorvoEngine.SystemInfo::get_graphicsPixelFillrate", SystemInfo_get_graphicsPixelFillrate)       \
    CALL("MorvoEngine.SystemInfo::get_supportsShadows", SystemInfo_get_supportsShadows)                   \
    CALL("MorvoEngine.SystemInfo::get_supportsRenderTextures", SystemInfo_get_supportsRenderTextures)     \
    CALL("MorvoEngine.SystemInfo::get_supportsRenderToCubemap", SystemInfo_get_supportsRenderToCubemap)   \
    CALL("MorvoEngine.SystemInfo::get_supportsImageEffects", SystemInfo_get_supportsImageEffects)         \
    CALL("MorvoEngine.SystemInfo::get_supports3DTextures", SystemInfo_get_supports3DTextures)             \
    CALL("MorvoEngine.SystemInfo::get_supportsComputeShaders", SystemInfo_get_supportsComputeShaders)     \
    CALL("MorvoEngine.SystemInfo::get_supportsInstancing", SystemInfo_get_supportsInstancing)             \
    CALL("MorvoEngine.SystemInfo::get_supportsSparseTextures", SystemInfo_get_supportsSparseTextures)     \
    CALL("MorvoEngine.SystemInfo::get_supportedRenderTargetCount", SystemInfo_get_supportedRenderTargetCount) \
    CALL("MorvoEngine.SystemInfo::get_supportsStencil", SystemInfo_get_supportsStencil)                   \
    CALL("MorvoEngine.SystemInfo::get_supportsVertexPrograms", NoOpBindings::ReturnsOne)                  \
    CALL("MorvoEngine.SystemInfo::SupportsRenderTextureFormat", SystemInfo_SupportsRenderTextureFormat)   \
    CALL("MorvoEngine.SystemInfo::get_npotSupport", SystemInfo_get_npotSupport)                           \
    CALL("MorvoEngine.SystemInfo::get_deviceUniqueIdentifier", SystemInfo_get_deviceUniqueIdentifier)     \
    CALL("MorvoEngine.SystemInfo::get_deviceName", SystemInfo_get_deviceName)                             \
    CALL("MorvoEngine.SystemInfo::get_deviceModel", SystemInfo_get_deviceModel)                           \
    CALL("MorvoEngine.SystemInfo::get_supportsAccelerometer", NoOpBindings::ReturnsFalse)                 \
    CALL("MorvoEngine.SystemInfo::get_supportsGyroscope", NoOpBindings::ReturnsFalse)                     \
    CALL("MorvoEngine.SystemInfo::get_supportsLocationService", NoOpBindings::ReturnsFalse)               \
    CALL("MorvoEngine.SystemInfo::get_supportsVibration", NoOpBindings::ReturnsFalse)                     \
    CALL("MorvoEngine.SystemInfo::get_deviceType", SystemInfo_get_deviceType)                             \
    CALL("MorvoEngine.SystemInfo::get_maxTextureSize", SystemInfo_get_maxTextureSize)

// Sampling calls do nothing and log nothing, so scripts with BeginSample and EndSample left in run
// without filling the log, whereas the setters do report an error. Of the memory figures, only the
// three totals at the end are real; the heap and Mono sizes are fixed at zero.
#define PROFILER_CALLS(CALL)                                                                             \
    CALL("MorvoEngine.Profiler::get_supported", NoOpBindings::ReturnsFalse)                              \
    CALL("MorvoEngine.Profiler::get_logFile", NoOpBindings::ReturnsZero)                                 \
    CALL("MorvoEngine.Profiler::set_logFile", Profiler_set_logFile)                                      \
    CALL("MorvoEngine.Profiler::get_enableBinaryLog", NoOpBindings::ReturnsFalse)                        \
    CALL("MorvoEngine.Profiler::set_enableBinaryLog", Profiler_set_enableBinaryLog)                      \
    CALL("MorvoEngine.Profiler::get_enabled", NoOpBindings::ReturnsFalse)                                \
    CALL("MorvoEngine.Profiler::set_enabled", Profiler_set_enabled)                                      \
    CALL("MorvoEngine.Profiler::AddFramesFromFile", NoOpBindings::DoesNothing)                           \
    CALL("MorvoEngine.Profiler::BeginSampleOnly", NoOpBindings::DoesNothing)                             \
    CALL("MorvoEngine.Profiler::BeginSample", NoOpBindings::DoesNothing)                                 \
    CALL("MorvoEngine.Profiler::EndSample", NoOpBindings::DoesNothing)                                   \
    CALL("MorvoEngine.Profiler::get_usedHeapSize", NoOpBindings::ReturnsZero)                            \
    CALL("MorvoEngine.Profiler::GetRuntimeMemorySize", NoOpBindings::ReturnsZero)                        \
    CALL("MorvoEngine.Profiler::GetMonoHeapSize", NoOpBindings::ReturnsZero)                             \
    CALL("MorvoEngine.Profiler::GetMonoUsedSize", NoOpBindings::ReturnsZero)                             \
    CALL("MorvoEngine.Profiler::GetTotalAllocatedMemory", Profiler_GetTotalAllocatedMemory)              \
    CALL("MorvoEngine.Profiler::GetTotalUnusedReservedMemory", Profiler_GetTotalUnusedReservedMemory)    \
    CALL("MorvoEngine.Profiler::GetTotalReservedMemory", Profiler_GetTotalReservedMemory)

#define REPRODUCTION_CALLS(CALL) \
    CALL("MorvoEngineInternal.Reproduction::CaptureScreenshot", Reproduction_CaptureScreenshot)

// RemoveReport is also a fixed answer, in keeping with the empty list from GetReports: there is
// nothing to remove.
#define CRASHREPORT_CALLS(CALL)                                            \
    CALL("MorvoEngine.CrashReport::GetReports", CrashReport_GetReports)     \
    CALL("MorvoEngine.CrashReport::GetReportData", CrashReport_GetReportData) \
    CALL("MorvoEngine.CrashReport::RemoveReport", NoOpBindings::ReturnsZero)

// Both calls read the same stored script; they differ in where they stop and in the managed type
// they return.
#define TEXTASSET_CALLS(CALL)                                   \
    CALL("MorvoEngine.TextAsset::get_text", TextAsset_get_text) \
    CALL("MorvoEngine.TextAsset::get_bytes", TextAsset_get_bytes)

// One table for each managed class. The table names have external linkage needs of their own, so
// renaming one means changing whatever refers to it.
MORVO_DEFINE_BINDING_TABLE(g_LayerMaskBindings, LAYERMASK_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_SystemInfoBindings, SYSTEMINFO_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_ProfilerBindings, PROFILER_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_ReproductionBindings, REPRODUCTION_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_CrashReportBindings, CRASHREPORT_CALLS)
MORVO_DEFINE_BINDING_TABLE(g_TextAssetBindings, TEXTASSET_CALLS)
