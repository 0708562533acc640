#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/TerrainCollision.h"
#include "Runtime/Serialization/SerializeTraits.h"

#include <cstdint>

class Object;
class PhysicMaterial;
class PhysicsHeightField;
class TerrainData;
struct HeightFieldDescription;

// The stored reference type of the height field's material; the material class lives with 3D
// physics, so only its type name is needed here.
template <>
inline const char* PPtrTypeString<PhysicMaterial>()
{
    return "PPtr<PhysicMaterial>";
}

// Arrays read from a resource image point into it, and the image goes once loading ends: the
// terrain records keep their own copies.
template <typename T>
void TakeOwnership(dynamic_array<T>& values)
{
    if (!values.owns_data())
    {
        dynamic_array<T> own(values);
        values.swap(own);
    }
}

// The physics-kit material index of a physic material; the 3D physics module fills the cell.
// Without it every material counts as index 0.
typedef int (*PhysicMaterialIndexSource)(Object* material);
void SetPhysicMaterialIndexSource(PhysicMaterialIndexSource source);
PhysicMaterialIndexSource GetPhysicMaterialIndexSource();

// The height field of a terrain asset: a square grid of 16-bit samples (0..32766), its world
// scale, and per patch of every level of detail the geometric error and the height range. Sample
// (x, y) is stored at x * height + y. Level 0 is the finest; a level-k patch spans 16 * 2^k
// sample steps and is drawn with 17 x 17 vertices.
class Heightmap
{
public:
    static constexpr int kPatchSize = 17;
    static constexpr int kMaxHeightValue = 32766;
    static constexpr int kMaxLevels = 8; // 4097 samples per side
    // The largest size along any axis: sums of a few corners (the terrain's position plus its size,
    // the middles of patch and tree bounds) then stay finite.
    static constexpr float kMaxSize = 4e37f;

    explicit Heightmap(TerrainData& owner);
    ~Heightmap();
    Heightmap(const Heightmap&) = delete;
    Heightmap& operator=(const Heightmap&) = delete;

    // Sample access.
    float GetHeight(int x, int y) const;
    // Fractions of the height range (0..1), out[j * width + i] for sample (xBase + i, yBase + j).
    void GetHeights(int xBase, int yBase, int width, int height, float* out) const;
    void SetHeights(int xBase, int yBase, int width, int height, const float* values, bool delayLOD);
    float GetInterpolatedHeight(float u, float v) const;
    Vector3f GetNormal(int x, int y) const;
    Vector3f GetInterpolatedNormal(float u, float v) const;
    float GetSteepness(float u, float v) const;
    Vector3f GetSize() const;
    void SetSize(const Vector3f& size);
    void SetResolution(int requested);
    static int AdjustResolution(int requested);

    // m_Width and m_Height: samples along x and along y (world z).
    int GetSamplesX() const { return m_Width; }
    int GetSamplesY() const { return m_Height; }
    int GetLevels() const { return m_Levels; }
    const Vector3f& GetScale() const { return m_Scale; }
    const dynamic_array<std::int16_t>& GetRawHeights() const { return m_Heights; }
    const dynamic_array<float>& GetPrecomputedErrors() const { return m_PrecomputedError; }
    const dynamic_array<float>& GetMinMaxPatchHeights() const { return m_MinMaxPatchHeights; }

    // Level-of-detail data.
    int GetPatchIndex(int px, int py, int level) const;
    int GetTotalPatchCount() const;
    float GetPatchError(int px, int py, int level) const;
    AABB GetPatchBounds(int px, int py, int level) const;
    // 289 world heights, block[r * 17 + c] from sample (2^level (16 px + r), 2^level (16 py + c)).
    void GetPatchHeights(int px, int py, int level, float* block) const;
    void UpdatePatchErrors(int xStart, int yStart, int width, int height, bool delayed);
    void RecomputeDelayedPatches(dynamic_array<int>& recomputed);

    // Physics.
    PhysicsHeightField* GetPhysicsHeightField();
    PhysicsHeightField* GetExistingPhysicsHeightField() const { return m_PhysicsHeightField; }
    void SetDefaultPhysicMaterial(PPtr<PhysicMaterial> material);
    PPtr<PhysicMaterial> GetDefaultPhysicMaterial() const { return m_DefaultPhysicMaterial; }
    int GetDefaultPhysicsMaterialIndex() const;
    void RefreshPhysics();
    // Gives the kit height field back (the next request builds a new one); the listed colliders
    // drop their shapes on it first.
    void ReleasePhysicsHeightField();
    void AddCollider(HeightmapCollider& collider);
    void RemoveCollider(HeightmapCollider& collider);
    bool HasCollider(const HeightmapCollider& collider) const { return m_Colliders.Contains(collider); }

    static const char* GetTypeString() { return "Heightmap"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);

private:
    std::int16_t Sample(int x, int y) const;
    float WorldHeight(int x, int y) const { return GetHeight(x, y); }
    void ComputePatchError(int px, int py, int level, int index);
    void ComputePatchMinMax(int px, int py, int level, int index);
    std::uint32_t PhysicsSample(std::int16_t height, std::uint32_t material) const;
    void FillDescription(HeightFieldDescription& description, dynamic_array<std::uint32_t>& samples) const;
    void ReloadPhysics();
    void RecreateColliderShapes();
    void NotifyOwner(int flags);
    // After a read: the stored shape must agree with itself, else the height field is emptied.
    void AcceptReadData();
    bool LevelOfDetailDataIsSound() const;
    // Shrinks the sample spacing so that the size stays within kMaxSize.
    void KeepSizeWithinLimit();
    void Clear();

    TerrainData& m_Owner;
    dynamic_array<std::int16_t> m_Heights;
    dynamic_array<float> m_PrecomputedError;
    dynamic_array<float> m_MinMaxPatchHeights;
    HeightmapColliderList m_Colliders;
    std::int32_t m_Width = 0;
    std::int32_t m_Height = 0;
    std::int32_t m_Levels = 0;
    Vector3f m_Scale = Vector3f(1.0f, 1.0f, 1.0f);
    PPtr<PhysicMaterial> m_DefaultPhysicMaterial;
    PhysicsHeightField* m_PhysicsHeightField = nullptr;
};
