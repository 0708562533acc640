/*
 * Keeps a terrain's placed trees consistent with its prototype list and builds one render record
 * per prototype from the prefab's mesh, bounds and materials. Each record owns two sets of
 * material copies, one for the mesh and one for the imposter, which are destroyed before a rebuild
 * and with the database. Changes to the list or to the trees pass through ValidateTrees, which
 * drops unusable instances, before the owner's users are notified. Records and prototypes share
 * their index, and a tree's index refers to both.
 */
#include "Runtime/Terrain/TreeDatabase.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/Renderers/MeshFilter.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Terrain/TerrainData.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string>

namespace
{
// Hidden and never saved.
constexpr int kTreeMaterialHideFlags = 13;

// Stored references may name any object: only one of the expected class counts.
Morvo::GameObject* ResolveGameObject(const PPtr<Morvo::GameObject>& reference)
{
    return static_cast<Morvo::GameObject*>(InstanceIDToObjectOfClass(reference.GetInstanceID(), ClassID::GameObject));
}

Material* ResolveMaterial(const PPtr<Material>& reference)
{
    return static_cast<Material*>(InstanceIDToObjectOfClass(reference.GetInstanceID(), ClassID::Material));
}

// Deletes the object itself, so it must only be given copies made here, not a prefab's own
// material. Resetting the reference lets a slot be released twice without harm.
void DestroyMaterialCopy(PPtr<Material>& material)
{
    if (Material* object = ResolveMaterial(material))
        DeleteObject(object);
    material = PPtr<Material>();
}

// Into 0..1; not-a-number (which no comparison moves) becomes 0.
float ClampUnit(float value)
{
    // The negated test is what catches not-a-number: "value < 0" would be false for it and let it
    // through.
    if (!(value >= 0.0f))
        return 0.0f;
    return value > 1.0f ? 1.0f : value;
}

void WarnAboutTree(const Morvo::GameObject& prefab, const char* what)
{
    const std::string message = std::string("The tree ") + prefab.GetName() + what;
    ReportLogEntry(message.c_str(), 0, __FILE__, __LINE__, kLogModeScriptWarning, prefab.GetInstanceID());
}

// A NaN or infinite scale would reach the tree's bounds, its drawn matrices and its collider.
bool HasFiniteScale(const TreeInstance& tree)
{
    return std::isfinite(tree.widthScale) && std::isfinite(tree.heightScale);
}
} // namespace

// The copies are deleted before the arrays are cleared, because emptying the arrays alone would
// forget the references and leave the material objects alive.
void TreeDatabase::Prototype::Release()
{
    for (PPtr<Material>& material : materials)
        DestroyMaterialCopy(material);
    for (PPtr<Material>& material : imposterMaterials)
        DestroyMaterialCopy(material);
    materials.clear();
    imposterMaterials.clear();
    inverseAlphaCutoff.clear();
    originalColors.clear();
}

// Fills the record from the prefab. On an early return the material arrays stay as they were,
// which is empty for a record fresh from RefreshPrototypes; the record still keeps its slot, so
// the indices of later prototypes do not shift.
void TreeDatabase::Prototype::Set(const TreePrototype& prototype, TerrainData& terrainData)
{
    prefab = prototype.prefab;
    Morvo::GameObject* gameObject = ResolveGameObject(prefab);
    if (gameObject == nullptr)
    {
        const EngineString message = FormatString(
            "A tree couldn't be loaded because the prefab is missing.\nPlease select any instance of the %s asset in a "
            "scene and make it reference only tree prefabs that exist.",
            terrainData.GetName());
        ErrorStringObject(message, terrainData.GetInstanceID());
        return;
    }
    auto* meshFilter = static_cast<MeshFilter*>(gameObject->FindComponentDerivedFrom(ClassID::MeshFilter));
    auto* renderer = static_cast<Renderer*>(gameObject->FindComponentDerivedFrom(ClassID::Renderer));
    Mesh* meshObject = meshFilter != nullptr ? meshFilter->GetSharedMeshPointer() : nullptr;
    if (meshObject == nullptr || renderer == nullptr)
    {
        WarnAboutTree(*gameObject, " couldn't be instanced because the prefab contains no valid mesh renderer");
        return;
    }
    mesh = PPtr<Mesh>(meshObject);
    // The whole material list is checked before the first copy is made, so a prefab with a missing
    // material leaves no half-filled set behind.
    const int count = renderer->GetMaterialCount();
    for (int i = 0; i < count; ++i)
        if (ResolveMaterial(renderer->GetMaterial(i)) == nullptr)
        {
            WarnAboutTree(*gameObject, " couldn't be instanced because one of the materials is missing");
            return;
        }

    // Entry i of all four arrays describes the renderer's material slot i. They are sized up front
    // because SetMaterial ignores an index beyond them, and a slot skipped below keeps the
    // defaults of 1 and white.
    materials.resize(std::size_t(count));
    imposterMaterials.resize(std::size_t(count));
    inverseAlphaCutoff.resize(std::size_t(count), 1.0f);
    originalColors.resize(std::size_t(count), ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f));
    for (int i = 0; i < count; ++i)
    {
        // Copying a material runs no script, but look it up again rather than trust the first walk.
        Material* material = ResolveMaterial(renderer->GetMaterial(i));
        if (material == nullptr)
            continue;
        if (!SetMaterial(i, *material))
            WarnAboutTree(*gameObject, " must use the Nature/Soft Occlusion shader. Otherwise billboarding/lighting "
                                       "will not work correctly.");
    }

    bounds = meshObject->GetBounds();
    const Vector3f min = bounds.GetMin();
    const Vector3f max = bounds.GetMax();
    // The extent is half the size, so a mesh from y = -2 to y = 10 has a height of 12, while its
    // visible height, measured from the mesh origin, is 10.
    treeHeight = 2.0f * bounds.m_Extent.y;
    treeVisibleHeight = max.y;
    // Based on the farthest reach from the vertical axis through the origin, not on the box's own
    // width: x from -2 to 3 and z within -1 to 1 give 1.9 * 3 = 5.7. With a height of 12 the
    // aspect ratio is then 0.475.
    treeWidth = 1.9f * std::max(std::max(std::fabs(min.x), std::fabs(max.x)), std::max(std::fabs(min.z), std::fabs(max.z)));
    treeAspectRatio = treeWidth / treeHeight;
    // A mesh without width or height (0 / 0) would carry not-a-number into the imposter layout.
    if (std::isnan(treeAspectRatio))
        treeAspectRatio = 1.0f;
    bendFactor = prototype.bendFactor;
}

