/*
 * Keeps recorded command bytes together with the places in them whose property values must be
 * fresh at replay. Values move in two steps: they are gathered from live storage into one packed
 * block, then scattered to the recorded offsets. A single visitor sets the order and block offsets
 * for sizing, gathering and scattering, so the three agree as long as they get the same patch
 * info. The list object owns its copy of the bytes, counts references and by default passes replay
 * to one shared function pointer.
 */
#include "Runtime/GfxDevice/GfxDisplayList.h"

#include <cstddef>
#include <cstring>

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
#include "Runtime/Shaders/Properties/TexEnv.h"

namespace
{
GfxDisplayListCaller gCaller = nullptr;

// Counts the leading bytes of TexEnvData that are copied as the binding. The flags word has to lie
// inside them, because ApplyPatchValues merges it after that copy.
constexpr std::uint32_t kTexEnvBindingBytes = 16;
constexpr std::uint32_t kTexEnvMatrixBytes = 64;

std::uint32_t TexEnvValueSize(const GfxTexEnvPatch& patch)
{
    // The two parts add up: both flags give 16 + 64 = 80 bytes, the matrix alone 64, neither 0.
    return ((patch.flags & GfxTexEnvPatch::kPatchBinding) != 0 ? kTexEnvBindingBytes : 0) +
           ((patch.flags & GfxTexEnvPatch::kPatchMatrix) != 0 ? kTexEnvMatrixBytes : 0);
}

enum PatchKind
{
    kFloat,
    kVector,
    kMatrix,
    kBuffer,
};

std::uint32_t ValueSize(PatchKind kind)
{
    return kind == kVector ? 16 : kind == kMatrix ? 64 : 4;
}

// The value a patch holds now: at its source, or the global property of its name.
void CurrentValue(PatchKind kind, const GfxPatch& patch, std::uint8_t* out)
{
    const std::uint32_t size = ValueSize(kind);
    // The pointer is read again at each gathering, so the storage it names must still be alive
    // then.
    if (patch.source != nullptr)
    {
        std::memcpy(out, patch.source, size);
        return;
    }
    PropertySource source;
    switch (kind)
    {
    case kFloat:
        std::memcpy(out, ShaderPropertySheet::ResolveFloat(nullptr, patch.name, source), size);
        break;
    case kVector:
        std::memcpy(out, ShaderPropertySheet::ResolveVector(nullptr, patch.name, source), size);
        break;
    case kMatrix:
    {
        // A missing or short matrix property replays as the identity.
        int count = 0;
        const float* values = ShaderPropertySheet::ResolveMatrix(nullptr, patch.name, 16, count, source);
        Matrix4x4f identity;
        identity.SetIdentity();
        // The copy takes 64 bytes, so a property with fewer than 16 floats, say 12, must not be
        // its source.
        std::memcpy(out, count >= 16 ? values : identity.GetPtr(), size);
        break;
    }
    case kBuffer:
    {
        const std::uint32_t handle = ShaderPropertySheet::ResolveBuffer(nullptr, patch.name, source);
        std::memcpy(out, &handle, size);
        break;
    }
    }
}

void CurrentTexEnvValue(const GfxTexEnvPatch& patch, std::uint8_t* out)
{
    // Zeroed first, so a patch without a texEnv still fills its full share of the block, with
    // zeros.
    TexEnvData data = {};
    if (patch.texEnv != nullptr)
        patch.texEnv->PrepareData(patch.textureName.index, patch.matrixName, nullptr, data);
    std::uint32_t written = 0;
    if ((patch.flags & GfxTexEnvPatch::kPatchBinding) != 0)
    {
        std::memcpy(out, &data, kTexEnvBindingBytes);
        written += kTexEnvBindingBytes;
    }
    // The matrix follows the binding at byte 16 when both are patched and starts at byte 0 when it
    // is alone.
    if ((patch.flags & GfxTexEnvPatch::kPatchMatrix) != 0)
        std::memcpy(out + written, &data.matrix, kTexEnvMatrixBytes);
}

// Visits every patch in value order with the offset of its value in a values block.
template <typename ValueVisitor, typename TexEnvVisitor>
void VisitPatches(const GfxPatchInfo& info, ValueVisitor&& onValue, TexEnvVisitor&& onTexEnv)
{
    // Running offset without padding: two floats, a vector and a texture environment with both
    // parts land at 0, 4, 8 and 24, and a buffer after them at 104, for 108 bytes in total.
    std::uint32_t at = 0;
    const auto values = [&](PatchKind kind, const std::vector<GfxPatch>& list) {
        for (const GfxPatch& patch : list)
        {
            onValue(kind, patch, at);
            at += ValueSize(kind);
        }
    };
    values(kFloat, info.floats);
    values(kVector, info.vectors);
    values(kMatrix, info.matrices);
    for (const GfxTexEnvPatch& patch : info.texEnvs)
    {
        onTexEnv(patch, at);
        at += TexEnvValueSize(patch);
    }
    values(kBuffer, info.buffers);
}

bool Inside(std::size_t offset, std::size_t length, std::size_t size)
{
    // Subtracting after the first test avoids the wraparound that offset + length could have. With
    // size 100 and length 64, offset 36 fits (64 <= 64) and offset 60 does not (64 > 40).
    return offset <= size && length <= size - offset;
}
} // namespace

