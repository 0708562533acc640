/*
 * Keeps a level's lightmap list with a flat cache of device texture IDs, three per lightmap, and
 * merges the list of a newly loaded level into the current one. Waking the manager or changing the
 * list rebuilds the cache; the textures found are watched, so that a destroyed one has its cached
 * ID set to 0. In a merge the loaded renderers and terrains have their indices moved first, then
 * the loaded lightmaps are appended and the loaded manager is destroyed. Scripts can run between
 * these steps, so objects are kept by instance ID and looked up again.
 */
#include "Runtime/Textures/Classes/LightmapSettings.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/MessageIdentifier.h"
#include "Runtime/Objects/Scene/Component.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"
#include "Runtime/Player/BuiltinResources.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <algorithm>
#include <vector>

namespace
{
// An instance ID may lead to nothing or to an object of another class, so the class is checked
// before the cast; both cases give null.
Texture2D* AsTexture2D(Object* object)
{
    return object != nullptr && object->IsDerivedFromClass(ClassID::Texture2D) ? static_cast<Texture2D*>(object)
                                                                                : nullptr;
}

// The three references of every lightmap, in cache order.
std::vector<std::int32_t> ReferencedTextureIDs(const dynamic_array<LightmapData>& lightmaps)
{
    // Returns a copy of the IDs, so a caller can go on looping when a script replaces the lightmap
    // list meanwhile. Lightmap i fills slots 3i to 3i + 2.
    std::vector<std::int32_t> ids;
    ids.reserve(lightmaps.size() * 3);
    for (const LightmapData& data : lightmaps)
        for (const PPtr<Texture2D>& reference : {data.m_Lightmap, data.m_IndirectLightmap, data.m_ThirdLightmap})
            ids.push_back(reference.GetInstanceID());
    return ids;
}
} // namespace

const char* LightmapsModeDisplayName(int mode)
{
    static const char* const kNames[] = {"Single Lightmaps", "Dual Lightmaps", "Directional Lightmaps", "RNM"};
    // The mode is read from stored data and may lie outside 0 to 3. The empty string keeps the
    // result usable for a %s in a message.
    return mode >= 0 && mode < 4 ? kNames[mode] : "";
}

template <typename TransferFunction>
void LightmapData::Transfer(TransferFunction& transfer)
{
    // Two of the three references are stored. m_ThirdLightmap is not read from a file, although it
    // has its slot in the cache.
    transfer.Transfer(m_Lightmap, "m_Lightmap");
    transfer.Transfer(m_IndirectLightmap, "m_IndirectLightmap");
}

LightmapSettings::LightmapSettings(MemoryLabel label, ObjectCreationMode mode)
    : LevelGameManager(label, mode), m_Lightmaps(kMemDynamicArray), m_CachedIDs(kMemDynamicArray),
      m_WatchedTextures(kMemDynamicArray)
{
}

LightmapSettings::~LightmapSettings()
{
    // The textures hold callbacks with this object's address; one that outlived the manager would
    // otherwise call into freed memory.
    StopWatchingTextures();
}

LightmapSettings* GetLightmapSettings()
{
    // Null when the slot is empty or holds an object of another class, so callers must check the
    // result.
    Object* manager = GetManagerFromContext(kLightmapSettingsSlot);
    return manager != nullptr && manager->IsDerivedFromClass(ClassID::LightmapSettings)
               ? static_cast<LightmapSettings*>(manager)
               : nullptr;
}

void LightmapSettings::AwakeAfterLoad(int awakeMode)
{
    LevelGameManager::AwakeAfterLoad(awakeMode);
    // The cached IDs are not serialized and have to be made anew after a load.
    RebuildCache();
}

