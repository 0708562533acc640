#pragma once

// The procedural-texture engine and its linker as the procedural materials call them. The calls go
// through a kit table (one list, ProcEngineCalls.inc): the stand-in engine of this folder fills it,
// and tests may put a recording kit in front of it. Every call answers 0 on success.
#include <cstddef>
#include <cstdint>

struct ProcEngineContext;
struct ProcEngineHandle;
struct ProcLinkerContext;
struct ProcLinkerHandle;

enum ProcEngineResult : int
{
    kProcEngineOk = 0,
    kProcEngineInvalidArgument = 1,
    kProcEngineInvalidData = 2,
    kProcEngineNotFound = 3,
    kProcEngineOutOfMemory = 4,
    kProcEngineUnsupported = 5,
    kProcEngineBadState = 6,
};

// Versions the callers pass when they create contexts.
constexpr std::uint32_t kProcEngineContextVersion = 65539;
constexpr std::uint32_t kProcLinkerContextVersion = 65537;
constexpr std::uint32_t kProcLinkerContextOptions = 19;

// Engine pixel formats.
enum ProcEnginePixelFormat : std::uint32_t
{
    kProcPixelRGBA = 0,
    kProcPixelDXT1 = 1,
    kProcPixelPVRTC4 = 7,
    kProcPixelRGB = 8,
    kProcPixelDXT3 = 9,
    kProcPixelETC1 = 11,
    kProcPixelLuminance = 12,
    kProcPixelRGBA16 = 16,
    kProcPixelDXT5 = 17,
    kProcPixelRGB16 = 24,
};

// Callback kinds of ProcEngineSetCallback.
enum ProcEngineCallbackKind : std::uint32_t
{
    kProcCallbackOutputReady = 2, // ProcOutputReadyCallback
    kProcCallbackRaiseBudget = 3, // ProcRaiseBudgetCallback
    kProcCallbackAllocate = 5,    // ProcAllocateCallback
    kProcCallbackFree = 6,        // ProcFreeCallback
    kProcCallbackInputImage = 9,  // ProcInputImageCallback
    kProcCallbackRequestEnd = 10, // ProcRequestEndCallback
    kProcCallbackKindCount = 16,
};

// Flags of ProcEnginePushInput and ProcEnginePushOutputs.
constexpr std::uint32_t kProcPushInputValue = 0;
constexpr std::uint32_t kProcPushInputHint = 2048;
constexpr std::uint32_t kProcPushOutputs = 2;
constexpr std::uint32_t kProcPushOutputsHint = 2050;

// Modes of ProcLinkerHandleSelectOutputs: 2 with UID 0 drops every selection, 1 keeps one output
// (with the outputs shuffled from it).
constexpr std::uint32_t ProcLinker_Select_Select = 1;
constexpr std::uint32_t ProcLinker_Select_UnselectAll = 2;

// A finished texture in memory. Stored (the procedural cache) it is 12 bytes with a 32-bit pointer
// field; in memory the pointer is a full one. A mipmap count of 0 stands for the full chain.
struct ProcEngineTexture
{
    void* pixels;
    std::uint16_t width;
    std::uint16_t height;
    std::uint8_t pixelFormat;
    std::uint8_t channelOrder;
    std::uint8_t mipmapCount;
    std::uint8_t padding;
};
static_assert(sizeof(ProcEngineTexture) == 16, "texture record: a pointer and 8 bytes");

// What the engine asks of an image input (width, height, format, mipmaps) and, once filled by the
// callback of kind 9, the image itself in the embedded texture record.
struct ProcEngineTextureInput
{
    ProcEngineTexture texture;
    std::uint32_t width;
    std::uint32_t height;
    std::uint8_t pixelFormat;
    std::uint8_t mipmapCount;
    std::uint8_t padding[2];
};

// The engine's resources: processor bytes (9 = use, 1 = do not use) and the memory budget in bytes
// (0 = no limit). Every other byte is zero.
struct ProcEngineHardResources
{
    std::uint32_t reserved;
    std::uint8_t processors[32];
    std::uint8_t unused[32];
    std::uint32_t memoryBudget;
    std::uint8_t tail[16];
};
static_assert(sizeof(ProcEngineHardResources) == 88, "hard resources record is 88 bytes");
static_assert(offsetof(ProcEngineHardResources, processors) == 4, "processor bytes at 4");
static_assert(offsetof(ProcEngineHardResources, memoryBudget) == 68, "memory budget at 68");

