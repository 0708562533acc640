// A procedural material's inputs by name, the presets, and what one generation on the worker does
// with them: push the changed inputs, choose the outputs, run the engine, use the cache.
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Procedural/ProceduralCache.h"
#include "Runtime/Procedural/ProceduralMaterial.h"
#include "Runtime/Procedural/ProceduralPresets.h"
#include "Runtime/Procedural/ProceduralSystem.h"
#include "Runtime/Procedural/ProceduralTexture.h"
#include "Runtime/Web/DownloadCache.h"

#include <cmath>
#include <cstring>

using namespace ProceduralMaterialFlags;
using namespace ProceduralInputFlags;

namespace
{
// Takes the instance ID as a plain number, so generation can report against the ID remembered for
// the worker without touching the object itself.
void LogError(const char* message, std::int32_t instanceID)
{
    ReportLogEntry(message, 0, "", 0, kLogModeError, instanceID);
}

// Cuts towards zero and clamps to the 32-bit range first, because converting an out-of-range float
// to an integer is undefined: -2.7 gives -2 and 3e9 gives 2147483647. The limits are compared as
// doubles since a float cannot hold 2147483647 exactly.
std::int32_t TruncateToInt(float value)
{
    // NaN has to be caught first: fmin and fmax return their other operand for it, so it would
    // come out as 2147483647.
    if (std::isnan(value))
        return 0;
    return static_cast<std::int32_t>(std::fmax(-2147483648.0, std::fmin(static_cast<double>(value), 2147483647.0)));
}
} // namespace

// A linear search in which the first of several equal names wins. The caller must hold the inputs
// lock and keep it while using the pointer, which points into m_Inputs.
ProceduralInput* ProceduralMaterial::FindInput(const char* name)
{
    for (ProceduralInput& input : m_Inputs)
        if (input.name == name)
            return &input;
    return nullptr;
}

const ProceduralInput* ProceduralMaterial::FindInput(const char* name) const
{
    return const_cast<ProceduralMaterial*>(this)->FindInput(name);
}

std::vector<ProceduralInput> ProceduralMaterial::GetInputsCopy() const
{
    // The returned copy is built before the lock is released, so the caller can then read it
    // without holding the lock.
    MutexLock lock(GetProceduralInputsLock());
    return m_Inputs;
}

bool ProceduralMaterial::HasProperty(const char* name) const
{
    MutexLock lock(GetProceduralInputsLock());
    return FindInput(name) != nullptr;
}

// Booleans are stored as 1 or 0 in the first scalar, so 0.5 splits them; an unknown name reads as
// 0 and therefore false.
bool ProceduralMaterial::GetBoolean(const char* name) const
{
    return GetFloat(name) > 0.5f;
}

float ProceduralMaterial::GetFloat(const char* name) const
{
    MutexLock lock(GetProceduralInputsLock());
    const ProceduralInput* input = FindInput(name);
    return input != nullptr ? input->value.scalar[0] : 0.0f;
}

void ProceduralMaterial::GetVector(const char* name, float out[4]) const
{
    MutexLock lock(GetProceduralInputsLock());
    const ProceduralInput* input = FindInput(name);
    for (int index = 0; index < 4; ++index)
        out[index] = input != nullptr ? input->value.scalar[index] : 0.0f;
}

// Returns the position in the input's value list, not the stored number: with list values 10, 20,
// 30 and a scalar of 20 the result is 1. Both an unknown name and a value missing from the list
// give -1.
int ProceduralMaterial::GetEnum(const char* name) const
{
    MutexLock lock(GetProceduralInputsLock());
    const ProceduralInput* input = FindInput(name);
    if (input == nullptr)
        return -1;
    const std::int32_t value = TruncateToInt(input->value.scalar[0]);
    for (std::size_t index = 0; index < input->enumValues.size(); ++index)
        if (input->enumValues[index].value == value)
            return int(index);
    return -1;
}

bool ProceduralMaterial::IsCached(const char* name) const
{
    MutexLock lock(GetProceduralInputsLock());
    const ProceduralInput* input = FindInput(name);
    return input != nullptr && input->HasFlag(Cached);
}

