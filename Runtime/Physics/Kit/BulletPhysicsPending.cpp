/*
 * Keeps cooked cloth meshes for the kit and turns down every operation on a cloth itself. A mesh
 * is read from a cooked stream, listed in m_ClothMeshes and handed out as an opaque pointer;
 * release looks that pointer up in the list before freeing it. The cloth calls share no state:
 * each reports its own name through Unsupported and ignores its arguments.
 */
#include "Runtime/Physics/Kit/BulletPhysicsKit.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"

#include <algorithm>

// Operations whose Bullet side comes with later work: cloth. Until then they refuse with
// kPhysicsErrorUnsupported and answer null or zero, as a kit that cannot make the object does.

namespace
{
// The concrete type behind the PhysicsClothMesh pointers handed out here. It owns its triangle
// data, so the caller's stream is not referenced through it.
struct BulletClothMesh final : PhysicsClothMesh
{
    PhysicsCookedMesh cooked;
};
} // namespace

PhysicsClothMesh* BulletPhysicsKit::RunCreateClothMesh(const std::uint8_t* data, std::size_t size)
{
    PhysicsCookedMesh cooked;
    // Reading into a local first means a rejected stream leaves nothing to free and no entry in
    // the list.
    if (!ReadTriangleStream(data, size, kPhysicsCookedClothMesh, "CreateClothMesh", cooked))
        return nullptr;
    BulletClothMesh* mesh = MORVO_NEW(BulletClothMesh, kMemPhysics)();
    mesh->cooked = std::move(cooked);
    m_ClothMeshes.push_back(mesh);
    return mesh;
}

void BulletPhysicsKit::RunReleaseClothMesh(PhysicsClothMesh* mesh)
{
    // The search compares addresses without dereferencing them, so a null or foreign pointer that
    // is not in the list is reported and left alone.
    const auto found = std::find(m_ClothMeshes.begin(), m_ClothMeshes.end(), mesh);
    if (found == m_ClothMeshes.end())
    {
        Report(kPhysicsErrorInvalidParameter, "ReleaseClothMesh: unknown mesh", __FILE__, __LINE__);
        return;
    }
    // Unlisted before it is freed, so the list does not keep a dangling pointer.
    m_ClothMeshes.erase(found);
    DestroyClothMesh(mesh);
}

// Frees the mesh only and leaves m_ClothMeshes untouched; the caller has to drop the entry itself.
void BulletPhysicsKit::DestroyClothMesh(PhysicsClothMesh* mesh)
{
    // The cast back to the allocated type, with the same memory label as in RunCreateClothMesh,
    // makes the delete match the allocation.
    auto* clothMesh = static_cast<BulletClothMesh*>(mesh);
    MORVO_DELETE(clothMesh, kMemPhysics);
}

PhysicsCloth* BulletPhysicsKit::RunCreateCloth(PhysicsScene*, const PhysicsClothDesc&)
{
    Unsupported("CreateCloth");
    return nullptr;
}

void BulletPhysicsKit::RunReleaseCloth(PhysicsScene*, PhysicsCloth*)
{
    Unsupported("ReleaseCloth");
}

void BulletPhysicsKit::RunSetClothParameter(PhysicsCloth*, int, float)
{
    Unsupported("SetClothParameter");
}

// Answers zero whatever was passed to RunSetClothParameter, since no value is stored.
float BulletPhysicsKit::RunGetClothParameter(PhysicsCloth*, int)
{
    Unsupported("GetClothParameter");
    return 0.0f;
}

void BulletPhysicsKit::RunSetClothFlags(PhysicsCloth*, std::uint32_t)
{
    Unsupported("SetClothFlags");
}

std::uint32_t BulletPhysicsKit::RunGetClothFlags(PhysicsCloth*)
{
    Unsupported("GetClothFlags");
    return 0;
}

void BulletPhysicsKit::RunSetClothExternalAcceleration(PhysicsCloth*, const Vector3f&)
{
    Unsupported("SetClothExternalAcceleration");
}

Vector3f BulletPhysicsKit::RunGetClothExternalAcceleration(PhysicsCloth*)
{
    Unsupported("GetClothExternalAcceleration");
    return Vector3f(0, 0, 0);
}

void BulletPhysicsKit::RunClothPutToSleep(PhysicsCloth*)
{
    Unsupported("ClothPutToSleep");
}

void BulletPhysicsKit::RunClothWakeUp(PhysicsCloth*, float)
{
    Unsupported("ClothWakeUp");
}

// False even after RunClothPutToSleep, as no sleep state is kept.
bool BulletPhysicsKit::RunIsClothSleeping(PhysicsCloth*)
{
    Unsupported("IsClothSleeping");
    return false;
}

void BulletPhysicsKit::RunAttachClothToShape(PhysicsCloth*, PhysicsShape*, std::uint32_t)
{
    Unsupported("AttachClothToShape");
}

void BulletPhysicsKit::RunDetachClothFromShape(PhysicsCloth*, PhysicsShape*)
{
    Unsupported("DetachClothFromShape");
}

void BulletPhysicsKit::RunAddForceAtClothPosition(PhysicsCloth*, const Vector3f&, float, float, PhysicsForceMode)
{
    Unsupported("AddForceAtClothPosition");
}

// Neither the array nor its count is read, so nothing is copied or checked.
void BulletPhysicsKit::RunSetClothPositions(PhysicsCloth*, const Vector3f*, int)
{
    Unsupported("SetClothPositions");
}

void BulletPhysicsKit::RunSetClothConstraintPositions(PhysicsCloth*, const Vector3f*, int)
{
    Unsupported("SetClothConstraintPositions");
}

void BulletPhysicsKit::RunSetClothConstraintNormals(PhysicsCloth*, const Vector3f*, int)
{
    Unsupported("SetClothConstraintNormals");
}

void BulletPhysicsKit::RunSetClothConstraintCoefficients(PhysicsCloth*, const float*, int)
{
    Unsupported("SetClothConstraintCoefficients");
}

// The buffers are not kept or written to; their contents stay as the caller left them.
void BulletPhysicsKit::RunSetClothReceiveBuffers(PhysicsCloth*, const PhysicsClothBuffers&)
{
    Unsupported("SetClothReceiveBuffers");
}

int BulletPhysicsKit::RunGetClothParticleCount(PhysicsCloth*)
{
    Unsupported("GetClothParticleCount");
    return 0;
}
