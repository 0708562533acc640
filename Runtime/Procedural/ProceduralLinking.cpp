/*
 * Turns a batch of procedural materials into one block of linked data and opens an engine handle
 * on it. Each material's package goes into a common linker and its texture outputs are rebuilt
 * there; the wanted outputs are then selected and linked, and the result is kept in a record that
 * the materials share by reference count. UIDs change on the way: the linker's renames and the
 * output shuffle rewrite the linked UIDs on inputs and textures, and the last step finds the
 * inputs in the new handle by those UIDs. A material that fails by itself drops out, while a
 * failure of a shared step flags all materials still in the batch.
 */
#include "Runtime/Procedural/ProceduralLinking.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Procedural/ProceduralArchive.h"
#include "Runtime/Procedural/ProceduralMaterial.h"
#include "Runtime/Procedural/ProceduralSystem.h"
#include "Runtime/Procedural/ProceduralTexture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>

using namespace ProceduralMaterialFlags;

namespace
{
// Read by the rename callback; linking runs one batch or relink at a time under the link lock.
ProceduralMaterial* g_PackingMaterial = nullptr;

// The zero default serves failures of the whole batch, which belong to no single material.
void LogError(const char* message, std::int32_t instanceID = 0)
{
    ReportLogEntry(message, 0, "", 0, kLogModeError, instanceID);
}

// Used when a step shared by the batch fails. The flag lasts beyond this batch:
// PackProceduralPackages passes over a material that already carries it.
void FlagBroken(const std::vector<ProceduralMaterial*>& materials)
{
    for (ProceduralMaterial* material : materials)
        material->AddProceduralFlags(Broken);
}

// Casting NaN or an out-of-range float to an integer is undefined, so NaN becomes 0 and the rest
// is clamped first: 3.9 gives 3, -3.9 gives -3 and 1e10 gives 2147483647. The clamp works in
// double because a float would round 2147483647 up to 2147483648, which no longer fits.
std::int32_t TruncateToInt(float value)
{
    if (std::isnan(value))
        return 0;
    return static_cast<std::int32_t>(std::fmax(-2147483648.0, std::fmin(static_cast<double>(value), 2147483647.0)));
}

// These are the two inputs whose values FixedSizeAndSeed builds into the link, so IndexInputs
// accepts that the handle lacks them.
bool IsFixedInput(const ProceduralInput& input)
{
    return input.name == "$outputsize" || input.name == "$randomseed";
}

// Stored inputs without UIDs get them from a link of the package alone.
bool FillInputIdentifiers(ProceduralMaterial& material, const dynamic_array<std::uint8_t>& package)
{
    // This linker is separate from the batch's and has no rename callback, so the UIDs read from
    // it are the package's own and the batch's linker is left untouched.
    const ProcEngineKit& kit = GetProcEngineKit();
    ProcLinkerContext* context = nullptr;
    ProcLinkerHandle* linker = nullptr;
    if (kit.ProcLinkerCreateContext(&context, kProcLinkerContextVersion, kProcLinkerContextOptions) != 0 ||
        kit.ProcLinkerCreateHandle(&linker, context) != 0)
    {
        if (context != nullptr)
            kit.ProcLinkerReleaseContext(context);
        LogError("Failed to initialize procedural linker", material.GetMaterialInstanceID());
        return false;
    }
    const void* data = nullptr;
    std::size_t size = 0;
    ProcEngineHandle* handle = nullptr;
    ProceduralSystem* system = GetProceduralSystem();
    // The chain stops at the first step that fails, and then no identifier is changed.
    if (kit.ProcLinkerHandlePushAssemblyMemory(linker, package.data(), package.size()) == 0 &&
        kit.ProcLinkerHandleLink(linker, &data, &size) == 0 && system != nullptr &&
        kit.ProcEngineHandleInit(&handle, system->GetContext(), data, size, 0) == 0)
    {
        MutexLock lock(GetProceduralInputsLock());
        for (ProceduralInput& input : material.GetInputsForLinking())
        {
            ProcEngineInputDesc description{};
            // The stored index finds the input here, so this has to run before IndexInputs
            // replaces it with the index in the batch's handle.
            if (kit.ProcEngineGetInputDesc(handle, input.internalIndex, &description) == 0)
                input.internalIdentifier = description.uid;
        }
        // The handle was opened on data returned by the linker, so it is released before the
        // linker.
        kit.ProcEngineReleaseHandle(handle);
    }
    kit.ProcLinkerReleaseHandle(linker);
    kit.ProcLinkerReleaseContext(context);
    return true;
}

// Steps of one material in the batch's linker; false skips it. What its outputs were built with
// and the values fixed into the link go to the layout.
bool PackMaterial(ProceduralMaterial& material, ProcLinkerHandle* linker, ProceduralLinkLayout& layout)
{
    ProceduralArchive* archive = material.GetProceduralArchive();
    if (archive == nullptr)
    {
        material.AddProceduralFlags(Broken);
        return false;
    }
    // Set before the push, because OnLinkerUIDRename is called from inside it and reaches the
    // inputs and textures through this pointer.
    g_PackingMaterial = &material;
    const std::vector<ProceduralTexture*>& textures = material.GetTexturePointers();
    // Every link starts again from the package's UIDs. This has to come before the push, whose
    // renames would otherwise be overwritten, and it also drops the UIDs left by an earlier link.
    for (ProceduralTexture* texture : textures)
        if (texture != nullptr)
            texture->SetLinkedUID(texture->GetPackageUID());
    bool needsIdentifiers = false;
    {
        MutexLock lock(GetProceduralInputsLock());
        const std::vector<ProceduralInput>& inputs = material.GetInputsForLinking();
        // Only the first input is tested, and only the answer leaves the locked block:
        // FillInputIdentifiers links without the inputs lock and takes it itself to write.
        needsIdentifiers = !inputs.empty() && inputs.front().internalIdentifier == 0;
    }
    if (needsIdentifiers && !FillInputIdentifiers(material, archive->GetPackageData()))
        return false;
    {
        MutexLock lock(GetProceduralInputsLock());
        // Only linkedIdentifier follows renames. internalIdentifier keeps the package's UID, which
        // the rename callback compares with.
        for (ProceduralInput& input : material.GetInputsForLinking())
            input.linkedIdentifier = input.internalIdentifier;
    }
    // The upper half of the alpha source UID is the source output's UID in the package:
    // 0x0000002A00000007 gives 0x2A. Zero means that no source was found, and ShuffleOutputs then
    // takes the alpha from the texture's own output.
    for (ProceduralTexture* texture : textures)
        if (texture != nullptr)
            texture->SetAlphaLinkedUID(std::uint32_t(texture->GetAlphaSourceUID() >> 32));

    const ProcEngineKit& kit = GetProcEngineKit();
    const EngineString& prototype = material.GetPrototypeName();
    std::multiset<EngineString>& pushed = archive->GetPushedPrototypes();
    // Different prototypes of one archive share a push: after A, prototype B finds the assembly
    // pushed and its own count at 0. A second material of prototype A finds a count of 1 and
    // pushes the package again, so that the renames give it outputs and inputs of its own.
    if (!archive->IsAssemblyPushed() || pushed.count(prototype) == 1)
    {
        const dynamic_array<std::uint8_t>& package = archive->GetPackageData();
        int pushResult = 0;
        {
            // A package pushed a second time has its inputs renamed from inside the push, while
            // scripts may read the inputs.
            MutexLock lock(GetProceduralInputsLock());
            pushResult = kit.ProcLinkerHandlePushAssemblyMemory(linker, package.data(), package.size());
        }
        if (pushResult != 0)
        {
            LogError("Failed to pack procedural package (ProcLinkerHandlePushAssemblyMemory)", material.GetMaterialInstanceID());
            return false;
        }
        archive->SetAssemblyPushed(true);
    }
    // Counted even when nothing was pushed, since the next material with this prototype decides by
    // the count.
    pushed.insert(prototype);

    int code = 0;
    {
        // ShuffleOutputs may add to the inputs' alteredTexturesUID, hence the lock.
        MutexLock lock(GetProceduralInputsLock());
        code = ShuffleOutputs(linker, textures, material.GetInputsForLinking(), &layout);
    }
    if (code != 0)
    {
        char message[128];
        std::snprintf(message, sizeof(message), "Failed to pack procedural package (ShuffleOutputs, %d)", code);
        LogError(message, material.GetMaterialInstanceID());
        material.AddProceduralFlags(Broken);
        return false;
    }
    // Fixing goes by linkedIdentifier, so it must follow the push that may rename it. Each fixed
    // input adds five words to the layout, its UID and four values, so instances with another size
    // or seed get a different layout and do not share linked data.
    if (material.HasProceduralFlag(FixedSizeAndSeed))
    {
        MutexLock lock(GetProceduralInputsLock());
        for (const ProceduralInput& input : material.GetInputsForLinking())
        {
            if (!IsFixedInput(input))
                continue;
            const std::int32_t values[4] = {TruncateToInt(input.value.scalar[0]), TruncateToInt(input.value.scalar[1]),
                                            TruncateToInt(input.value.scalar[2]), TruncateToInt(input.value.scalar[3])};
            // The first refusal ends the fixing but not the packing; only values the linker
            // accepted reach the layout.
            if (kit.ProcLinkerFixInput(linker, input.linkedIdentifier, values) != 0)
                break;
            layout.push_back(input.linkedIdentifier);
            for (std::int32_t value : values)
                layout.push_back(std::uint32_t(value));
        }
    }
    return true;
}

// Finds each input's index in the new handle; false when an input the handle needs is missing.
bool IndexInputs(ProceduralMaterial& material, ProcEngineHandle* handle)
{
    const ProcEngineKit& kit = GetProcEngineKit();
    const bool fixed = material.HasProceduralFlag(FixedSizeAndSeed);
    bool ok = true;
    MutexLock lock(GetProceduralInputsLock());
    for (ProceduralInput& input : material.GetInputsForLinking())
    {
        // This value marks an input that the handle does not have. It may stay for a size or seed
        // built into the link; for any other input the material fails, though the loop still
        // indexes the rest.
        input.internalIndex = 0xFFFFFFFFu;
        ProcEngineInputDesc description{};
        // The engine refusing an index ends the search. Matching goes by the UID after renaming,
        // because the handle can hold the inputs of several materials.
        for (std::uint32_t index = 0; kit.ProcEngineGetInputDesc(handle, index, &description) == 0; ++index)
            if (description.uid == input.linkedIdentifier)
            {
                input.internalIndex = index;
                break;
            }
        if (input.internalIndex == 0xFFFFFFFFu && !(fixed && IsFixedInput(input)))
            ok = false;
    }
    return ok;
}

// freeData is false when the block belongs to an archive. The handle goes first because it was
// opened on that data.
void ReleaseRecord(ProceduralLinkedData* record, bool freeData)
{
    if (record->handle != nullptr)
        GetProcEngineKit().ProcEngineReleaseHandle(record->handle);
    if (freeData && record->data != nullptr)
        MORVO_FREE(kMemProcedural, record->data);
    MORVO_FREE(kMemProcedural, record);
}
} // namespace