// A cached input is hinted to the engine at each generation that reaches the hint pass of
// ApplyInputs, even when its value has not changed.
void ProceduralMaterial::SetCached(const char* name, bool cached)
{
    MutexLock lock(GetProceduralInputsLock());
    if (ProceduralInput* input = FindInput(name))
        input->flags = cached ? (input->flags | Cached) : (input->flags & ~Cached);
}

// Numbers never reach an image input nor a texture a numeric one: a script setting the wrong kind
// would otherwise drop the texture an image input holds.
void ProceduralMaterial::SetDeferred(const char* name, const ProceduralValueRecord& value, bool image)
{
    {
        // The lock covers only the check. SetInputValue takes it again and is called with system
        // locks held, so keeping it across the calls below would reverse that order.
        MutexLock lock(GetProceduralInputsLock());
        const ProceduralInput* input = FindInput(name);
        if (input == nullptr || (input->internalType == kProceduralInputImage) != image)
            return;
    }
    // Without a system there is nothing to queue the value in, so it is applied at once.
    if (ProceduralSystem* system = GetProceduralSystem())
        system->SetInputValueDeferred(this, EngineString(name), value);
    else
        SetInputValue(EngineString(name), value);
}

void ProceduralMaterial::SetFloat(const char* name, float value)
{
    ProceduralValueRecord record;
    record.scalar[0] = value;
    SetDeferred(name, record, false);
}

void ProceduralMaterial::SetBoolean(const char* name, bool value)
{
    SetFloat(name, value ? 1.0f : 0.0f);
}

void ProceduralMaterial::SetVector(const char* name, const float value[4])
{
    ProceduralValueRecord record;
    std::memcpy(record.scalar, value, sizeof(record.scalar));
    SetDeferred(name, record, false);
}

// The reverse of GetEnum: the index is turned into the list value at that position, and an index
// outside the list or an unknown name is ignored.
void ProceduralMaterial::SetEnum(const char* name, int index)
{
    ProceduralValueRecord record;
    {
        MutexLock lock(GetProceduralInputsLock());
        const ProceduralInput* input = FindInput(name);
        if (input == nullptr || index < 0 || index >= int(input->enumValues.size()))
            return;
        record.scalar[0] = float(input->enumValues[index].value);
    }
    SetDeferred(name, record, false);
}

// Stores a value and marks the input; the engine sees it only when the next generation runs
// ApplyInputs.
void ProceduralMaterial::SetInputValue(const EngineString& name, const ProceduralValueRecord& value)
{
    MutexLock lock(GetProceduralInputsLock());
    ProceduralInput* input = FindInput(name.c_str());
    if (input == nullptr)
        return;
    // Setting the fixed size or seed, even to its value, unfixes it. The relink cannot run here:
    // callers hold the system's pending or link-queue lock, which the link lock must precede. An
    // unlinked material simply links without the fixing.
    if (HasProceduralFlag(FixedSizeAndSeed) && (name == "$outputsize" || name == "$randomseed"))
    {
        RemoveProceduralFlags(FixedSizeAndSeed);
        if (GetEngineHandle() != nullptr)
            m_RelinkRequested.store(true, std::memory_order_release);
    }
    // Clamping happens before the comparison, so a value beyond the limit is no change when the
    // limit is already stored: if 5 clamps to 1 and the input holds 1, nothing is marked.
    float scalars[4];
    std::memcpy(scalars, value.scalar, sizeof(scalars));
    ClampInputValue(*input, scalars);
    // Image inputs are compared by texture instance ID alone, numeric ones bit by bit over all
    // four scalars, so 0.0 and -0.0 count as different.
    const bool differs = input->internalType == kProceduralInputImage
                             ? input->value.texture.GetInstanceID() != value.texture
                             : std::memcmp(scalars, input->value.scalar, sizeof(scalars)) != 0;
    if (!differs)
        return;
    std::memcpy(input->value.scalar, scalars, sizeof(scalars));
    input->value.texture.SetInstanceID(value.texture);
    input->flags |= Modified;
    if (m_LoadingBehavior == 4 || m_LoadingBehavior == 5)
        AddProceduralFlags(CacheDirty);
}