constexpr std::uint8_t kProcProcessorUsed = 9;
constexpr std::uint8_t kProcProcessorUnused = 1;

// Engine input types.
enum ProcEngineInputType : std::uint32_t
{
    kProcInputFloat1 = 0,
    kProcInputFloat2 = 1,
    kProcInputFloat3 = 2,
    kProcInputFloat4 = 3,
    kProcInputInteger1 = 4,
    kProcInputImage = 5,
    kProcInputInteger2 = 8,
    kProcInputInteger3 = 9,
    kProcInputInteger4 = 10,
};
bool IsValidProcInputType(std::uint32_t type);
// 1 to 4 components; 0 for images and unknown types.
int ProcInputComponentCount(std::uint32_t type);

struct ProcEngineInputDesc
{
    std::uint32_t uid;
    std::uint32_t type;
    // The default value's bits (floats or 32-bit integers, by type).
    std::uint32_t defaultValue[4];
    // The input's name in its package; valid while the handle lives.
    const char* identifier;
};

struct ProcEngineOutputDesc
{
    std::uint32_t uid;
    std::uint32_t usage;
    std::uint32_t pixelFormat;
    std::uint32_t mipmapCount;
    std::uint32_t width;
    std::uint32_t height;
};

// One destination channel of a shuffled output.
struct ProcLinkerChannel
{
    std::uint32_t sourceUID;
    std::uint32_t sourceChannel;
    float levelAt0;
    float levelAt1;
};
// Four destination channels (R, G, B, A in the order the texture stores them), then whether the
// levels apply.
struct ProcLinkerChannelTable
{
    ProcLinkerChannel channels[4];
    std::uint32_t levelsUsed;
};
static_assert(sizeof(ProcLinkerChannelTable) == 68, "channel table is 68 bytes");

// Callback signatures. The user value is the one given to ProcEngineCreateContext.
typedef void (*ProcOutputReadyCallback)(ProcEngineHandle* handle, std::uint32_t outputIndex, void* userValue);
typedef void (*ProcRaiseBudgetCallback)(ProcEngineHandle* handle, void* userValue);
typedef void* (*ProcAllocateCallback)(std::size_t size, std::size_t alignment);
typedef void (*ProcFreeCallback)(void* pointer);
typedef void (*ProcInputImageCallback)(ProcEngineHandle* handle, void* userValue, std::uint32_t inputIndex,
                                       std::uint32_t ignored, ProcEngineTextureInput* record);
typedef void (*ProcRequestEndCallback)(ProcEngineHandle* handle, void* userValue);
// Linker callback 4: kind 0 an output, 1 an input was given a new UID.
typedef void (*ProcLinkerRenameCallback)(std::uint32_t kind, std::uint32_t oldUID, std::uint32_t newUID);
constexpr std::uint32_t kProcLinkerCallbackRename = 4;
constexpr std::uint32_t kProcRenameOutput = 0;
constexpr std::uint32_t kProcRenameInput = 1;

// The kit table: one member per call of the list.
struct ProcEngineKit
{
#define MORVO_PROC_CALL(name, parameters, arguments) int(*name) parameters;
#include "Runtime/Procedural/Engine/ProcEngineCalls.inc"
#undef MORVO_PROC_CALL
};

// The stand-in engine's own calls.
namespace ProcStandIn
{
#define MORVO_PROC_CALL(name, parameters, arguments) int name parameters;
#include "Runtime/Procedural/Engine/ProcEngineCalls.inc"
#undef MORVO_PROC_CALL
} // namespace ProcStandIn

const ProcEngineKit& GetProcStandInKit();
// The kit the procedural materials call; the stand-in unless a test set another. Set only while no
// call is in flight.
const ProcEngineKit& GetProcEngineKit();
void SetProcEngineKit(const ProcEngineKit* kit);

// Bytes of one mipmap level, and of a chain of levels (0 = full chain), in an engine format; 0 for
// formats the stand-in does not write.
std::size_t ProcPixelLevelSize(std::uint32_t pixelFormat, std::uint32_t width, std::uint32_t height);
std::uint32_t ProcFullMipmapCount(std::uint32_t width, std::uint32_t height);
std::size_t ProcPixelChainSize(std::uint32_t pixelFormat, std::uint32_t width, std::uint32_t height,
                               std::uint32_t mipmapCount);