// Does nothing unless PackMaterial has set the current material. It takes no lock itself, as
// PackMaterial already holds the inputs lock around the push. An input with package UID 12 renamed
// to 40 keeps internalIdentifier 12 and gets linkedIdentifier 40.
void OnLinkerUIDRename(std::uint32_t kind, std::uint32_t oldUID, std::uint32_t newUID)
{
    ProceduralMaterial* material = g_PackingMaterial;
    if (material == nullptr)
        return;
    if (kind == kProcRenameInput)
    {
        for (ProceduralInput& input : material->GetInputsForLinking())
            if (input.internalIdentifier == oldUID)
            {
                input.linkedIdentifier = newUID;
                break;
            }
        return;
    }
    // There is no early exit here: one output may be a texture's own and also the alpha source of
    // others, and each of them has to follow the rename.
    for (ProceduralTexture* texture : material->GetTexturePointers())
    {
        if (texture == nullptr)
            continue;
        if (texture->GetPackageUID() == oldUID)
            texture->SetLinkedUID(newUID);
        if (std::uint32_t(texture->GetAlphaSourceUID() >> 32) == oldUID)
            texture->SetAlphaLinkedUID(newUID);
    }
}

// Each texture gets a new output whose four channels are picked from existing outputs, and its
// linked UID then becomes that of the new output. A failure leaves the textures before it already
// changed, so the caller has to drop the material.
int ShuffleOutputs(ProcLinkerHandle* linker, const std::vector<ProceduralTexture*>& textures,
                   std::vector<ProceduralInput>& inputs, ProceduralLinkLayout* layout)
{
    const ProcEngineKit& kit = GetProcEngineKit();
    for (ProceduralTexture* texture : textures)
    {
        if (texture == nullptr)
            continue;
        // Kept because the shuffle replaces the linked UID, while PackProceduralPackages selects
        // outputs by the UID from before it.
        texture->SetPreShuffleUID(texture->GetLinkedUID());
        const std::uint32_t own = texture->GetLinkedUID();
        ProcLinkerChannelTable table{};
        const int usage = texture->GetLightmapFormat();
        if (usage == 4)
        {
            // The channels keep their order, but channel 1 has its levels reversed, 1 to 0 where
            // the others have 0 to 1. levelsUsed is set wherever a channel departs from 0 to 1.
            for (std::uint32_t c = 0; c < 4; ++c)
                table.channels[c] = {own, c, c == 1 ? 1.0f : 0.0f, c == 1 ? 0.0f : 1.0f};
            table.levelsUsed = 1;
        }
        else if (usage == 3)
        {
            // The first three channels all repeat channel 1 with reversed levels, and the fourth
            // carries channel 0.
            for (std::uint32_t c = 0; c < 3; ++c)
                table.channels[c] = {own, 1, 1.0f, 0.0f};
            table.channels[3] = {own, 0, 0.0f, 1.0f};
            table.levelsUsed = 1;
        }
        else
        {
            for (std::uint32_t c = 0; c < 3; ++c)
                table.channels[c] = {own, c, 0.0f, 1.0f};
            // The fourth channel leaves the texture's own output only when an alpha source is
            // named and its UID is known. With own UID 5 and a grayscale source 9 it becomes
            // channel 0 of 9; without a source, and not grayscale, it is channel 3 of 5.
            const bool fromSource = texture->GetAlphaSource() != 0 && texture->GetAlphaLinkedUID() != 0;
            table.channels[3] = {fromSource ? texture->GetAlphaLinkedUID() : own,
                                 texture->IsAlphaSourceGrayscale() ? 0u : 3u, 0.0f, 1.0f};
            table.levelsUsed = 0;
        }
        std::uint32_t uid = own;
        const std::uint32_t pixelFormat = ProceduralTexture::EnginePixelFormat(texture->GetFormatInUse());
        // A negative setting counts as 0; converted directly, -1 would become 4294967295.
        const std::uint32_t mipmaps = std::uint32_t(std::max(0, texture->GetMipmapSetting()));
        if (layout != nullptr)
        {
            // Recorded before the shuffle changes the UID, so the layout tells what went in: three
            // words, then the channel table word by word.
            layout->insert(layout->end(), {own, pixelFormat, mipmaps});
            std::uint32_t words[sizeof(table) / sizeof(std::uint32_t)];
            std::memcpy(words, &table, sizeof(words));
            layout->insert(layout->end(), std::begin(words), std::end(words));
        }
        const int code = kit.ProcLinkerShuffleOutput(linker, &uid, pixelFormat, mipmaps, 2, &table);
        if (code != 0)
            return code;
        texture->SetLinkedUID(uid);
        // The alpha now comes from another output, so an input that alters that output alters this
        // texture too. If an input's set holds source UID 9, this texture's package UID is added
        // to it.
        if (texture->GetAlphaSource() != 0)
        {
            const std::uint32_t alphaPackageUID = std::uint32_t(texture->GetAlphaSourceUID() >> 32);
            for (ProceduralInput& input : inputs)
                if (input.alteredTexturesUID.count(alphaPackageUID) != 0)
                    input.alteredTexturesUID.insert(texture->GetPackageUID());
        }
    }
    return 0;
}

