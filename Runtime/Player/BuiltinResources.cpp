/*
 * Resolves a class ID and a file name to one of the engine's own objects. RegisterResources turns
 * the static listing into a sorted table of instance IDs; FindResource searches that table,
 * resolves the ID to an object and, when that gives nothing, asks a supplier installed for the
 * same pair. The table belongs to a manager that has to be created before it can be registered.
 * Suppliers sit in a separate process-wide list, so they can be installed before the manager
 * exists and outlast it. Nothing here takes a lock.
 */
#include "Runtime/Player/BuiltinResources.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Serialization/PersistentManager.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
BuiltinResourceManager* gBuiltinResourceManager = nullptr;

struct BuiltinResourceListing
{
    // Kept as text and turned into a class ID when the table is registered, so the class registry
    // must be filled by then.
    const char* className;
    std::int32_t localIdentifierInFile;
    const char* name;
};

// The engine resource file's named objects. The names are file names of the resource sources and
// are matched exactly (the misspelled slider thumb included); "Arial.ttf" names a material, a
// font and a texture, told apart by class.
const BuiltinResourceListing kBuiltinResources[] = {
    {"Shader", 17, "Internal-ErrorShader.shader"},
    {"Shader", 60, "Shadow-ScreenBlur.shader"},
    {"Shader", 61, "Camera-DepthTexture.shader"},
    {"Shader", 62, "Camera-DepthNormalTexture.shader"},
    {"Shader", 63, "Internal-PrePassLighting.shader"},
    {"Shader", 64, "Internal-PrePassCollectShadows.shader"},
    {"Shader", 65, "Internal-CombineDepthNormals.shader"},
    {"Shader", 66, "Internal-BlitCopy.shader"},
    {"Shader", 67, "Shadow-ScreenBlurRotated.shader"},
    {"Shader", 68, "Internal-Clear.shader"},
    {"Shader", 102, "Internal-Flare.shader"},
    {"Shader", 105, "Internal-Halo.shader"},
    {"Shader", 9000, "Internal-GUITextureClip.shader"},
    {"Shader", 9001, "Internal-GUITextureClipText.shader"},
    {"Shader", 9002, "Internal-GUITexture.shader"},
    {"Shader", 9003, "Internal-GUITextureBlit.shader"},
    {"Shader", 10101, "Font.shader"},
    {"Shader", 10753, "Sprites-Default.shader"},
    {"Texture2D", 10001, "Soft.psd"},
    {"Texture2D", 10103, "Arial.ttf"},
    {"Texture2D", 10401, "EscToExit_back.png"},
    {"Texture2D", 10402, "EscToExit_text.png"},
    {"Texture2D", 10411, "WarningSign.psd"},
    {"Texture2D", 11001, "GameSkin/box.png"},
    {"Texture2D", 11002, "GameSkin/button active.png"},
    {"Texture2D", 11003, "GameSkin/button hover.png"},
    {"Texture2D", 11004, "GameSkin/button on hover.png"},
    {"Texture2D", 11005, "GameSkin/button on.png"},
    {"Texture2D", 11006, "GameSkin/button.png"},
    {"Texture2D", 11007, "GameSkin/horizontal scrollbar thumb.png"},
    {"Texture2D", 11008, "GameSkin/horizontal scrollbar.png"},
    {"Texture2D", 11009, "GameSkin/horizontalslider.png"},
    {"Texture2D", 11010, "GameSkin/slider thumb active.png"},
    {"Texture2D", 11011, "GameSkin/slider thumb.png"},
    {"Texture2D", 11012, "GameSkin/slidert humb hover.png"},
    {"Texture2D", 11013, "GameSkin/toggle active.png"},
    {"Texture2D", 11014, "GameSkin/toggle hover.png"},
    {"Texture2D", 11015, "GameSkin/toggle on hover.png"},
    {"Texture2D", 11016, "GameSkin/toggle on.png"},
    {"Texture2D", 11017, "GameSkin/toggle on active.png"},
    {"Texture2D", 11018, "GameSkin/toggle.png"},
    {"Texture2D", 11019, "GameSkin/vertical scrollbar thumb.png"},
    {"Texture2D", 11020, "GameSkin/vertical scrollbar.png"},
    {"Texture2D", 11021, "GameSkin/verticalslider.png"},
    {"Texture2D", 11022, "GameSkin/window on.png"},
    {"Texture2D", 11023, "GameSkin/window.png"},
    {"Texture2D", 11024, "GameSkin/textfield.png"},
    {"Texture2D", 11025, "GameSkin/textfield on.png"},
    {"Texture2D", 11026, "GameSkin/textfield hover.png"},
    {"Material", 10100, "Arial.ttf"},
    {"Material", 10754, "Sprites-Default.mat"},
    {"Font", 10102, "Arial.ttf"},
    {"Mesh", 10200, "Sphere.fbx"},
    {"Mesh", 10202, "Cube.fbx"},
    {"Mesh", 10203, "Cylinder.fbx"},
    {"Mesh", 10204, "Plane.fbx"},
    {"Mesh", 10205, "Capsule.fbx"},
    {"Mesh", 10206, "New-Cylinder.fbx"},
    {"Mesh", 10207, "New-Sphere.fbx"},
    {"Mesh", 10208, "New-Capsule.fbx"},
    {"Mesh", 10209, "New-Plane.fbx"},
    {"Mesh", 10210, "Quad.fbx"},
    {"Mesh", 10211, "icosphere.fbx"},
    {"Mesh", 10212, "icosahedron.fbx"},
    {"Mesh", 10213, "pyramid.fbx"},
    {"MonoBehaviour", 11000, "GameSkin/GameSkin.guiskin"},
    {"MonoScript", 11998, "DeveloperConsole"},
    {"MonoScript", 11999, "UserAuthorizationDialog"},
    {"MonoScript", 12000, "Terrain"},
    {"MonoScript", 12001, "GUISkin"},
};