void ProceduralMaterial::UpdateAnimation(float time)
{
    if (m_AnimationUpdateRate <= 0)
        return;
    // A time lower than the last one refreshes at once; otherwise a restarted clock would leave
    // the textures still until it passed the old time.
    if (time < m_LastAnimationTime || time > m_LastAnimationTime + float(m_AnimationUpdateRate) / 1000.0f)
    {
        m_LastAnimationTime = time;
        SetFloat("$time", time);
        RebuildTextures();
    }
}

EngineString ProceduralMaterial::GetPreset() const
{
    return WriteProceduralPreset(GetInputsCopy());
}

// Works on a copy of the inputs because each accepted value goes through SetVector, which takes
// the inputs lock itself. That path also leaves image inputs alone. One rebuild follows the whole
// preset instead of one per value.
bool ProceduralMaterial::SetPreset(const EngineString& text)
{
    const std::vector<ProceduralInput> inputs = GetInputsCopy();
    const bool accepted = ApplyProceduralPreset(inputs, std::string_view(text.c_str(), text.size()),
                                                [this](const EngineString& name, const ProceduralValueRecord& value) {
                                                    SetVector(name.c_str(), value.scalar);
                                                });
    if (accepted)
        RebuildTextures();
    return accepted;
}

// Runs twice per generation. The plain pass pushes values and collects the UIDs of the textures
// they alter, but leaves the flags set; the hint pass pushes no values, reports through changed
// whether there is work, and clears the flags.
void ProceduralMaterial::ApplyInputs(bool& changed, bool hint, std::set<std::uint32_t>& altered)
{
    const ProcEngineKit& kit = GetProcEngineKit();
    ProcEngineHandle* handle = GetEngineHandle();
    MutexLock lock(GetProceduralInputsLock());
    // Counts image inputs in list order and must advance before any skip below, as texture entries
    // are matched by that order: for float, image, float, image the two images get entries 0 and
    // 1.
    std::size_t imageInputs = 0;
    for (ProceduralInput& input : m_Inputs)
    {
        // k of the entry of this input when it is an image input.
        const std::size_t k = input.internalType == kProceduralInputImage ? imageInputs++ : 0;
        // While the size and seed are fixed, neither pass pushes them and their flags stay as they
        // are; SetInputValue lifts the fixing when one of them is set.
        if (HasProceduralFlag(FixedSizeAndSeed) && (input.name == "$outputsize" || input.name == "$randomseed"))
            continue;
        if (hint)
        {
            if (input.HasFlag(Modified) || input.HasFlag(Cached))
            {
                // NoHint suppresses only the push; the input still counts as a change and still
                // loses its Modified flag.
                if (!input.HasFlag(NoHint) &&
                    kit.ProcEnginePushInput(handle, 2048, input.internalIndex, std::uint32_t(input.internalType), nullptr, 0) != 0)
                    LogError("Failed to apply procedural input as hint", GetMaterialInstanceID());
                changed = true;
                input.flags &= ~Modified;
            }
            // An unapplied input that is neither modified nor cached gets no hint, yet it still
            // forces a run.
            if (input.HasFlag(Unapplied))
            {
                changed = true;
                input.flags &= ~Unapplied;
            }
            continue;
        }
        if (!input.HasFlag(Modified) && !input.HasFlag(Unapplied))
            continue;
        const int type = input.internalType;
        int result = 0;
        if (type >= 0 && type <= 3)
            result = kit.ProcEnginePushInput(handle, 0, input.internalIndex, std::uint32_t(type), input.value.scalar, 0);
        else if (IsProceduralIntegerType(type))
        {
            std::int32_t values[4];
            for (int index = 0; index < 4; ++index)
                values[index] = TruncateToInt(input.value.scalar[index]);
            result = kit.ProcEnginePushInput(handle, 0, input.internalIndex, std::uint32_t(type), values, 0);
        }
        else if (type == kProceduralInputImage)
        {
            // With no entry for this image the error is logged and result stays 0, but the
            // textures it affects are still marked as altered below.
            if (k < m_TextureInputs.size())
                result = kit.ProcEnginePushInput(handle, 0, input.internalIndex, std::uint32_t(type),
                                                 &m_TextureInputs[k].record, 0);
            else
                LogError("failed to apply procedural input image", GetMaterialInstanceID());
        }
        else
            LogError("unsupported procedural input type", GetMaterialInstanceID());
        if (result != 0)
            LogError("Failed to apply procedural input", GetMaterialInstanceID());
        // Done even after a failed push, so the dependent textures are still selected for output.
        altered.insert(input.alteredTexturesUID.begin(), input.alteredTexturesUID.end());
    }
}