// The record starts without references, and each attached material adds one. Once the linker
// exists, every way out passes through endLinker.
void PackProceduralPackages(std::vector<ProceduralSystemMaterial*>& batch)
{
    std::vector<ProceduralMaterial*> materials;
    for (ProceduralSystemMaterial* entry : batch)
        if (ProceduralMaterial* material = dynamic_cast<ProceduralMaterial*>(entry))
            materials.push_back(material);
    if (materials.empty())
        return;
    const ProcEngineKit& kit = GetProcEngineKit();
    ProcLinkerContext* context = nullptr;
    ProcLinkerHandle* linker = nullptr;
    if (kit.ProcLinkerCreateContext(&context, kProcLinkerContextVersion, kProcLinkerContextOptions) != 0 ||
        kit.ProcLinkerSetCallback(context, kProcLinkerCallbackRename, &OnLinkerUIDRename) != 0 ||
        kit.ProcLinkerCreateHandle(&linker, context) != 0)
    {
        if (context != nullptr)
            kit.ProcLinkerReleaseContext(context);
        LogError("Failed to initialize procedural linker");
        FlagBroken(materials);
        return;
    }
    // The push state on the archives describes this linker only; left set, it would make the next
    // batch skip a push its own linker needs. The loop covers all materials, not just the linked
    // ones, because one that failed later may have pushed its package. Data returned by the linker
    // must be copied or saved before this runs.
    auto endLinker = [&] {
        for (ProceduralMaterial* material : materials)
            if (ProceduralArchive* archive = material->GetProceduralArchive())
            {
                archive->SetAssemblyPushed(false);
                archive->GetPushedPrototypes().clear();
            }
        g_PackingMaterial = nullptr;
        if (linker != nullptr)
            kit.ProcLinkerReleaseHandle(linker);
        if (context != nullptr)
            kit.ProcLinkerReleaseContext(context);
        linker = nullptr;
        context = nullptr;
    };

    std::vector<ProceduralMaterial*> linked;
    // Only a batch left with one instance reads its layout, to share linked data with instances
    // like it.
    std::map<const ProceduralMaterial*, ProceduralLinkLayout> layouts;
    for (ProceduralMaterial* material : materials)
        if (!material->HasProceduralFlag(Broken) && PackMaterial(*material, linker, layouts[material]))
            linked.push_back(material);
    // From here on the linker works for the whole batch, so the rename callback has no single
    // material to write to.
    g_PackingMaterial = nullptr;
    if (linked.empty())
    {
        endLinker();
        return;
    }
    // Starting from an empty selection keeps out the outputs of materials that failed to pack and
    // package outputs that no texture uses.
    if (kit.ProcLinkerHandleSelectOutputs(linker, ProcLinker_Select_UnselectAll, 0) != 0)
    {
        LogError("Failed to pack procedural packages (ProcLinkerHandleSelectOutputs)");
        FlagBroken(linked);
        endLinker();
        return;
    }
    // Walks from the back so that erasing moves no entry still to be visited. std::next(it).base()
    // is the forward iterator to the same entry. With A, B, C and B failing, erase returns the
    // place of C, and a reverse iterator made from that continues with A.
    for (auto it = linked.rbegin(); it != linked.rend();)
    {
        int code = 0;
        for (ProceduralTexture* texture : (*it)->GetTexturePointers())
            if (texture != nullptr && code == 0)
                code = kit.ProcLinkerHandleSelectOutputs(linker, ProcLinker_Select_Select, texture->GetPreShuffleUID());
        if (code == 0)
        {
            ++it;
            continue;
        }
        char message[128];
        std::snprintf(message, sizeof(message), "Failed to pack procedural package (ProcLinker_Select_Select, %d)", code);
        LogError(message, (*it)->GetMaterialInstanceID());
        (*it)->AddProceduralFlags(Broken);
        it = std::vector<ProceduralMaterial*>::reverse_iterator(linked.erase(std::next(it).base()));
    }
    if (linked.empty())
    {
        endLinker();
        return;
    }
    ProceduralLinkedData* record = static_cast<ProceduralLinkedData*>(
        AllocateWithLabel(sizeof(ProceduralLinkedData), 32, kMemProcedural, kAllocateOptionReturnNullIfOutOfMemory, "", 0));
    if (record == nullptr)
    {
        LogError("Could not allocate memory for Procedural data (PackProceduralPackages)");
        FlagBroken(linked);
        endLinker();
        return;
    }
    *record = ProceduralLinkedData();
    ProceduralMaterial* first = linked.front();
    ProceduralArchive* firstArchive = first->GetProceduralArchive();
    // Only a lone instance can share through its archive; the data of a larger batch holds other
    // materials' outputs too.
    const bool singleClone = linked.size() == 1 && first->HasProceduralFlag(Clone);
    const ProceduralLinkLayout& layout = layouts[first];
    // A hit makes the link unnecessary, but not the packing before it, which gave the inputs and
    // textures their linked UIDs and produced the layout to search with.
    const bool shared = singleClone && firstArchive->HasLinkedData(first->GetPrototypeName(), &layout);
    const void* data = nullptr;
    std::size_t size = 0;
    if (!shared && kit.ProcLinkerHandleLink(linker, &data, &size) != 0)
    {
        LogError("Failed to pack procedural packages (ProcLinkerHandleLink)", first->GetMaterialInstanceID());
        FlagBroken(linked);
        MORVO_FREE(kMemProcedural, record);
        endLinker();
        return;
    }
    bool ownsData = true;
    // Whether found or just saved, the block is read back from the archive and stays the archive's
    // property. The size is asked for again because without a link it is still 0.
    if (singleClone &&
        (shared || firstArchive->SaveLinkedData(first->GetPrototypeName(), data, std::uint32_t(size), layout)))
    {
        record->data = const_cast<void*>(firstArchive->GetLinkedData(first->GetPrototypeName(), &layout));
        size = firstArchive->GetLinkedDataSize(first->GetPrototypeName(), &layout);
        ownsData = false;
    }
    else
    {
        // A failed save only costs the sharing: the instance goes on with a private copy.
        if (singleClone)
        {
            char message[256];
            std::snprintf(message, sizeof(message), "Failed to save SBSBIN data for material %s", first->GetName());
            ReportLogEntry(message, 0, "", 0, kLogModeWarning, first->GetMaterialInstanceID());
        }
        // At least one byte is requested, so a null result can only mean that memory ran out.
        record->data = AllocateWithLabel(size == 0 ? 1 : size, 32, kMemProcedural, kAllocateOptionReturnNullIfOutOfMemory, "", 0);
        if (record->data == nullptr)
        {
            LogError("Could not allocate memory for Procedural linked data");
            FlagBroken(linked);
            MORVO_FREE(kMemProcedural, record);
            endLinker();
            return;
        }
        if (size != 0)
            std::memcpy(record->data, data, size);
    }
    // The data now lives in the archive or in the record's own copy, so the linker can go before
    // the engine opens it.
    endLinker();
    ProceduralSystem* system = GetProceduralSystem();
    if (system == nullptr || kit.ProcEngineHandleInit(&record->handle, system->GetContext(), record->data, size, 0) != 0)
    {
        LogError("Failed to pack procedural packages (ProcEngineHandleInit)");
        FlagBroken(linked);
        // Cleared so that ReleaseRecord does not release a handle that was never initialized.
        record->handle = nullptr;
        ReleaseRecord(record, ownsData);
        return;
    }
    for (ProceduralMaterial* material : linked)
    {
        // A failing material is not attached and so takes no reference; the others still use the
        // handle.
        if (!IndexInputs(*material, record->handle))
        {
            LogError("Failed to pack procedural packages (ProcEngineInputDesc)", material->GetMaterialInstanceID());
            material->AddProceduralFlags(Broken);
            continue;
        }
        material->AttachLinkedData(record);
    }
    // With nobody attached, no later ReleaseLinkedData would ever free the record.
    if (record->referenceCount == 0)
        ReleaseRecord(record, ownsData);
}