// Owns a copy of the name, because the caller's string view may not outlive the installing call.
struct SuppliedResource
{
    int classID;
    std::string name;
    BuiltinResourceSupplier supplier;
};
std::vector<SuppliedResource> gSuppliers;

// The list holds at most one supplier for a pair, so the first match is the only one. A null from
// the supplier is passed on to FindResource, which reports it as a failed load.
Object* SupplyResource(int classID, std::string_view name, std::int32_t instanceID)
{
    for (const SuppliedResource& supplied : gSuppliers)
        if (supplied.classID == classID && supplied.name == name)
            return supplied.supplier(instanceID);
    return nullptr;
}

// The names that may be looked up before the table is registered.
const std::string_view kEarlyResourceNames[] = {"Internal-Halo.shader", "Internal-GUITexture.shader",
                                                "Normal-Diffuse.shader"};

// Byte-wise by name, then by class ID.
int CompareEntry(const BuiltinResourceEntry& entry, std::string_view name, int classID)
{
    // The name is the major key and the class ID breaks ties. The three "Arial.ttf" entries
    // therefore stand side by side, and a lookup needs both parts to pick one.
    const int byName = std::string_view(entry.name).compare(name);
    if (byName != 0)
        return byName;
    // Compares instead of subtracting, which could overflow for IDs far apart.
    return entry.classID < classID ? -1 : (entry.classID > classID ? 1 : 0);
}
} // namespace

void BuiltinResourceManager::RegisterResources()
{
    m_ResourcePath = kBuiltinResourcePath;
    m_AllowAllResources = true;
    // A repeated call rebuilds the table instead of adding every entry a second time.
    m_Entries.clear();
    PersistentObjectManager& persistent = GetPersistentObjectManager();
    for (const BuiltinResourceListing& listing : kBuiltinResources)
    {
        BuiltinResourceEntry entry;
        entry.name = listing.name;
        entry.classID = NameToClassIDFromCString(listing.className);
        entry.localIdentifierInFile = listing.localIdentifierInFile;
        // Asks for an ID and not for the object, so filling the table keeps loading for the first
        // lookup. The path must be set before this loop, since each ID is derived from it.
        entry.instanceID = persistent.InstanceIDFromPathAndLocalID(m_ResourcePath, listing.localIdentifierInFile);
        m_Entries.push_back(entry);
    }
    // Uses the same comparison as the search in FindResource. Changing the order in one place only
    // would make the binary search miss entries that are present.
    std::sort(m_Entries.begin(), m_Entries.end(), [](const BuiltinResourceEntry& a, const BuiltinResourceEntry& b) {
        return CompareEntry(a, b.name, b.classID) < 0;
    });
}