// Turns altered package UIDs into the engine's output list, leaving out textures already read from
// the cache. The altered and loaded sets hold package UIDs, while the engine and the output map
// use linked UIDs, so the two must not be mixed.
void ProceduralMaterial::SelectOutputs(bool hint, bool& changed, std::set<std::uint32_t>& altered,
                                       const std::set<std::uint32_t>& loaded)
{
    if (!hint)
        for (ProceduralTexture* texture : m_TexturePointers)
            if (texture != nullptr && texture->GetUploadedWidth() == 0)
            {
                altered.insert(texture->GetPackageUID());
                changed = true;
            }
    ProceduralSystem* system = GetProceduralSystem();
    if (system == nullptr)
        return;
    std::map<std::uint32_t, ProceduralSystemTexture*>& outputTextures = system->GetOutputTextures();
    // The map belongs to the system and is rebuilt on each call, so entries from an earlier
    // selection do not linger.
    outputTextures.clear();
    std::vector<std::uint32_t> uids;
    for (ProceduralTexture* texture : m_TexturePointers)
    {
        if (texture == nullptr || altered.count(texture->GetPackageUID()) == 0 || loaded.count(texture->GetPackageUID()) != 0)
            continue;
        outputTextures[texture->GetLinkedUID()] = texture;
        uids.push_back(texture->GetLinkedUID());
    }
    // Nothing to produce cancels the run. Clearing altered in the plain call also makes the hint
    // call come out empty, which resets changed again after the hint pass of ApplyInputs may have
    // set it.
    if (uids.empty())
    {
        altered.clear();
        changed = false;
        return;
    }
    if (GetProcEngineKit().ProcEnginePushOutputs(GetEngineHandle(), hint ? 2050 : 2, uids.data(), std::uint32_t(uids.size()), 0) != 0)
        LogError("Failed to apply procedural texture outputs", GetMaterialInstanceID());
}

namespace
{
// Null textures are skipped. The last field of each record is true only for a texture whose upload
// state is baked or generated.
std::vector<ProceduralCacheTexture> CacheTextures(const std::vector<ProceduralTexture*>& textures)
{
    std::vector<ProceduralCacheTexture> result;
    for (ProceduralTexture* texture : textures)
        if (texture != nullptr)
            result.push_back({texture, texture->GetPackageUID(), texture->GetFormatInUse(),
                              texture->GetUploadState() == kProceduralUploadBaked ||
                                  texture->GetUploadState() == kProceduralUploadGenerated});
    return result;
}

// Null means the cache is absent or disabled; callers then neither read nor write and carry on
// without it.
DownloadCacheFolder* ProceduralCacheFolder()
{
    if (!DownloadCache::Exists())
        return nullptr;
    DownloadCache* cache = DownloadCache::Get();
    return cache != nullptr && cache->IsEnabled() ? cache->GetFolder() : nullptr;
}
} // namespace