// Replaces both copies for one slot and returns false only when no billboard shader can be found
// for the imposter. An index out of range changes nothing and returns true. The source must not be
// one of the slot's own copies, since those are destroyed before the new ones are made from it.
bool TreeDatabase::Prototype::SetMaterial(int index, Material& material)
{
    if (index < 0 || index >= int(materials.size()))
        return true;
    const std::size_t i = std::size_t(index);
    const FastPropertyName color("_Color");
    const FastPropertyName cutoff("_Cutoff");
    originalColors[i] = material.HasProperty(color) ? material.GetColor(color) : ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f);
    // A cutoff of 0.25 gives 2 and a cutoff of 0.5 gives 1, the same value a material without the
    // property gets.
    inverseAlphaCutoff[i] = material.HasProperty(cutoff) ? 0.5f / material.GetFloat(cutoff) : 1.0f;
    DestroyMaterialCopy(materials[i]);
    materials[i] = PPtr<Material>(Material::CreateMaterialCopy(material, kTreeMaterialHideFlags));
    DestroyMaterialCopy(imposterMaterials[i]);
    Material* imposter = Material::CreateMaterialCopy(material, kTreeMaterialHideFlags);
    imposterMaterials[i] = PPtr<Material>(imposter);
    Shader* shader = imposter != nullptr ? imposter->GetShader() : nullptr;
    Shader* billboardShader = shader != nullptr ? shader->GetDependency("BillboardShader") : nullptr;
    // The imposter copy stays in its slot with the source's shader in this case; the caller only
    // warns.
    if (billboardShader == nullptr)
        return false;
    imposter->SetShader(billboardShader);
    return true;
}

TreeDatabase::~TreeDatabase()
{
    ReleaseRenderPrototypes();
}

void TreeDatabase::ReleaseRenderPrototypes()
{
    for (Prototype& record : m_RenderPrototypes)
        record.Release();
    m_RenderPrototypes.clear();
}

// The new list is stored before validation so that trees are checked against the new count: going
// from three prototypes to two removes the trees with index 2. Indices are not remapped, so
// reordering the list changes which prototype a tree shows.
void TreeDatabase::SetTreePrototypes(const dynamic_array<TreePrototype>& prototypes)
{
    m_TreePrototypes.assign(prototypes.begin(), prototypes.end());
    ValidateTrees();
    RefreshPrototypes();
}

// Works on the instance array as it stands, so the array must be filled before this call.
void TreeDatabase::SetTreeInstances()
{
    ValidateTrees();
    m_Owner.NotifyUsers(kTerrainChangedTreeInstances);
}

void TreeDatabase::RefreshPrototypes()
{
    ReleaseRenderPrototypes();
    m_RenderPrototypes.resize(m_TreePrototypes.size());
    // Loading a prefab may run awake steps: the prototypes are read by index, each time afresh.
    for (std::size_t i = 0; i < m_RenderPrototypes.size() && i < m_TreePrototypes.size(); ++i)
    {
        // Taken by value, so Set does not read through a reference into an array that an awake
        // step might resize.
        const TreePrototype prototype = m_TreePrototypes[i];
        m_RenderPrototypes[i].Set(prototype, m_Owner);
    }
    // Sent after the loop, so users that respond find the rebuilt records.
    m_Owner.NotifyUsers(kTerrainChangedFlushEverythingImmediately);
}