std::uint32_t GetPatchValuesSize(const GfxPatchInfo& patches)
{
    std::uint32_t size = 0;
    VisitPatches(
        patches, [&](PatchKind kind, const GfxPatch&, std::uint32_t) { size += ValueSize(kind); },
        [&](const GfxTexEnvPatch& patch, std::uint32_t) { size += TexEnvValueSize(patch); });
    return size;
}

void WritePatchValues(const GfxPatchInfo& patches, std::uint8_t* out)
{
    VisitPatches(
        patches, [&](PatchKind kind, const GfxPatch& patch, std::uint32_t at) { CurrentValue(kind, patch, out + at); },
        [&](const GfxTexEnvPatch& patch, std::uint32_t at) { CurrentTexEnvValue(patch, out + at); });
}

void PatchInPlace(const GfxPatchInfo& patches, std::uint8_t* bytes, std::uint32_t size)
{
    // Takes the detour through a temporary block so that the bounds check of ApplyPatchValues
    // covers this path too; if one patch does not fit, bytes stay as they were.
    std::vector<std::uint8_t> current(GetPatchValuesSize(patches));
    WritePatchValues(patches, current.data());
    ApplyPatchValues(patches, bytes, size, current.data(), static_cast<std::uint32_t>(current.size()));
}

bool ApplyPatchValues(const GfxPatchInfo& patches, std::uint8_t* bytes, std::uint32_t size, const void* values,
                      std::uint32_t valuesSize)
{
    // Null values are accepted for an empty patch set: both sizes are 0, nothing is visited and
    // the result is true.
    if (valuesSize != GetPatchValuesSize(patches) || (valuesSize != 0 && values == nullptr))
        return false;
    // Every destination is checked before anything is written: a list is patched whole or not.
    bool fits = true;
    // A texture patch needs room for the whole TexEnvData record, even if only its binding is
    // patched, since its offset names the start of the record.
    VisitPatches(
        patches,
        [&](PatchKind kind, const GfxPatch& patch, std::uint32_t) { fits = fits && Inside(patch.offset, ValueSize(kind), size); },
        [&](const GfxTexEnvPatch& patch, std::uint32_t) { fits = fits && Inside(patch.offset, sizeof(TexEnvData), size); });
    if (!fits)
        return false;
    const std::uint8_t* source = static_cast<const std::uint8_t*>(values);
    VisitPatches(
        patches,
        [&](PatchKind kind, const GfxPatch& patch, std::uint32_t at) {
            std::memcpy(bytes + patch.offset, source + at, ValueSize(kind));
        },
        [&](const GfxTexEnvPatch& patch, std::uint32_t at) {
            std::uint8_t* binding = bytes + patch.offset;
            if ((patch.flags & GfxTexEnvPatch::kPatchBinding) != 0)
            {
                // The identity bit says whether the recorded matrix is used at all; it belongs to
                // the recording, not to the value.
                std::uint32_t recordedFlags, newFlags;
                // Has to be read before the next copy overwrites this word. memcpy is used because
                // the record may be unaligned in the byte stream.
                std::memcpy(&recordedFlags, binding + offsetof(TexEnvData, flags), 4);
                std::memcpy(binding, source + at, kTexEnvBindingBytes);
                std::memcpy(&newFlags, binding + offsetof(TexEnvData, flags), 4);
                // With bit 8 as the mask, recorded 0x100 and fresh 0x003 give 0x103, while
                // recorded 0 and fresh 0x103 give 0x003.
                newFlags = (newFlags & ~TexEnvData::kIdentityMatrixBit) | (recordedFlags & TexEnvData::kIdentityMatrixBit);
                std::memcpy(binding + offsetof(TexEnvData, flags), &newFlags, 4);
                // Moves only this visitor's own copy of the offset on to the matrix; VisitPatches
                // advances its counter by itself.
                at += kTexEnvBindingBytes;
            }
            if ((patch.flags & GfxTexEnvPatch::kPatchMatrix) != 0)
                std::memcpy(binding + offsetof(TexEnvData, matrix), source + at, kTexEnvMatrixBytes);
        });
    return true;
}

GfxDisplayList* GfxDisplayList::Create(const void* bytes, std::uint32_t size, const GfxPatchInfo& patches)
{
    return MORVO_NEW(GfxDisplayList, kMemGfxDevice)(bytes, size, patches);
}

// Copies both the bytes and the patch info, so the caller may drop its own. Null bytes give an
// empty list whatever size says.
GfxDisplayList::GfxDisplayList(const void* bytes, std::uint32_t size, const GfxPatchInfo& patches)
    : m_Bytes(static_cast<const std::uint8_t*>(bytes), static_cast<const std::uint8_t*>(bytes) + (bytes != nullptr ? size : 0)),
      m_Patches(patches)
{
}

GfxDisplayList::~GfxDisplayList()
{
    // Gives back one reference per adoption, so a list adopted twice is released twice. This may
    // delete the nested list and, through it, the lists nested deeper.
    for (GfxDisplayList* nested : m_NestedLists)
        nested->Release();
}

void GfxDisplayList::Call()
{
    if (gCaller != nullptr)
        gCaller(*this);
}

void GfxDisplayList::Release()
{
    // fetch_sub returns the count before the decrement, so 1 marks the last holder. The
    // acquire-release order makes the other holders' earlier writes visible before the destructor
    // runs. The object must not be touched after this.
    if (m_RefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        MORVO_DELETE(this, kMemGfxDevice);
}

void SetGfxDisplayListCaller(GfxDisplayListCaller caller)
{
    gCaller = caller;
}