// Returns true only when the cache supplied everything. After a partial read, loaded names the
// textures that were found, and SelectOutputs leaves them out of the engine run.
bool ProceduralMaterial::LoadFromCache(std::set<std::uint32_t>& loaded)
{
    DownloadCacheFolder* folder = ProceduralCacheFolder();
    if (folder == nullptr || !CanReadProceduralCache(*this))
        return false;
    ProceduralSystem* system = GetProceduralSystem();
    GenerationRequest* request = system != nullptr ? system->GetCurrentRequest() : nullptr;
    // The pixels are handed over through the current request, so without one there is nowhere to
    // put them.
    if (request == nullptr)
        return false;
    ProceduralCacheEntry entry(*folder, m_Hash.bytes);
    ProceduralOutputMap read;
    const bool all = entry.Load(CacheTextures(m_TexturePointers), read, loaded);
    // The read pixels are uploaded like generated ones.
    for (auto& [texture, record] : request->outputs)
        if (record.pixels != nullptr)
            MORVO_FREE(kMemProcedural, record.pixels);
    // The old pixel blocks were freed just above; after the swap their records sit in read and
    // disappear with it on return.
    request->outputs.swap(read);
    return all;
}

// Main thread: whether every texture of the material has a whole file in its cache entry.
bool ProceduralMaterial::IsCachedDataAvailable() const
{
    DownloadCacheFolder* folder = ProceduralCacheFolder();
    if (folder == nullptr)
        return false;
    ProceduralCacheEntry entry(*folder, m_Hash.bytes);
    return entry.IsCachedDataAvailable(CacheTextures(m_TexturePointers));
}

void ProceduralMaterial::SaveToCache(const ProceduralOutputMap& outputs, const std::set<std::uint32_t>& loaded)
{
    DownloadCacheFolder* folder = ProceduralCacheFolder();
    if (folder == nullptr || !CanWriteProceduralCache(*this))
        return;
    ProceduralCacheEntry entry(*folder, m_Hash.bytes);
    // The flag is raised only when the entry reports that it saved.
    if (entry.Save(CacheTextures(m_TexturePointers), outputs, loaded))
        AddProceduralFlags(CacheWritten);
}

// One generation: try the cache, push values, choose outputs, push hints, then run the engine if
// needed. False means the material is not linked or nothing needed computing; true covers a cache
// hit, an engine run and a broken material, which is skipped.
bool ProceduralMaterial::GenerateTextures(ProceduralOutputMap& outputs)
{
    if (HasProceduralFlag(Broken))
        return true;
    ProcEngineHandle* handle = GetEngineHandle();
    // Returning before ApplyInputs keeps the input flags, so the values are still pending for a
    // generation after linking.
    if (handle == nullptr)
        return false;
    std::set<std::uint32_t> loaded;
    // Only Unapplied is cleared on a full cache hit. Modified stays, since the engine has not
    // received those values and a later run must still push them.
    if (LoadFromCache(loaded))
    {
        MutexLock lock(GetProceduralInputsLock());
        for (ProceduralInput& input : m_Inputs)
            input.flags &= ~Unapplied;
        return true;
    }
    if (ProceduralSystem* system = GetProceduralSystem())
        system->SelectBudgetMaterial();
    bool changed = false;
    std::set<std::uint32_t> altered;
    ApplyInputs(changed, false, altered);
    // A readable material produces all its textures on each run, whatever the inputs altered.
    if (HasProceduralFlag(Readable))
        for (ProceduralTexture* texture : m_TexturePointers)
            if (texture != nullptr)
                altered.insert(texture->GetPackageUID());
    // The plain calls must come before the hint calls, which clear the flags the plain pass
    // depends on. For one modified input altering UID 7, the value is pushed, 7 is selected, the
    // hint pass sets changed and clears Modified, 7 is selected again as a hint, and the engine
    // starts.
    SelectOutputs(false, changed, altered, loaded);
    ApplyInputs(changed, true, altered);
    SelectOutputs(true, changed, altered, loaded);
    const ProcEngineKit& kit = GetProcEngineKit();
    if (HasProceduralFlag(Readable) || changed)
    {
        // A failed start is only logged; the request is still finished and the method still
        // returns true.
        if (kit.ProcEngineStart(handle, 0) != 0)
            LogError("Failed to start procedural computation", GetMaterialInstanceID());
        kit.ProcEngineFinishRequest(handle);
        SaveToCache(outputs, loaded);
        return true;
    }
    // Inputs may have been pushed even though no computation started, so the request is finished
    // on this path too.
    kit.ProcEngineFinishRequest(handle);
    return false;
}
