#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Objects/TerrainCollision.h"
#include "Runtime/Physics/Collider.h"
#include "Runtime/Serialization/SerializeTraits.h"

class TerrainData;

// The stored reference type of the terrain asset; the asset class lives with the terrain, which
// this library does not depend on.
template <>
inline const char* PPtrTypeString<TerrainData>()
{
    return "PPtr<TerrainData>";
}

// The kit material value of a height field's hole triangles. The kit never hands out a material
// index whose low 7 bits are this value, so no sample of a real material reads as a hole.
constexpr std::uint32_t kTerrainHoleMaterial = kPhysicsHeightFieldHoleMaterial;

// Makes a terrain solid (class 154): a height-field shape over the terrain asset's heightmap,
// reached through the terrain module, and, when asked, one static capsule actor per tree whose
// prototype's prefab has a CapsuleCollider. The terrain is always axis-aligned and unscaled: only
// the Transform's position places it.
class TerrainCollider : public Collider, public HeightmapCollider
{
public:
    TerrainCollider(MemoryLabel label, ObjectCreationMode mode);
    ~TerrainCollider() override;

    void Reset() override {}
    void ResetFromContext() override {}
    int GetClassIDVirtual() const override { return ClassID::TerrainCollider; }
    static constexpr int kClassID = ClassID::TerrainCollider;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    // The "OnTerrainChanged" handler.
    static void InitializeClass();

    bool SupportsMaterial() const override { return false; }
    void Create(Rigidbody* ignore) override;
    // The terrain ignores the Transform's scale.
    void ScaleChanged() override {}
    void Cleanup() override;
    void TransformChanged(int mask) override;
    void FetchPoseFromTransform() override;
    void GetWorldPose(Vector3f& position, Quaternionf& rotation) override;
    void RecreateHeightFieldShape() override;
    // As for "OnTerrainChanged" 256: the shape, the trees and the list link go.
    void ReleaseHeightFieldShape() override;

    PPtr<TerrainData> GetTerrainData() const { return m_TerrainData; }
    // Another asset is stored and built at once, whatever the active and enabled state.
    void SetTerrainData(PPtr<TerrainData> terrainData);
    bool GetCreateTreeColliders() const { return m_CreateTreeColliders; }
    void SetCreateTreeColliders(bool create) { m_CreateTreeColliders = create; }

    // 1 / the terrain size on each axis, stored at every creation.
    const Vector3f& GetInverseTerrainSize() const { return m_InverseTerrainSize; }
    const dynamic_array<PhysicsShape*>& GetTreeShapes() const { return m_TreeShapes; }

private:
    void CreateTreeColliders(TerrainData* terrainData);
    void ReleaseTreeColliders();

    // Transferred as PPtr<TerrainData>; resolved through the terrain module.
    PPtr<TerrainData> m_TerrainData;
    bool m_CreateTreeColliders = true;
    Vector3f m_InverseTerrainSize = Vector3f(1.0f, 1.0f, 1.0f);
    dynamic_array<PhysicsShape*> m_TreeShapes;
};

Object* ProduceTerrainCollider(MemoryLabel label, ObjectCreationMode mode);