void LightmapSettings::RebuildCache()
{
    // Dereferencing loads a texture from its file when it is not loaded yet, and a damaged one
    // reports as it loads: the script's log handler then runs, and may set other lightmaps (and
    // rebuild the cache inside this rebuild). Everything is loaded first; the cache is then built
    // from the list as it stands, looking up only what is loaded.
    for (std::int32_t instanceID : ReferencedTextureIDs(m_Lightmaps))
        InstanceIDToObject(instanceID);

    // Uses the old watch list, so it must run before new textures are added to it.
    StopWatchingTextures();
    const std::vector<std::int32_t> references = ReferencedTextureIDs(m_Lightmaps);
    m_CachedIDs.clear();
    m_CachedIDs.resize(references.size(), TextureID(0));
    for (std::size_t i = 0; i < references.size(); ++i)
    {
        // Unlike the loop above, this lookup does not load. A reference that is missing or not a
        // Texture2D keeps its slot at 0, so the later slots stay in place.
        Texture2D* texture = AsTexture2D(FindObjectByInstanceID(references[i]));
        if (texture == nullptr)
            continue;
        m_CachedIDs[i] = texture->GetTextureID();
        // Without a word from the texture the cache would keep a dead device ID: shaders would be
        // told there is a lightmap and sample whatever that ID names next.
        if (!texture->HasEvent(&LightmapSettings::OnTextureEvent, this))
        {
            // One texture may fill several slots but is registered once, which lets a single
            // RemoveEvent undo it.
            texture->AddEvent(&LightmapSettings::OnTextureEvent, this);
            m_WatchedTextures.push_back(texture->GetInstanceID());
        }
    }
    // Counts lightmaps, not IDs: two lightmaps give 2 here and six cached IDs.
    m_CachedCount = static_cast<int>(m_Lightmaps.size());
}

void LightmapSettings::StopWatchingTextures()
{
    // Textures that are gone are skipped, and the lookup does not load one just to remove a
    // callback.
    for (std::int32_t instanceID : m_WatchedTextures)
        if (Object* texture = FindObjectByInstanceID(instanceID))
            texture->RemoveEvent(&LightmapSettings::OnTextureEvent, this);
    m_WatchedTextures.clear();
}

void LightmapSettings::OnTextureEvent(void* userData, Object* sender, int eventKind)
{
    if (eventKind != kObjectEventDestroyed)
        return;
    auto* self = static_cast<LightmapSettings*>(userData);
    const TextureID id = static_cast<Texture2D*>(sender)->GetTextureID();
    // Goes through the whole cache without stopping at a match, since the same texture may be used
    // by several lightmaps.
    for (TextureID& cached : self->m_CachedIDs)
        if (cached == id)
            cached = 0;
    dynamic_array<std::int32_t>& watched = self->m_WatchedTextures;
    // Keeps the list to textures that still carry the callback, so a later clean-up does not look
    // for this one.
    watched.erase(std::remove(watched.begin(), watched.end(), sender->GetInstanceID()), watched.end());
}

const TextureID* LightmapSettings::GetCachedTextureIDs(int lightmapIndex) const
{
    // Checked against the cached count and not the list, because the pointer leads into the cache.
    // Index 2 gives the address of slot 6, with three IDs readable from there; the pointer holds
    // until the next rebuild.
    if (lightmapIndex < 0 || lightmapIndex >= m_CachedCount)
        return nullptr;
    return &m_CachedIDs[static_cast<std::size_t>(lightmapIndex) * 3];
}

void LightmapSettings::SetLightmaps(const dynamic_array<LightmapData>& lightmaps)
{
    m_Lightmaps = lightmaps;
    RebuildCache();
}