Object* BuiltinResourceManager::FindResource(int classID, std::string_view name) const
{
    // Before registration a name outside the early list ends here. An early name goes on to the
    // search, finds an empty table and gives null as well, so neither case logs an error.
    if (!m_AllowAllResources &&
        std::find(std::begin(kEarlyResourceNames), std::end(kEarlyResourceNames), name) == std::end(kEarlyResourceNames))
        return nullptr;

    // The 0 is only a placeholder for the value that lower_bound demands. The lambda ignores it
    // and compares with the captured name and class ID.
    const BuiltinResourceEntry* found =
        std::lower_bound(m_Entries.begin(), m_Entries.end(), 0, [&](const BuiltinResourceEntry& entry, int) {
            return CompareEntry(entry, name, classID) < 0;
        });
    // The search stops at the first entry that is not smaller, which can be the end or a
    // neighbour. Asking for a Mesh named "Arial.ttf" lands on or next to the entries of that name,
    // and this check turns it down.
    if (found == m_Entries.end() || CompareEntry(*found, name, classID) != 0)
        return nullptr;

    Object* object = InstanceIDToObject(found->instanceID);
    // The supplier gets the instance ID from the table, so an object it registers under that ID is
    // what InstanceIDToObject can find in the next lookup.
    if (object == nullptr)
        object = SupplyResource(found->classID, found->name, found->instanceID);
    // Checks supplied objects as well as loaded ones. A null object and one of a different class
    // both fall through to the error below.
    if (object != nullptr && object->IsDerivedFromClass(classID))
        return object;
    EngineString message("The resource ");
    message += name;
    message += " could not be loaded from the resource file!";
    ErrorString(message);
    return nullptr;
}

const RuntimeCallbackEntry kBuiltinResourceManagerRuntimeCallbacks = {0, &CreateBuiltinResourceManager,
                                                                     &DestroyBuiltinResourceManager};

void CreateBuiltinResourceManager()
{
    // A second call keeps the existing manager together with the entries it has registered.
    if (gBuiltinResourceManager == nullptr)
        gBuiltinResourceManager = MORVO_NEW(BuiltinResourceManager, kMemResource)();
}

void DestroyBuiltinResourceManager()
{
    if (gBuiltinResourceManager == nullptr)
        return;
    MORVO_DELETE(gBuiltinResourceManager, kMemResource);
    // With the pointer cleared, another destroy returns early and a later create makes a new,
    // empty manager that has to be registered again.
    gBuiltinResourceManager = nullptr;
}

BuiltinResourceManager* GetBuiltinResourceManager()
{
    return gBuiltinResourceManager;
}

void RegisterBuiltinResources()
{
    // Without a manager the call does nothing and is not remembered, so creation has to come
    // first.
    if (gBuiltinResourceManager != nullptr)
        gBuiltinResourceManager->RegisterResources();
}

void SetBuiltinResourceSupplier(int classID, std::string_view name, BuiltinResourceSupplier supplier)
{
    auto same = [&](const SuppliedResource& supplied) { return supplied.classID == classID && supplied.name == name; };
    // Removing the old supplier before adding the new one keeps a pair unique. Installing A and
    // then B for one pair leaves B alone, and installing null afterwards leaves none.
    gSuppliers.erase(std::remove_if(gSuppliers.begin(), gSuppliers.end(), same), gSuppliers.end());
    if (supplier != nullptr)
        gSuppliers.push_back({classID, std::string(name), supplier});
}