// Compacts the array in place and keeps the order. With two prototypes, trees of index 0, 5, 1
// become 0, 1 and one error names 5. With no prototypes every tree is removed.
void TreeDatabase::ValidateTrees()
{
    const int prototypeCount = int(m_TreePrototypes.size());
    // A set, so that a bad index shared by many trees is reported once.
    std::set<int> invalid;
    int unscaled = 0;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < m_Instances.size(); ++i)
    {
        TreeInstance instance = m_Instances[i];
        instance.position.x = ClampUnit(instance.position.x);
        instance.position.y = ClampUnit(instance.position.y);
        instance.position.z = ClampUnit(instance.position.z);
        if (instance.index < 0 || instance.index >= prototypeCount)
        {
            invalid.insert(instance.index);
            continue;
        }
        if (!HasFiniteScale(instance))
        {
            ++unscaled;
            continue;
        }
        // The write position never passes the read position, so no unread tree is overwritten. The
        // copy is written back even when nothing was dropped, because its position may have been
        // clamped.
        m_Instances[kept++] = instance;
    }
    m_Instances.resize(kept);
    for (const int index : invalid)
        ErrorStringObject(FormatString("Tree removed: invalid prototype index %d", index), m_Owner.GetInstanceID());
    if (unscaled > 0)
        ErrorStringObject(FormatString("Trees removed: %d with a scale that is not finite", unscaled),
                          m_Owner.GetInstanceID());
}

// Takes x and z as fractions of the terrain and returns the height as a fraction of its vertical
// size: 30 on a terrain 600 high gives 0.05. Without height samples it returns 0.
float TreeDatabase::GroundHeight(float x, float z) const
{
    const Heightmap& heightmap = m_Owner.GetHeightmap();
    if (heightmap.GetRawHeights().empty())
        return 0.0f;
    // A flat terrain has every tree at the bottom; the division would make NaN.
    const float sizeY = heightmap.GetSize().y;
    return sizeY != 0.0f ? heightmap.GetInterpolatedHeight(x, z) / sizeY : 0.0f;
}

// Index and scale are checked before the append; otherwise ValidateTrees would drop the new tree
// again while the caller was told true. The caller's y is ignored and replaced by the ground
// height.
bool TreeDatabase::AddTree(const TreeInstance& instance)
{
    if (instance.index < 0 || instance.index >= int(m_TreePrototypes.size()))
    {
        ErrorStringObject(FormatString("Cannot add tree instance: invalid prototype index %d", instance.index),
                          m_Owner.GetInstanceID());
        return false;
    }
    if (!HasFiniteScale(instance))
    {
        ErrorStringObject("Cannot add tree instance: its scale is not finite", m_Owner.GetInstanceID());
        return false;
    }
    TreeInstance added = instance;
    // Clamped before sampling (the height field's border answers outside anyway), so that no
    // not-a-number reaches the sample lookup.
    added.position.x = ClampUnit(added.position.x);
    added.position.z = ClampUnit(added.position.z);
    added.position.y = GroundHeight(added.position.x, added.position.z);
    added.viewDistanceSq = 0.0f;
    m_Instances.push_back(added);
    ValidateTrees();
    m_Owner.NotifyUsers(kTerrainChangedTreeInstances);
    return true;
}

// The centre's y is compared with the tree's z, and the radius is in the same 0..1 units as the
// positions. Around (0.5, 0.5) with radius 0.1, a tree at (0.53, 0.54) goes, since 0.0025 <= 0.01,
// and one at (0.6, 0.6) stays. A prototype index of -1 matches all prototypes.
int TreeDatabase::RemoveTrees(const Vector2f& position, float radius, int prototypeIndex)
{
    const float radiusSq = radius * radius;
    std::size_t kept = 0;
    dynamic_array<TreeInstance> remaining(m_Instances.label());
    remaining.reserve(m_Instances.size());
    for (const TreeInstance& instance : m_Instances)
    {
        const float dx = instance.position.x - position.x;
        const float dz = instance.position.z - position.y;
        // Written as "not inside" so that a circle of not-a-number (a script's bad centre or
        // radius) holds no tree rather than every one.
        if ((prototypeIndex != -1 && instance.index != prototypeIndex) || !(dx * dx + dz * dz <= radiusSq))
        {
            remaining.push_back(instance);
            ++kept;
        }
    }
    // Counted before validation, so trees ValidateTrees drops afterwards are not part of the
    // result. When nothing was hit, the array is left alone and nobody is notified.
    const int removed = int(m_Instances.size() - kept);
    if (removed == 0)
        return 0;
    m_Instances.swap(remaining);
    ValidateTrees();
    m_Owner.NotifyUsers(kTerrainChangedTreeInstances);
    return removed;
}

// Puts the trees back on the ground from the current height field. Clamping here only protects the
// sampling; ValidateTrees then stores the clamped x and z.
void TreeDatabase::RecalculateTreePositions()
{
    for (TreeInstance& instance : m_Instances)
        instance.position.y = GroundHeight(ClampUnit(instance.position.x), ClampUnit(instance.position.z));
    ValidateTrees();
    m_Owner.NotifyUsers(kTerrainChangedTreeInstances);
}