void LightmapSettings::AppendLightmaps(const dynamic_array<LightmapData>& lightmaps)
{
    const std::size_t existing = m_Lightmaps.size();
    std::size_t appended = lightmaps.size();
    if (existing + appended > static_cast<std::size_t>(kMaxLightmaps))
    {
        // The comparison keeps the unsigned subtraction from wrapping when the list is already
        // past the limit. With two places free and five lightmaps given, the first two are
        // appended; with none free the error is reported and nothing changes.
        const std::size_t room = existing < static_cast<std::size_t>(kMaxLightmaps) ? kMaxLightmaps - existing : 0;
        ErrorString(FormatString("Can't append %i lightmaps, since that would exceed the %i lightmaps limit. "
                                 "Appending only %i lightmaps. Objects that use lightmaps past that limit won't get "
                                 "proper lightmaps.",
                                 static_cast<int>(appended), kMaxLightmaps, static_cast<int>(room)));
        appended = room;
    }
    // Leaves the cache as it is, which spares a rebuild that could load textures and run scripts.
    if (appended == 0)
        return;
    for (std::size_t i = 0; i < appended; ++i)
        m_Lightmaps.push_back(lightmaps[i]);
    RebuildCache();
}

namespace
{
// The terrain is a script component of the engine's own "Terrain" script: it keeps its lightmap
// index itself and moves it when told.
void ShiftLoadedTerrainLightmapIndices(AwakeQueue& awakeQueue, int offset)
{
    std::vector<std::int32_t> behaviours;
    // The IDs are gathered before a message is sent, so no handler runs while the queue is being
    // walked.
    for (const AwakeQueue::Item& item : awakeQueue.Bucket(AwakeQueueBucketForClass(ClassID::MonoBehaviour)))
        if (item.classID == ClassID::MonoBehaviour)
            behaviours.push_back(item.instanceID);
    const Morvo::ScriptComponentHooks* hooks = Morvo::GetScriptComponentHooks();
    const BuiltinResourceManager* builtins = GetBuiltinResourceManager();
    // Without script hooks or builtin resources a terrain cannot be told from other scripts, so
    // none is messaged.
    if (behaviours.empty() || hooks == nullptr || hooks->scriptClass == nullptr || hooks->instanceClass == nullptr ||
        builtins == nullptr)
        return;
    Object* terrainScript = builtins->FindResource(ClassID::MonoScript, "Terrain");
    void* terrainClass = terrainScript != nullptr ? hooks->scriptClass(terrainScript) : nullptr;
    if (terrainClass == nullptr)
        return;
    for (std::int32_t instanceID : behaviours)
    {
        // A terrain's handler, or an earlier one's, may have destroyed it: looked up each time.
        Object* object = FindObjectByInstanceID(instanceID);
        if (object == nullptr || !object->IsDerivedFromClass(ClassID::MonoBehaviour))
            continue;
        // An exact match of classes: a script class derived from the terrain's does not get the
        // message.
        if (hooks->instanceClass(static_cast<Component*>(object)) != terrainClass)
            continue;
        MessageData data = MessageData::FromInt(offset);
        SendMessageToObject(object, kShiftLightmapIndex, data);
    }
}
} // namespace

void ShiftLoadedLightmapIndices(AwakeQueue& awakeQueue, int offset)
{
    if (offset == 0)
        return;
    // Renderer classes may sit in different buckets, so the whole queue is searched by class.
    for (int bucket = 0; bucket < AwakeQueue::kBucketCount; ++bucket)
    {
        for (const AwakeQueue::Item& item : awakeQueue.Bucket(bucket))
        {
            if (!IsDerivedFrom(item.classID, ClassID::Renderer))
                continue;
            // The level's scripts have run their Awake: what they destroyed is looked up, not touched.
            auto* renderer = static_cast<Renderer*>(FindObjectByInstanceID(item.instanceID));
            // Checked again on the live object, since the queue item only tells which class was
            // loaded under that ID.
            if (renderer == nullptr || !renderer->IsDerivedFromClass(ClassID::Renderer))
                continue;
            const int index = renderer->GetLightmapIndex();
            // Indices 254 and 255 are left as they are; others move by the offset, so index 1
            // becomes 4 when three lightmaps came before.
            if (index != 254 && index != 255)
                renderer->SetLightmapIndex(index + offset);
        }
    }
    ShiftLoadedTerrainLightmapIndices(awakeQueue, offset);
}

