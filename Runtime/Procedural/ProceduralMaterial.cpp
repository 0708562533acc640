/*
 * Takes a procedural material from its stored fields to linked data and generated textures.
 * Loading resolves the archive and texture IDs to raw pointers, and the system is then asked to
 * link or generate; watches on the held objects clear those pointers when an object dies, after
 * the material has left the system. An instance made by cloning shows its prototype's textures
 * until its first rebuild copies them. Linked data is shared with the batch by reference count,
 * and the inputs are guarded by a lock common to all materials.
 */
#include "Runtime/Procedural/ProceduralMaterial.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Threads/Mutex.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Procedural/ProceduralArchive.h"
#include "Runtime/Procedural/ProceduralCache.h"
#include "Runtime/Procedural/ProceduralLinking.h"
#include "Runtime/Procedural/ProceduralPresets.h"
#include "Runtime/Procedural/ProceduralSystem.h"
#include "Runtime/Procedural/ProceduralTexture.h"
#include "Runtime/Procedural/WatchedObjects.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Textures/Classes/Texture2D.h"
#include "Runtime/Web/DownloadCache.h"

#include <algorithm>

using namespace ProceduralMaterialFlags;


ProceduralMaterial::ProceduralMaterial(MemoryLabel label, ObjectCreationMode mode) : Material(label, mode)
{
    if (ProceduralSystem* system = GetProceduralSystem())
        m_LoadNumber = system->GetLoadCounter();
}

ProceduralMaterial::~ProceduralMaterial()
{
    // A texture's destruction may have taken the material out already, and it may have been queued
    // again since: its own destruction always takes it out of every queue.
    RemoveProceduralFlags(Removed);
    if (ProceduralSystem* system = GetProceduralSystem())
        system->RemoveMaterial(this);
    // Only after the system has let go of the material, since the worker may be using the handle
    // until then. It also asks m_Archive about the block, so it comes before the watches end,
    // which are what clears that pointer when the archive dies.
    ReleaseLinkedData();
    UnwatchInputTextures();
    UnwatchHeldObjects();
}

Object* ProduceProceduralMaterial(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(ProceduralMaterial, label)(label, mode);
}

