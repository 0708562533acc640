#pragma once

// What the procedural-texture system needs of a procedural material and of its textures. The
// material and texture classes implement these; the system holds nothing else of them.
#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Procedural/Engine/ProcEngine.h"

#include <cstdint>
#include <map>
#include <vector>

class ProceduralArchive;
class ProceduralSystemTexture;

// Flag bits of a procedural material (the runtime ones the system reads and sets among them).
namespace ProceduralMaterialFlags
{
enum : std::uint32_t
{
    Animated = 0x4,
    ClonePending = 0x8,
    FixedSizeAndSeed = 0x20,
    GenerateAfterLink = 0x40,
    Clone = 0x80,
    Broken = 0x800,
    Readable = 0x1000,
    BudgetReapply = 0x2000,
    Removed = 0x4000,
    CacheWritten = 0x8000,
    CacheDirty = 0x10000,
};
} // namespace ProceduralMaterialFlags

// One input change: four scalars, then a texture's instance ID (0 for none).
struct ProceduralValueRecord
{
    float scalar[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    std::int32_t texture = 0;
};
static_assert(sizeof(ProceduralValueRecord) == 20, "value record is 20 bytes");

// The finished outputs of one generation: texture -> its record (pixels owned by the request until
// they are uploaded, under the memory label Procedural).
typedef std::map<ProceduralSystemTexture*, ProcEngineTexture> ProceduralOutputMap;

class ProceduralSystemMaterial
{
public:
    virtual ~ProceduralSystemMaterial() = default;

    // Flags are read and changed on the main thread, the loading thread and the worker alike:
    // implementations keep them in an atomic word.
    virtual std::uint32_t GetProceduralFlags() const = 0;
    virtual void AddProceduralFlags(std::uint32_t flags) = 0;
    virtual void RemoveProceduralFlags(std::uint32_t flags) = 0;
    bool HasProceduralFlag(std::uint32_t flag) const { return (GetProceduralFlags() & flag) != 0; }

    // 0 to 5: whether and how the material is linked and generated at load.
    virtual int GetLoadingBehavior() const = 0;
    // The system's load counter when the material was made.
    virtual std::uint32_t GetLoadNumber() const = 0;
    // Null until linked; every material of one linking batch shares one handle.
    virtual ProcEngineHandle* GetEngineHandle() const = 0;
    virtual ProceduralArchive* GetProceduralArchive() const = 0;
    virtual int GetRequestedCacheLevel() const = 0;
    virtual int GetWorkingCacheLevel() const = 0;
    virtual void SetWorkingCacheLevel(int level) = 0;
    // The worker's name for the material in its messages: a copy taken when the material is queued,
    // since the main thread may be deleting the object (and clearing its ID) meanwhile.
    virtual std::int32_t GetMaterialInstanceID() const = 0;
    virtual void RememberMaterialInstanceID() {}

    // The immediate store of an input value (any thread).
    virtual void SetInputValue(const EngineString& name, const ProceduralValueRecord& value) = 0;
    // One generation on the worker: true when anything was computed into outputs.
    virtual bool GenerateTextures(ProceduralOutputMap& outputs) = 0;
    // The engine asks for an image input (worker, inside a generation).
    virtual void ApplyTextureInput(std::uint32_t inputIndex, ProcEngineTextureInput& record) = 0;
    // Drives the animated "$time" input (main thread).
    virtual void UpdateAnimation(float time) = 0;
    // Frees the images kept for the image inputs (after a budget change).
    virtual void FreeTextureInputImages() = 0;
    // An input change undid the link-time fixing of the output size or seed of a linked material:
    // the system links it again alone (worker, under the link lock) before its next generation.
    virtual bool IsRelinkRequested() const { return false; }
    virtual void RelinkAlone() {}
};

class ProceduralSystemTexture
{
public:
    virtual ~ProceduralSystemTexture() = default;
    // The output UID the texture receives in its material's engine handle.
    virtual std::uint32_t GetLinkedUID() const = 0;
    // Main thread: takes the finished pixels into the device texture. A mipmap count of 0 may be
    // replaced by the full chain's count; the pixels stay the caller's.
    virtual void UploadGenerated(ProcEngineTexture& record) = 0;
};

// Links a batch of materials into one engine handle (worker, under the link lock). Installed by the
// archive's side; without one, linking leaves the batch unlinked.
typedef void (*ProceduralBatchLinkFunction)(std::vector<ProceduralSystemMaterial*>& batch);
