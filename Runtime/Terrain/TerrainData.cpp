#include "Runtime/Terrain/TerrainData.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/MessageIdentifier.h"
#include "Runtime/Objects/Scene/GameObject.h"

#include <vector>

TerrainData::TerrainData(MemoryLabel label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_SplatDatabase(*this), m_TreeDatabase(*this),
      m_DetailDatabase(*this, m_TreeDatabase), m_Heightmap(*this)
{
}

TerrainData::~TerrainData()
{
    // Users drop what they built from the asset while every member is still whole.
    NotifyUsers(kTerrainChangedWillBeDestroyed);
    m_Users.clear();
}

void TerrainData::AddUser(GameObject* user)
{
    m_Users.insert(InstanceIDOf(user));
}

void TerrainData::RemoveUser(GameObject* user)
{
    m_Users.erase(InstanceIDOf(user));
}

bool TerrainData::HasUser(GameObject* user) const
{
    return m_Users.count(InstanceIDOf(user)) != 0;
}

void TerrainData::NotifyUsers(int flags)
{
    if (m_Users.empty())
        return;
    // A receiver may add or remove users (or destroy game objects): the walk goes over a copy of
    // the IDs and looks each one up again.
    const std::vector<std::int32_t> users(m_Users.begin(), m_Users.end());
    for (const std::int32_t id : users)
    {
        Object* object = InstanceIDToObjectOfClass(id, ClassID::GameObject);
        if (object == nullptr)
            continue;
        MessageData data = MessageData::FromInt(flags);
        static_cast<GameObject*>(object)->SendMessageToComponents(kOnTerrainChanged, data);
    }
}

void TerrainData::AwakeAfterLoad(int awakeMode)
{
    NamedObject::AwakeAfterLoad(awakeMode);
    const bool threaded = (awakeMode & kTerrainAwakeAfterThreadedLoad) != 0;
    m_SplatDatabase.AwakeFromLoad(awakeMode);
    m_DetailDatabase.SetDetailPrototypesDirty();
    if (threaded)
        m_DetailDatabase.RefreshPrototypesIfDirty();
    // The two notices reach users' scripts, which may destroy the asset: nothing of it is read
    // after one unless it is alive (an asset not yet registered cannot be found to be destroyed).
    const std::int32_t id = GetInstanceID();
    const bool registered = IsAlive(id, this);
    m_TreeDatabase.RefreshPrototypes();
    if (registered && !IsAlive(id, this))
        return;
    NotifyUsers(kTerrainChangedFlushEverythingImmediately);
    if (registered && !IsAlive(id, this))
        return;
    m_Heightmap.RefreshPhysics();
    if (threaded)
        m_SplatDatabase.UploadBasemap();
    else
        m_SplatDatabase.RecalculateBasemapIfDirty();
}

void TerrainData::ThreadAwake()
{
    m_SplatDatabase.RecalculateBasemap(false);
    m_DetailDatabase.SetDetailPrototypesDirty();
    m_DetailDatabase.CreateAtlasFromPreloadData();
}

void TerrainData::CheckConsistency()
{
    NamedObject::CheckConsistency();
    m_TreeDatabase.ValidateTrees();
}

Object* ProduceTerrainData(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(TerrainData, label)(label, mode);
}

void ReleaseTerrainPhysicsHeightFields()
{
    dynamic_array<Object*> terrains(kMemTempAlloc);
    Object::FindAllDerivedObjectPointers(ClassID::TerrainData, &terrains, false);
    for (Object* terrain : terrains)
        static_cast<TerrainData*>(terrain)->GetHeightmap().ReleasePhysicsHeightField();
}