void MergeLoadedLightmapSettings(AwakeQueue& awakeQueue)
{
    // Gathered first, because the loop below loads textures, runs scripts and destroys managers,
    // none of which should happen while the queue is walked.
    std::vector<std::int32_t> loaded;
    for (int bucket = 0; bucket < AwakeQueue::kBucketCount; ++bucket)
        for (const AwakeQueue::Item& item : awakeQueue.Bucket(bucket))
            if (IsDerivedFrom(item.classID, ClassID::LightmapSettings))
                loaded.push_back(item.instanceID);
    for (std::int32_t instanceID : loaded)
    {
        auto* settings = static_cast<LightmapSettings*>(FindObjectByInstanceID(instanceID));
        if (settings == nullptr || !settings->IsDerivedFromClass(ClassID::LightmapSettings))
            continue;
        // Fetched again for each loaded manager, as scripts may have run since the last one.
        LightmapSettings* current = GetLightmapSettings();
        // The loaded manager can itself be the current one; it must then be neither appended to
        // itself nor destroyed.
        if (settings == current)
            continue;
        // With no lightmaps to bring over, the indices stay as they are and the loaded manager is
        // just removed.
        if (current != nullptr && !settings->GetLightmaps().empty())
        {
            if (settings->GetLightmapsMode() != current->GetLightmapsMode())
                WarningString(FormatString("The loaded level has a different lightmaps mode than the current one. "
                                           "Current: %s. Loaded: %s. Will use: %s.",
                                           LightmapsModeDisplayName(current->GetLightmapsMode()),
                                           LightmapsModeDisplayName(settings->GetLightmapsMode()),
                                           LightmapsModeDisplayName(current->GetLightmapsMode())));
            // The offset is the count before appending, so this must come before AppendLightmaps.
            // With three current and two loaded lightmaps, indices 0 and 1 become 3 and 4, where
            // the loaded ones then land.
            ShiftLoadedLightmapIndices(awakeQueue, static_cast<int>(current->GetLightmaps().size()));
            current->AppendLightmaps(settings->GetLightmaps());
        }
        // Comes last, because the append reads the list owned by this object.
        DestroyObjectImmediate(settings);
    }
}

bool LightmapSettings::GetUseDualLightmapsInForward() const
{
    // The stored flag counts only in dual mode; in another mode it keeps its value but reads as
    // false.
    return m_LightmapsMode == kDualLightmaps && m_UseDualLightmapsInForward;
}

Object* LightmapSettings::GetLightProbes() const
{
    // Looked up by ID on each call with no pointer kept, so a destroyed object leaves none
    // dangling.
    return InstanceIDToObjectOfClass(m_LightProbes.GetInstanceID(), ClassID::LightProbes);
}

template <typename TransferFunction>
void LightmapSettings::Transfer(TransferFunction& transfer)
{
    // Base data comes first and the order of the calls is the order of the stored fields, so
    // moving one changes the layout. The closing Align pads the stream after the last field.
    LevelGameManager::Transfer(transfer);
    transfer.Transfer(m_LightProbes, "m_LightProbes");
    transfer.Transfer(m_Lightmaps, "m_Lightmaps");
    transfer.Transfer(m_LightmapsMode, "m_LightmapsMode");
    transfer.Transfer(m_BakedColorSpace, "m_BakedColorSpace");
    transfer.Transfer(m_UseDualLightmapsInForward, "m_UseDualLightmapsInForward");
    transfer.Align();
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(LightmapSettings)

Object* ProduceLightmapSettings(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(LightmapSettings, label)(label, mode);
}

template <typename TransferFunction>
void LightProbeGroup::Transfer(TransferFunction& transfer)
{
    // Adds no fields of its own: what is stored is just the base component's data.
    Behaviour::Transfer(transfer);
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(LightProbeGroup)

Object* ProduceLightProbeGroup(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(LightProbeGroup, label)(label, mode);
}