template <typename TransferFunction>
void ProceduralMaterial::Transfer(TransferFunction& transfer)
{
    Material::Transfer(transfer);
    transfer.DeclareVersion(3);
    bool oldSize = false;
    // Transfer types without a version query compile to false here and use the current fields.
    if constexpr (requires { transfer.StoredVersionIsAtMost(2); })
        oldSize = transfer.StoredVersionIsAtMost(2);
    if (oldSize)
    {
        // Data up to version 2 holds a single size for both sides: 512 becomes 512 by 512.
        std::int32_t maximum = m_Width;
        transfer.Transfer(maximum, "m_MaximumSize");
        m_Width = m_Height = maximum;
    }
    else
    {
        transfer.Transfer(m_Width, "m_Width");
        transfer.Transfer(m_Height, "m_Height");
    }
    if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
        if (transfer.AssignsReadValues())
            m_GenerateMipmaps = true; // stays so when the stored data lacks it
    transfer.Transfer(m_GenerateMipmaps, "m_GenerateMipmaps");
    transfer.Align();
    transfer.Transfer(m_Textures, "m_Textures");
    // Flags and loading behavior go through local copies, so other threads see the members change
    // only once, with their final values.
    std::uint32_t flags = m_Flags.load(std::memory_order_acquire);
    transfer.Transfer(flags, "m_Flags");
    std::int32_t behavior = m_LoadingBehavior;
    const bool assigns = TransferFunction::kIsReading && !TransferFunction::kIsRemap && transfer.AssignsReadValues();
    if (assigns)
    {
        // Bit 0 of the flags is the default for data that lacks m_LoadingBehavior: flags of 0x1
        // give behavior 1. A stored m_LoadingBehavior overrides it below, and the bit itself is
        // not kept in the flags.
        behavior = std::int32_t(flags & 0x1);
        // Removed is the system's mark that a material left every queue: taken from data it would
        // keep a queued material from being taken out before it is freed.
        flags &= ~(0x1u | CacheDirty | Removed);
    }
    transfer.Transfer(behavior, "m_LoadingBehavior");
    transfer.Transfer(m_ProceduralPackage, "m_ProceduralPackage");
    {
        MutexLock lock(GetProceduralInputsLock());
        transfer.Transfer(m_Inputs, "m_Inputs");
    }
    transfer.Transfer(m_PrototypeName, "m_PrototypeName");
    transfer.Transfer(m_AnimationUpdateRate, "m_AnimationUpdateRate");
    transfer.Transfer(m_Hash, "m_Hash");
    if (assigns)
    {
        m_LoadingBehavior = behavior;
        m_Flags.store(flags, std::memory_order_release);
    }
    RemoveProceduralFlags(CacheDirty);
    // A material without a stored prototype counts as its own. The name matters because linking
    // looks up the archive's saved data by it.
    if (m_PrototypeName.empty() && !TransferFunction::kIsRemap)
        m_PrototypeName = GetName();
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(ProceduralMaterial)

void ProceduralMaterial::SetPackage(ProceduralArchive* archive)
{
    m_ProceduralPackage.SetInstanceID(archive != nullptr ? archive->GetInstanceID() : 0);
}

// A null texture keeps its slot with ID 0, so positions stay as given; SetupHeldObjects later
// flags the material Broken on such a slot. The resolved pointers do not change until then.
void ProceduralMaterial::SetTextures(const std::vector<ProceduralTexture*>& textures)
{
    m_Textures.clear();
    for (ProceduralTexture* texture : textures)
    {
        PPtr<ProceduralTexture> reference;
        reference.SetInstanceID(texture != nullptr ? texture->GetInstanceID() : 0);
        m_Textures.push_back(reference);
    }
}

void ProceduralMaterial::SetInputs(const std::vector<ProceduralInput>& inputs)
{
    MutexLock lock(GetProceduralInputsLock());
    m_Inputs = inputs;
}

// The alpha sources are fixed before queueing because linking reads their UIDs. Behaviors 1 and 4
// are queued for linking already here, while 2 waits for AwakeAfterLoad.
void ProceduralMaterial::ThreadAwake()
{
    SetupTextures(true);
    FixAlphaSourceUIDs();
    if (m_LoadingBehavior == 1 || m_LoadingBehavior == 4)
        if (ProceduralSystem* system = GetProceduralSystem())
            system->QueueForLinking(this);
}

void ProceduralMaterial::AwakeAfterLoad(int awakeMode)
{
    Material::AwakeAfterLoad(awakeMode);
    ProceduralSystem* system = GetProceduralSystem();
    // Without bit 4 the whole setup happens here. With it, ThreadAwake has already resolved the
    // pointers and only the watches are missing.
    if ((awakeMode & 4) == 0)
    {
        SetupTextures(false);
        FixAlphaSourceUIDs();
        if (system != nullptr && (m_LoadingBehavior == 1 || m_LoadingBehavior == 2 || m_LoadingBehavior == 4))
            system->QueueForGeneration(this);
    }
    else
    {
        // The loading thread could only note the textures' IDs and resolve pointers.
        WatchInputTextures();
        WatchHeldObjects();
    }
    if (system != nullptr && HasProceduralFlag(Animated))
        system->AddAnimatedMaterial(this);
}

// SetupHeldObjects can return early at several points; renewing the watches out here covers each
// of them.
void ProceduralMaterial::SetupTextures(bool threadSafe)
{
    SetupHeldObjects(threadSafe);
    if (!threadSafe)
        WatchHeldObjects();
}

// Turns the stored IDs into pointers and stops at the first problem, with the material flagged
// Broken. An ID that does not resolve to the right type is set to 0, so the stored reference and
// the pointer agree.
void ProceduralMaterial::SetupHeldObjects(bool threadSafe)
{
    if (m_Textures.empty())
    {
        AddProceduralFlags(Broken);
        return;
    }
    auto lookUp = [threadSafe](std::int32_t instanceID) -> Object* {
        if (instanceID == 0)
            return nullptr;
        return threadSafe ? InstanceIDToObjectThreadSafe(instanceID) : InstanceIDToObjectChecked(instanceID);
    };
    m_Archive = dynamic_cast<ProceduralArchive*>(lookUp(m_ProceduralPackage.GetInstanceID()));
    if (m_Archive == nullptr)
        m_ProceduralPackage.SetInstanceID(0);
    // Only behavior 3 gets by without an archive: it is not flagged, and its textures are still
    // resolved below.
    if (m_Archive == nullptr && m_LoadingBehavior != 3)
    {
        AddProceduralFlags(Broken);
        return;
    }
    SetupTextureInputs(threadSafe);
    if (!threadSafe)
        WatchInputTextures();
    m_TexturePointers.resize(m_Textures.size(), nullptr);
    for (std::size_t index = 0; index < m_Textures.size(); ++index)
    {
        ProceduralTexture* texture = dynamic_cast<ProceduralTexture*>(lookUp(m_Textures[index].GetInstanceID()));
        m_TexturePointers[index] = texture;
        // Returns at once, so the slots after a missing texture are not resolved in this pass.
        if (texture == nullptr)
        {
            m_Textures[index].SetInstanceID(0);
            AddProceduralFlags(Broken);
            return;
        }
        // Only a texture without an owner is taken over, so an instance that still shows its
        // prototype's textures does not take them from the prototype.
        if (texture->GetProceduralMaterialID() == 0)
            texture->SetProceduralMaterial(this, GetInstanceID());
    }
}

// The slot is cleared rather than erased, because m_TexturePointers and m_Textures are matched by
// index.
void ProceduralMaterial::ForgetTexture(ProceduralTexture* texture)
{
    for (ProceduralTexture*& pointer : m_TexturePointers)
        if (pointer == texture)
            pointer = nullptr;
}

void ProceduralMaterial::WatchHeldObjects()
{
    std::vector<Object*> held(m_TexturePointers.begin(), m_TexturePointers.end());
    held.insert(held.begin(), m_Archive);
    WatchedObjects::WatchOnly(m_WatchedHeld, held, &OnHeldObjectEvent, this);
}

void ProceduralMaterial::UnwatchHeldObjects()
{
    WatchedObjects::UnwatchAll(m_WatchedHeld, &OnHeldObjectEvent, this);
}

// Runs before the held object's destructor: the material leaves the system first (the worker may
// be linking or generating it), then forgets the object. Its own texture's destructor does the same
// again, which finds nothing left to do.
void ProceduralMaterial::OnHeldObjectEvent(void* userData, Object* sender, int eventKind)
{
    if (eventKind != kObjectEventDestroyed)
        return;
    ProceduralMaterial& material = *static_cast<ProceduralMaterial*>(userData);
    WatchedObjects::Forget(material.m_WatchedHeld, sender);
    if (ProceduralSystem* system = GetProceduralSystem())
        system->RemoveMaterial(&material);
    // Only the archive and the textures are watched with this callback, so whatever is not the
    // archive is a texture. ForgetTexture merely compares its address.
    if (sender == material.m_Archive)
        material.ForgetArchive();
    else
        material.ForgetTexture(static_cast<ProceduralTexture*>(sender));
}

// The linked data may be the archive's saved block: it is let go of while the archive still tells.
void ProceduralMaterial::ForgetArchive()
{
    ReleaseLinkedData();
    m_Archive = nullptr;
    m_ProceduralPackage.SetInstanceID(0);
    if (m_LoadingBehavior != 3)
        AddProceduralFlags(Broken);
}

// Completes alpha sources that are known only by usage type, taking the upper half from the first
// texture of that usage. A source UID of 0x0000002A00000001 and an alpha UID of 0x7 give
// 0x0000002A00000007. UIDs with an upper half are left alone, so a second call does not alter
// them.
void ProceduralMaterial::FixAlphaSourceUIDs()
{
    for (ProceduralTexture* texture : m_TexturePointers)
    {
        if (texture == nullptr || texture->GetAlphaSource() == 0 || (texture->GetAlphaSourceUID() >> 32) != 0)
            continue;
        for (ProceduralTexture* source : m_TexturePointers)
            if (source != nullptr && source->GetUsageType() == texture->GetAlphaSource())
            {
                const std::uint64_t upper = source->GetProceduralTextureUID() & 0xFFFFFFFF00000000ull;
                texture->SetAlphaSourceUID(upper | (texture->GetAlphaSourceUID() & 0xFFFFFFFFull));
                break;
            }
    }
}

// The requested level is kept as asked, so 2 and 3 stay distinct although both work as 3. Levels
// outside 0 to 3 work as 0.
void ProceduralMaterial::SetCacheSize(int level)
{
    m_RequestedCacheLevel = level;
    switch (level)
    {
    case 0: m_WorkingCacheLevel = 1; break;
    case 1: m_WorkingCacheLevel = 2; break;
    case 2:
    case 3: m_WorkingCacheLevel = 3; break;
    default: m_WorkingCacheLevel = 0; break;
    }
}

// Any earlier record must have been released before, since its pointer is overwritten here without
// giving back the reference. The count rises before the pointer is published, and the release
// store makes the filled record visible to a thread that acquires it.
void ProceduralMaterial::AttachLinkedData(ProceduralLinkedData* record)
{
    ++record->referenceCount;
    m_LinkedData.store(record, std::memory_order_release);
}

void ProceduralMaterial::ReleaseLinkedData()
{
    if (ProceduralLinkedData* record = m_LinkedData.load(std::memory_order_acquire))
    {
        // The last holder destroys the record; the others only give back their reference.
        if (record->referenceCount <= 1)
        {
            // Unpublished before anything is freed, so a later load finds null instead of a dead
            // record.
            m_LinkedData.store(nullptr, std::memory_order_release);
            if (record->handle != nullptr)
                GetProcEngineKit().ProcEngineReleaseHandle(record->handle);
            // A clone's data belongs to its archive, which keeps it for the prototype's instances;
            // a clone the archive could not take the data from has a private copy that goes here.
            // Found by the block itself: the outputs may have changed since the link.
            const bool archiveHolds = HasProceduralFlag(ProceduralMaterialFlags::Clone) && m_Archive != nullptr &&
                                      m_Archive->KeepsLinkedData(record->data);
            if (!archiveHolds && record->data != nullptr)
                MORVO_FREE(kMemProcedural, record->data);
            MORVO_FREE(kMemProcedural, record);
        }
        else
        {
            --record->referenceCount;
            m_LinkedData.store(nullptr, std::memory_order_release);
        }
    }
    // Without a handle no value counts as applied, so every input is marked to be sent again to
    // the next one. This happens even when there was no linked data.
    MutexLock lock(GetProceduralInputsLock());
    for (ProceduralInput& input : m_Inputs)
        input.flags |= ProceduralInputFlags::Unapplied;
}

// The fixed output size or seed became an ordinary input: the material leaves its batch's handle
// and is linked again without the fixing.
void ProceduralMaterial::RelinkAlone()
{
    // Cleared before the work starts, so a request arriving during the relink is kept for another
    // round.
    m_RelinkRequested.store(false, std::memory_order_release);
    // The reference has to be given back first, because packing attaches a new record over the old
    // pointer.
    ReleaseLinkedData();
    std::vector<ProceduralSystemMaterial*> batch{this};
    PackProceduralPackages(batch);
}

void ProceduralMaterial::RebuildTextures()
{
    // An instance shows its prototype's textures until its first rebuild, which gives it its own.
    if (HasProceduralFlag(ClonePending))
        DuplicatePendingTextures();
    else if (m_LoadingBehavior != 3)
        if (ProceduralSystem* system = GetProceduralSystem())
            system->QueueForGeneration(this);
}

ProceduralMaterial* ProceduralMaterial::Clone()
{
    ProceduralMaterial* clone = static_cast<ProceduralMaterial*>(
        ProduceObject(ClassID::ProceduralMaterial, 0, kMemBaseObject, kCreateObjectDefault));
    if (clone == nullptr)
        return nullptr;
    // The references are copied, not the textures, so both materials show the same objects for
    // now.
    clone->m_ProceduralPackage = m_ProceduralPackage;
    clone->m_PrototypeName = m_PrototypeName;
    clone->m_Width = m_Width;
    clone->m_Height = m_Height;
    clone->m_Textures = m_Textures;
    clone->m_AnimationUpdateRate = m_AnimationUpdateRate;
    // The setter and the copy each take the inputs lock, so the copied list is consistent even
    // while others change this material's inputs.
    clone->SetInputs(GetInputsCopy());
    // Removed marks this material's own exit from the system; on the instance it would keep a
    // texture's destruction from taking the instance out of the queues.
    clone->m_Flags.store((GetProceduralFlags() & ~(FixedSizeAndSeed | Removed)) | ClonePending | ProceduralMaterialFlags::Clone,
                         std::memory_order_release);
    // Flags and behavior have to be in place before SetupTextures, which decides by the behavior
    // whether a missing archive makes the instance Broken.
    clone->m_LoadingBehavior = m_LoadingBehavior.load();
    clone->SetupTextures(false);
    return clone;
}

// Gives the instance a copy of each texture, resolves them like loaded ones and queues the
// instance for linking, since the new textures need outputs of their own.
void ProceduralMaterial::DuplicatePendingTextures()
{
    RemoveProceduralFlags(ClonePending);
    // The pending flag is already gone here, so with behavior 3 the instance keeps showing the
    // prototype's textures.
    if (m_LoadingBehavior == 3)
        return;
    for (std::size_t index = 0; index < m_Textures.size(); ++index)
    {
        ProceduralTexture* source = index < m_TexturePointers.size() ? m_TexturePointers[index] : nullptr;
        if (source == nullptr)
            source = dynamic_cast<ProceduralTexture*>(InstanceIDToObjectChecked(m_Textures[index].GetInstanceID()));
        ProceduralTexture* copy = source != nullptr ? source->CopyForMaterial(*this, GetInstanceID()) : nullptr;
        m_Textures[index].SetInstanceID(copy != nullptr ? copy->GetInstanceID() : 0);
        // The old pointer still names the prototype's texture; SetupTextures below fills the slot
        // from the new ID.
        if (index < m_TexturePointers.size())
            m_TexturePointers[index] = nullptr;
    }
    {
        MutexLock lock(GetProceduralInputsLock());
        // The inputs were copied from the prototype, and their applied state says nothing about
        // the handle this instance will get.
        for (ProceduralInput& input : m_Inputs)
            input.flags |= ProceduralInputFlags::Unapplied;
    }
    SetupTextures(false);
    // Loading queues behaviors 0 and 5 for neither linking nor generation, so the flag asks for
    // generation to follow this link.
    if (m_LoadingBehavior == 0 || m_LoadingBehavior == 5)
        AddProceduralFlags(GenerateAfterLink);
    if (ProceduralSystem* system = GetProceduralSystem())
        system->QueueForLinking(this);
}

// The work is queued first and then waited for, so the calling thread blocks until the system is
// done with this material. Without a system there is no wait.
bool ProceduralMaterial::RebuildTexturesImmediately()
{
    RebuildTextures();
    if (ProceduralSystem* system = GetProceduralSystem())
        system->WaitForMaterial(this);
    return false;
}

void ProceduralMaterial::ClearCache()
{
    {
        // The lock covers only the flags and is gone before the queueing below, which takes locks
        // of its own.
        MutexLock lock(GetProceduralInputsLock());
        for (ProceduralInput& input : m_Inputs)
            input.flags &= ~ProceduralInputFlags::Cached;
    }
    AddProceduralFlags(BudgetReapply);
    // An instance still holding its prototype's textures would be linked and generated into them.
    if (HasProceduralFlag(ClonePending))
        DuplicatePendingTextures();
    else if (ProceduralSystem* system = GetProceduralSystem())
        system->QueueForGeneration(this);
}

// Visits every loaded procedural material, for instance to bring textures back after their device
// copies were lost or dropped.
void ProceduralMaterial::RefreshAllProceduralTextures(bool unload, bool reload)
{
    dynamic_array<Object*> objects(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID::ProceduralMaterial, &objects, true);
    ProceduralSystem* system = GetProceduralSystem();
    if (objects.empty())
        return;
    // Queued work must finish first, since the worker could otherwise still be generating into the
    // textures changed below.
    if (system != nullptr)
        system->WaitForAll(nullptr);
    for (Object* object : objects)
    {
        ProceduralMaterial* material = dynamic_cast<ProceduralMaterial*>(object);
        if (material == nullptr)
            continue;
        bool reset = false;
        for (ProceduralTexture* texture : material->m_TexturePointers)
        {
            if (texture == nullptr)
                continue;
            const int state = texture->GetUploadState();
            if (state == kProceduralUploadBaked || state == kProceduralUploadGenerated)
            {
                // The texture no longer counts as uploaded, and reset records that this material
                // has content to make again.
                texture->ForgetUploadedDescription();
                reset = true;
            }
        }
        // Behavior 3 is not regenerated, so its textures are unloaded and uploaded as they are. A
        // plain unload takes the same path for every material, because nothing has to be rebuilt.
        // In the other cases a rebuild replaces the upload.
        if (material->m_LoadingBehavior == 3 || (unload && !reload))
        {
            for (ProceduralTexture* texture : material->m_TexturePointers)
            {
                if (texture == nullptr)
                    continue;
                // When both are asked for, the unload comes first, so the upload starts with the
                // device copy gone.
                if (unload)
                    texture->UnloadFromGfxDevice(false);
                if (reload)
                    texture->UploadToGfxDevice();
            }
        }
        else if (reset)
            material->RebuildTextures();
    }
    // The second wait lets the rebuilds queued above finish before the caller goes on.
    if (system != nullptr)
        system->WaitForAll(nullptr);
}
