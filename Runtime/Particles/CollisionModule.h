#pragma once

#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/ObjectReferences.h"
// Complete here: the stored type name of the plane references comes from the class.
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Particles/ParticleSystemModule.h"
#include "Runtime/Serialization/BitField.h"

#include <cstddef>
#include <cstdint>
#include <memory>

class ParticleCollisionVoxelCache;
class ParticleSystem;
class ParticleSystemParticles;
struct ParticleSystemReadOnlyState;
struct ParticleSystemState;

// A collision plane for one frame, in simulation space: n · x + distance = 0, n of unit length.
struct ParticleCollisionPlane
{
    Vector3f normal{0.0f, 1.0f, 0.0f};
    float distance = 0.0f;
};

// Particles bounce off up to six planes given by transforms, or off the scene's colliders through
// the raycast service: every particle every step (quality 0), or a per-frame share of rays with
// the rest answered by a cache of earlier hits (quality 1 and 2). A hit mirrors the particle at
// the surface with bounce and dampen, takes a share of its lifetime, may start collision
// sub-emitters, may kill it when too slow, and may be kept as an event for scripts. Runs last in
// every step. Disabled by default.
class CollisionModule : public ParticleSystemModule
{
public:
    enum Type
    {
        kPlaneCollision = 0,
        kWorldCollision = 1,
    };
    static constexpr int kMaxPlanes = 6;

    CollisionModule();
    ~CollisionModule();
    CollisionModule(const CollisionModule&) = delete;
    CollisionModule& operator=(const CollisionModule&) = delete;

    // Dampen and energy loss into [0, 1], bounce into [0, 2], the radius at least 0.01 (NaN to
    // the lower ends).
    void CheckConsistency();

    // Main thread: the planes of the transforms the slots name, in slot order, in simulation
    // space. Slots naming nothing, and transforms that give no usable plane, are skipped.
    void PreUpdate(const ParticleSystemReadOnlyState& ro, ParticleSystemState& st) const;
    static void FreePlanes(ParticleSystemState& st);
    // The update job (or the main thread): detection and response for particles from `from` to the
    // storage's end, which may kill some.
    void Update(ParticleSystem& system, const ParticleSystemReadOnlyState& ro, ParticleSystemState& st,
                ParticleSystemParticles& p, std::size_t from, float deltaTime);

    // The quality the module runs at: a voxel size that is not positive and finite leaves the
    // cache without voxels, and the module then raycasts every particle as quality 0 does.
    int GetEffectiveQuality() const;
    const ParticleCollisionVoxelCache* GetVoxelCache() const { return m_VoxelCache.get(); }

    int type = kPlaneCollision;
    PPtr<Transform> planes[kMaxPlanes];
    float dampen = 0.0f;
    float bounce = 1.0f;
    float energyLossOnCollision = 0.0f;
    float minKillSpeed = 0.0f;
    float particleRadius = 0.01f;
    BitField collidesWith{0xFFFFFFFFu};
    int quality = 0;
    float voxelSize = 0.5f;
    bool collisionMessages = false;

    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
    static const char* GetTypeString() { return "CollisionModule"; }

private:
    struct Result;
    void DetectPlanes(const ParticleSystemState& st, const ParticleSystemParticles& p, std::size_t from,
                      Result* results) const;
    void DetectWorld(const ParticleSystemReadOnlyState& ro, ParticleSystemState& st, const ParticleSystemParticles& p,
                     std::size_t from, float deltaTime, Result* results);
    void ApplyCollisions(ParticleSystem& system, const ParticleSystemReadOnlyState& ro, const ParticleSystemState& st,
                         ParticleSystemParticles& p, std::size_t from, float deltaTime, Result* results) const;

    struct VoxelCacheDeleter
    {
        void operator()(ParticleCollisionVoxelCache* cache) const;
    };
    std::unique_ptr<ParticleCollisionVoxelCache, VoxelCacheDeleter> m_VoxelCache;
};

template <typename TransferFunction>
void CollisionModule::Transfer(TransferFunction& transfer)
{
    TransferBase(transfer);
    transfer.Transfer(type, "type");
    static const char* const kPlaneNames[kMaxPlanes] = {"plane0", "plane1", "plane2", "plane3", "plane4", "plane5"};
    for (int i = 0; i < kMaxPlanes; ++i)
        transfer.Transfer(planes[i], kPlaneNames[i]);
    transfer.Transfer(dampen, "dampen");
    transfer.Transfer(bounce, "bounce");
    transfer.Transfer(energyLossOnCollision, "energyLossOnCollision");
    transfer.Transfer(minKillSpeed, "minKillSpeed");
    transfer.Transfer(particleRadius, "particleRadius");
    transfer.Align();
    transfer.Transfer(collidesWith, "collidesWith");
    transfer.Transfer(quality, "quality");
    transfer.Align();
    transfer.Transfer(voxelSize, "voxelSize");
    transfer.Transfer(collisionMessages, "collisionMessages");
}
