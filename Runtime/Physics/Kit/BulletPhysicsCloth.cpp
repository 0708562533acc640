/*
 * Turns cooked triangle meshes into Bullet soft bodies and exchanges their state with the rest of
 * the kit around each simulation step. A cloth takes its nodes, faces and links from a cloth mesh,
 * whose user count blocks its release while cloths still point at it. Parameters and flags are
 * stored on the cloth and pushed into the body by ApplyClothSettings, so a setter stores first and
 * applies afterwards. ClothsBeforeStep steers pinned vertices and adds forces; ClothsAfterStep
 * then corrects positions and writes the caller's buffers. Node indices equal cooked vertex
 * indices throughout, which lets masses, attachments, constraints and output share one numbering.
 */
#include "Runtime/Physics/Kit/BulletPhysicsKit.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

// Cloth over Bullet soft bodies (the layout is in BulletPhysicsKit.h, BulletCloth).

namespace
{
// Bullet divides by a link's stiffness: a stiffness of 0 (the clamped value of a refused setting)
// becomes this, a link that barely pulls.
constexpr btScalar kMinimumLinkStiffness = btScalar(1e-4);
// Position iterations per step: enough for a cloth to hold its shape under gravity at 50 Hz.
constexpr int kClothIterations = 8;

// Keeps a stiffness within 1e-4 to 1, so 0 becomes 1e-4 and 2.5 becomes 1.
btScalar LinkStiffness(float value)
{
    return std::clamp(btScalar(value), kMinimumLinkStiffness, btScalar(1));
}

// One infinite or NaN component is enough to fail. Callers drop such a vector before it reaches a
// node, from where the links would spread it to the neighbours.
bool FiniteBulletVector(const btVector3& v)
{
    return std::isfinite(v.x()) && std::isfinite(v.y()) && std::isfinite(v.z());
}

// Whether a world point lies in a shape grown by a margin: boxes and spheres exactly, other
// kinds by their bounds in the shape's frame.
bool ShapeContains(const BulletShape& shape, const btVector3& world, btScalar margin)
{
    // In the shape's own frame the tests below need no rotation. Box dimensions act as half
    // extents: with 0.5 on x and a margin of 0.01, a local x of -0.505 is still inside.
    const btVector3 local = BulletKit::ShapeTransform(shape).invXform(world);
    switch (shape.kind)
    {
    case kPhysicsShapeBox:
        return std::fabs(local.x()) <= shape.boxDimensions.x + margin &&
               std::fabs(local.y()) <= shape.boxDimensions.y + margin &&
               std::fabs(local.z()) <= shape.boxDimensions.z + margin;
    case kPhysicsShapeSphere: return local.length() <= shape.radius + margin;
    default: break;
    }
    // Without a collision object there are no bounds to test, so nothing counts as inside.
    if (!shape.collision)
        return false;
    btVector3 minimum, maximum;
    // An identity transform yields the bounds in the shape's frame, the same frame as the local
    // point. For a slanted or hollow shape the bounds also accept points outside its surface.
    btTransform identity;
    identity.setIdentity();
    shape.collision->getAabb(identity, minimum, maximum);
    const btVector3 grow(margin, margin, margin);
    minimum -= grow;
    maximum += grow;
    return local.x() >= minimum.x() && local.y() >= minimum.y() && local.z() >= minimum.z() &&
           local.x() <= maximum.x() && local.y() <= maximum.y() && local.z() <= maximum.z();
}

// Rewrites all derived body settings from the stored parameters and flags, so it can be called
// after any change and in any order of changes. It needs the body to exist, and a bending material
// if there are bending links.
void ApplyClothSettings(BulletCloth& cloth)
{
    btSoftBody& body = *cloth.body;
    const float* p = cloth.parameters;
    // Material 0 is the one the edge links were created with, so this one write reaches them all.
    // Bending links have their own material, which stays null when no two faces form a bending
    // pair; switching bending off weakens those links instead of removing them, so it can be
    // switched on again without rebuilding the body.
    body.m_materials[0]->m_kLST = LinkStiffness(p[kPhysicsClothStretchingStiffness]);
    if (cloth.bendingMaterial != nullptr)
        cloth.bendingMaterial->m_kLST =
            (cloth.flags & kPhysicsClothBending) != 0 ? LinkStiffness(p[kPhysicsClothBendingStiffness]) : kMinimumLinkStiffness;
    body.m_cfg.kDP = (cloth.flags & kPhysicsClothDamping) != 0 ? std::clamp(p[kPhysicsClothDampingCoefficient], 0.0f, 1.0f) : 0.0f;
    body.m_cfg.kDF = std::clamp(p[kPhysicsClothFriction], 0.0f, 1.0f);
    body.m_cfg.kPR = (cloth.flags & kPhysicsClothPressure) != 0 ? p[kPhysicsClothPressureValue] : 0.0f;
    // SDF_RS is Bullet's collision of soft body nodes against rigid bodies through a signed
    // distance field; 0 leaves no collision kind enabled.
    body.m_cfg.collisions = (cloth.flags & kPhysicsClothDisableCollision) != 0 ? 0 : int(btSoftBody::fCollision::SDF_RS);
    body.getCollisionShape()->setMargin(std::max(p[kPhysicsClothThickness], 0.001f));
    // Stiffness changes reach the links' constants at the next step.
    body.m_bUpdateRtCst = true;
}

// Node masses from the triangles' areas, the density and the thickness (mass per volume).
std::vector<btScalar> NodeMasses(const PhysicsCookedMesh& mesh, float density, float thickness)
{
    std::vector<btScalar> masses(mesh.vertices.size(), 0.0f);
    for (std::size_t t = 0; t + 2 < mesh.triangles.size(); t += 3)
    {
        const Vector3f& a = mesh.vertices[mesh.triangles[t]];
        const Vector3f& b = mesh.vertices[mesh.triangles[t + 1]];
        const Vector3f& c = mesh.vertices[mesh.triangles[t + 2]];
        // The cross product's length is twice the triangle's area. With legs of 1 and 1 the area
        // is 0.5; at density 2 and thickness 0.01 the triangle weighs 0.01, and each corner
        // receives a third of that.
        const btScalar area = (ToBullet(b) - ToBullet(a)).cross(ToBullet(c) - ToBullet(a)).length() * 0.5f;
        const btScalar share = area * density * std::max(thickness, 0.001f) / 3.0f;
        for (int k = 0; k < 3; ++k)
            masses[mesh.triangles[t + k]] += share;
    }
    // A vertex of no triangle or of degenerate ones still needs a mass to move.
    for (btScalar& mass : masses)
        if (!(mass > btScalar(1e-6)))
            mass = btScalar(1e-6);
    // All entries are at least 1e-6 here. That matters because Bullet reads a node mass of 0 as
    // immovable, which is how this code marks pinned vertices; the negated comparison above also
    // replaces a NaN mass.
    return masses;
}
} // namespace

PhysicsClothMesh* BulletPhysicsKit::RunCreateClothMesh(const std::uint8_t* data, std::size_t size)
{
    PhysicsCookedMesh cooked;
    if (!ReadTriangleStream(data, size, kPhysicsCookedClothMesh, "CreateClothMesh", cooked))
        return nullptr;
    // ClothsAfterStep writes triangle indices as 16-bit values, so the highest vertex index has to
    // fit in one.
    if (cooked.vertices.size() > 0xFFFFu)
    {
        Report(kPhysicsErrorInvalidParameter, "CreateClothMesh: more than 65535 vertices", __FILE__, __LINE__);
        return nullptr;
    }
    BulletClothMesh* mesh = MORVO_NEW(BulletClothMesh, kMemPhysics)();
    mesh->cooked = std::move(cooked);
    m_ClothMeshes.push_back(mesh);
    return mesh;
}

void BulletPhysicsKit::RunReleaseClothMesh(PhysicsClothMesh* handle)
{
    // The handle is only compared with the registered pointers, so an unknown one is refused
    // without being dereferenced.
    const auto found = std::find(m_ClothMeshes.begin(), m_ClothMeshes.end(), handle);
    if (found == m_ClothMeshes.end())
    {
        Report(kPhysicsErrorInvalidParameter, "ReleaseClothMesh: unknown mesh", __FILE__, __LINE__);
        return;
    }
    // A cloth keeps a raw pointer to its mesh and lowers the user count through it when destroyed,
    // so the mesh has to outlive its cloths.
    if ((*found)->users > 0)
    {
        Report(kPhysicsErrorInvalidOperation, "ReleaseClothMesh: the mesh is still used by a cloth", __FILE__, __LINE__);
        return;
    }
    // The pointer is copied out first because erasing invalidates the iterator.
    BulletClothMesh* mesh = *found;
    m_ClothMeshes.erase(found);
    DestroyClothMesh(mesh);
}

void BulletPhysicsKit::DestroyClothMesh(PhysicsClothMesh* mesh)
{
    auto* clothMesh = static_cast<BulletClothMesh*>(mesh);
    MORVO_DELETE(clothMesh, kMemPhysics);
}

// The mesh is checked before anything is allocated, so a refusal leaves nothing to undo. The cloth
// enters the world, the mesh's user count and the scene's list only once its body is fully built;
// DestroyCloth reverses these three registrations.
PhysicsCloth* BulletPhysicsKit::RunCreateCloth(PhysicsScene* handle, const PhysicsClothDesc& desc)
{
    BulletScene& scene = *static_cast<BulletScene*>(handle);
    const auto found = std::find(m_ClothMeshes.begin(), m_ClothMeshes.end(), desc.mesh);
    if (desc.mesh == nullptr || found == m_ClothMeshes.end())
    {
        Report(kPhysicsErrorInvalidParameter, "CreateCloth: no cloth mesh of this kit", __FILE__, __LINE__);
        return nullptr;
    }
    BulletClothMesh& mesh = **found;
    const PhysicsCookedMesh& cooked = mesh.cooked;
    const int nodeCount = static_cast<int>(cooked.vertices.size());

    BulletCloth* cloth = MORVO_NEW(BulletCloth, kMemPhysics)();
    cloth->scene = &scene;
    cloth->mesh = &mesh;
    cloth->flags = desc.flags;
    cloth->group = desc.collisionGroup;
    cloth->userData = desc.userData;
    cloth->buffers = desc.buffers;
    float* p = cloth->parameters;
    p[kPhysicsClothBendingStiffness] = desc.bendingStiffness;
    p[kPhysicsClothStretchingStiffness] = desc.stretchingStiffness;
    p[kPhysicsClothDampingCoefficient] = desc.dampingCoefficient;
    p[kPhysicsClothThickness] = desc.thickness;
    p[kPhysicsClothSelfCollisionThickness] = desc.selfCollisionThickness;
    p[kPhysicsClothFriction] = desc.friction;
    p[kPhysicsClothPressureValue] = desc.pressure;
    p[kPhysicsClothTearFactor] = desc.tearFactor;
    p[kPhysicsClothCollisionResponseCoefficient] = desc.collisionResponseCoefficient;
    p[kPhysicsClothAttachmentTearFactor] = desc.attachmentTearFactor;
    p[kPhysicsClothAttachmentResponseCoefficient] = desc.attachmentResponseCoefficient;
    p[kPhysicsClothDensity] = desc.density;

    // The pose is baked into the node positions: the nodes live in world space, and the cooked
    // vertices stay unchanged for other cloths using the same mesh.
    const btTransform pose = ToBullet(desc.globalPose);
    std::vector<btVector3> positions(cooked.vertices.size());
    for (std::size_t i = 0; i < positions.size(); ++i)
        positions[i] = pose * ToBullet(cooked.vertices[i]);
    // These masses are kept beside the body because pinning overwrites a node's mass with 0, and
    // detaching needs the original value back.
    cloth->nodeMass = NodeMasses(cooked, desc.density, desc.thickness);
    cloth->body = std::make_unique<btSoftBody>(&scene.world->getWorldInfo(), nodeCount, positions.data(),
                                               cloth->nodeMass.data());
    btSoftBody& body = *cloth->body;
    // The output indices come from this copy, which still contains the degenerate triangles
    // skipped below, so the caller sees the mesh's own triangle list.
    cloth->triangles = cooked.triangles;

    // Faces, the edges as links (each once), and across every edge shared by two faces a bending
    // link between the faces' far corners.
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> edgeFar; // edge -> far corner of its first face
    std::vector<std::pair<std::uint32_t, std::uint32_t>> bending;
    for (std::size_t t = 0; t + 2 < cooked.triangles.size(); t += 3)
    {
        const std::uint32_t v[3] = {cooked.triangles[t], cooked.triangles[t + 1], cooked.triangles[t + 2]};
        // A triangle with a repeated corner has no area, and one of its edges would join a node to
        // itself.
        if (v[0] == v[1] || v[1] == v[2] || v[0] == v[2])
            continue;
        body.appendFace(int(v[0]), int(v[1]), int(v[2]));
        for (int k = 0; k < 3; ++k)
        {
            // Sorting the two ends gives an edge the same key from either side. For triangles
            // (0,1,2) and (2,1,3), the first stores edge (1,2) with far corner 0; the second meets
            // the same key with far corner 3, which produces the bending pair 0-3.
            const std::pair<std::uint32_t, std::uint32_t> edge = std::minmax(v[k], v[(k + 1) % 3]);
            const std::uint32_t far = v[(k + 2) % 3];
            // emplace leaves an existing entry alone, so a third face on an edge is paired with
            // the first face's far corner. Two faces with the same three corners have equal far
            // corners, and the test below then avoids a link from a node to itself.
            const auto [where, added] = edgeFar.emplace(edge, far);
            if (added)
                body.appendLink(int(edge.first), int(edge.second), body.m_materials[0], false);
            else if (where->second != far)
                bending.emplace_back(where->second, far);
        }
    }
    // Bending links are added after the loop, once all pairs are known, and the extra material is
    // created only if there are any.
    if (!bending.empty())
    {
        cloth->bendingMaterial = body.appendMaterial();
        for (const auto& [a, b] : bending)
        {
            body.appendLink(int(a), int(b), cloth->bendingMaterial, false);
            // appendLink places the new link at the end of the array, so the last element is the
            // one just added.
            body.m_links[body.m_links.size() - 1].m_bbending = 1;
        }
    }
    body.m_cfg.piterations = kClothIterations;
    // kMT is Bullet's pose matching coefficient; at 0 the cloth is not drawn back towards a stored
    // shape.
    body.m_cfg.kMT = 0.0f;
    body.setUserPointer(cloth);
    body.setUserIndex(kBulletClothObject);
    // Has to follow the link building, since it writes to the bending material created there.
    ApplyClothSettings(*cloth);
    body.setActivationState(DISABLE_DEACTIVATION);
    scene.world->addSoftBody(&body);
    ++mesh.users;
    scene.cloths.push_back(cloth);
    return cloth;
}

void BulletPhysicsKit::DestroyCloth(BulletScene& scene, BulletCloth* cloth)
{
    // The body must leave the world before the cloth is deleted, because the cloth owns it and the
    // world holds only a pointer. The mesh's count is lowered before the delete too, as it is
    // reached through the cloth. The cloth has to be in this scene's list: the erase does not
    // check the search result.
    scene.world->removeSoftBody(cloth->body.get());
    scene.cloths.erase(std::find(scene.cloths.begin(), scene.cloths.end(), cloth));
    --cloth->mesh->users;
    MORVO_DELETE(cloth, kMemPhysics);
}

void BulletPhysicsKit::RunReleaseCloth(PhysicsScene* handle, PhysicsCloth* clothHandle)
{
    BulletScene& scene = *static_cast<BulletScene*>(handle);
    const auto found = std::find(scene.cloths.begin(), scene.cloths.end(), clothHandle);
    if (found == scene.cloths.end())
    {
        Report(kPhysicsErrorInvalidParameter, "ReleaseCloth: not a cloth of this scene", __FILE__, __LINE__);
        return;
    }
    DestroyCloth(scene, *found);
}

void BulletPhysicsKit::RunSetClothParameter(PhysicsCloth* handle, int which, float value)
{
    BulletCloth& cloth = *static_cast<BulletCloth*>(handle);
    // Density is refused because it is used only at creation, to compute the node masses.
    // Thickness may change, which alters the collision margin and the reach of later attachments
    // but leaves the masses as they were.
    if (which < 0 || which >= kPhysicsClothParameterCount || which == kPhysicsClothDensity || value < 0.0f)
    {
        Report(kPhysicsErrorInvalidParameter, "SetClothParameter: unknown parameter or negative value", __FILE__, __LINE__);
        return;
    }
    cloth.parameters[which] = value;
    ApplyClothSettings(cloth);
}

float BulletPhysicsKit::RunGetClothParameter(PhysicsCloth* handle, int which)
{
    if (which < 0 || which >= kPhysicsClothParameterCount)
    {
        Report(kPhysicsErrorInvalidParameter, "GetClothParameter: unknown parameter", __FILE__, __LINE__);
        return 0.0f;
    }
    // Returns the value as it was set, not as the body uses it: a stretching stiffness set to 3
    // reads back as 3 although the links work with 1.
    return static_cast<BulletCloth*>(handle)->parameters[which];
}

void BulletPhysicsKit::RunSetClothFlags(PhysicsCloth* handle, std::uint32_t flags)
{
    BulletCloth& cloth = *static_cast<BulletCloth*>(handle);
    // Replaces the whole set, so flags to be kept must be passed again. The gravity flag has no
    // body setting of its own; ClothsBeforeStep reads it at each step.
    cloth.flags = flags;
    ApplyClothSettings(cloth);
    // Cached pairs were made under the old collision rule.
    cloth.scene->world->getBroadphase()->getOverlappingPairCache()->cleanProxyFromPairs(
        cloth.body->getBroadphaseHandle(), cloth.scene->world->getDispatcher());
}

std::uint32_t BulletPhysicsKit::RunGetClothFlags(PhysicsCloth* handle)
{
    return static_cast<BulletCloth*>(handle)->flags;
}

void BulletPhysicsKit::RunSetClothExternalAcceleration(PhysicsCloth* handle, const Vector3f& acceleration)
{
    // Stays in force until replaced; ClothsBeforeStep turns it into node forces.
    static_cast<BulletCloth*>(handle)->externalAcceleration = acceleration;
}

Vector3f BulletPhysicsKit::RunGetClothExternalAcceleration(PhysicsCloth* handle)
{
    return static_cast<BulletCloth*>(handle)->externalAcceleration;
}

void BulletPhysicsKit::RunClothPutToSleep(PhysicsCloth* handle)
{
    static_cast<BulletCloth*>(handle)->sleeping = true;
}

void BulletPhysicsKit::RunClothWakeUp(PhysicsCloth* handle, float)
{
    static_cast<BulletCloth*>(handle)->sleeping = false;
}

bool BulletPhysicsKit::RunIsClothSleeping(PhysicsCloth* handle)
{
    return static_cast<BulletCloth*>(handle)->sleeping;
}

void BulletPhysicsKit::RunAttachClothToShape(PhysicsCloth* handle, PhysicsShape* shapeHandle, std::uint32_t)
{
    BulletCloth& cloth = *static_cast<BulletCloth*>(handle);
    BulletShape* shape = static_cast<BulletShape*>(shapeHandle);
    // The stored attachment is used at each step to look up the shape's transform, so the shape
    // must belong to an actor of the same scene.
    if (shape->actor == nullptr || shape->actor->scene != cloth.scene)
    {
        Report(kPhysicsErrorInvalidParameter, "AttachClothToShape: the shape is not in the cloth's scene", __FILE__, __LINE__);
        return;
    }
    // The vertices inside the shape (grown by the cloth's thickness) are pinned where they are.
    btSoftBody& body = *cloth.body;
    const btScalar margin = cloth.parameters[kPhysicsClothThickness];
    const btTransform frame = BulletKit::ShapeTransform(*shape);
    for (int i = 0; i < body.m_nodes.size(); ++i)
    {
        const btVector3& position = body.m_nodes[i].m_x;
        if (!ShapeContains(*shape, position, margin))
            continue;
        // The first shape to pin a vertex keeps it. With at most one attachment per vertex,
        // detaching a shape can restore the mass without asking whether another shape still holds
        // it, and attaching the same shape twice adds no duplicates.
        const bool pinned = std::any_of(cloth.attachments.begin(), cloth.attachments.end(),
                                        [i](const BulletClothAttachment& a) { return a.node == i; });
        if (pinned)
            continue;
        // The place is stored in the shape's frame, so multiplying by the shape's later transform
        // gives the vertex's new world position.
        cloth.attachments.push_back({shape, i, frame.invXform(position)});
        // Mass 0 gives the node an inverse mass of 0, the mark by which the force loops recognise
        // and skip pinned vertices.
        body.setMass(i, 0.0f);
    }
}

void BulletPhysicsKit::RunDetachClothFromShape(PhysicsCloth* handle, PhysicsShape* shape)
{
    BulletCloth& cloth = *static_cast<BulletCloth*>(handle);
    // Masses come back before the entries are erased, since the entries hold the node indices. A
    // shape that pins nothing leaves the cloth unchanged.
    for (const BulletClothAttachment& attachment : cloth.attachments)
        if (attachment.shape == shape)
            cloth.body->setMass(attachment.node, cloth.nodeMass[attachment.node]);
    cloth.attachments.erase(std::remove_if(cloth.attachments.begin(), cloth.attachments.end(),
                                           [shape](const BulletClothAttachment& a) { return a.shape == shape; }),
                            cloth.attachments.end());
}

void BulletKit::ForgetClothAttachments(BulletScene& scene, const BulletShape* shape)
{
    // Attachments hold raw shape pointers that the step functions dereference, so a shape must be
    // forgotten by all cloths of its scene before it goes away.
    for (BulletCloth* cloth : scene.cloths)
    {
        for (const BulletClothAttachment& attachment : cloth->attachments)
            if (attachment.shape == shape)
                cloth->body->setMass(attachment.node, cloth->nodeMass[attachment.node]);
        cloth->attachments.erase(std::remove_if(cloth->attachments.begin(), cloth->attachments.end(),
                                                [shape](const BulletClothAttachment& a) { return a.shape == shape; }),
                                 cloth->attachments.end());
    }
}

void BulletKit::ForgetShapeDistances(BulletShape& shape)
{
    // Bullet's sparse distance field caches its cells by collision shape pointer. The cells have
    // to be dropped while that pointer is still held here, or a new shape at the same address
    // could be matched with the old one's distances.
    if (shape.collision && shape.actor != nullptr && shape.actor->scene != nullptr && shape.actor->scene->world)
        shape.actor->scene->world->getWorldInfo().m_sparsesdf.RemoveReferences(shape.collision.get());
}

void BulletPhysicsKit::RunAddForceAtClothPosition(PhysicsCloth* handle, const Vector3f& position, const Vector3f& force,
                                                  float radius, PhysicsForceMode mode)
{
    BulletCloth& cloth = *static_cast<BulletCloth*>(handle);
    btSoftBody& body = *cloth.body;
    const btVector3 centre = ToBullet(position);
    const btVector3 push = ToBullet(force);
    // Every free vertex within the radius gets the force, fading linearly to nothing at the rim.
    for (int i = 0; i < body.m_nodes.size(); ++i)
    {
        btSoftBody::Node& node = body.m_nodes[i];
        // Pinned vertices are skipped: their velocity is set from their shape before the step.
        if (node.m_im <= 0.0f)
            continue;
        const btScalar distance = (node.m_x - centre).length();
        if (distance > radius)
            continue;
        // With radius 2, a vertex 0.5 away gets a weight of 0.75. A radius of 0 reaches only
        // vertices exactly at the centre, at full weight, and the test avoids dividing by it.
        const btScalar weight = radius > 0.0f ? 1.0f - distance / radius : 1.0f;
        // m_f is a force that acts in the next step, while m_v changes the velocity at once. For
        // an inverse mass of 4 and a weighted push of 2, force adds 2 to m_f, acceleration adds
        // 0.5 (2 times the mass of 0.25), impulse adds 8 to m_v and velocity change adds 2.
        switch (mode)
        {
        case kPhysicsForce: node.m_f += push * weight; break;
        case kPhysicsAcceleration: node.m_f += push * weight / node.m_im; break;
        case kPhysicsImpulse:
        case kPhysicsSmoothImpulse: node.m_v += push * weight * node.m_im; break;
        default: node.m_v += push * weight; break; // velocity change
        }
    }
}

void BulletPhysicsKit::RunSetClothPositions(PhysicsCloth* handle, const Vector3f* positions, int count)
{
    BulletCloth& cloth = *static_cast<BulletCloth*>(handle);
    btSoftBody& body = *cloth.body;
    if (positions == nullptr || count < 0)
        return;
    // Surplus positions are ignored, and vertices beyond a shorter array stay where they are.
    const int n = std::min(count, body.m_nodes.size());
    for (int i = 0; i < n; ++i)
    {
        const btVector3 position = ToBullet(positions[i]);
        if (!FiniteBulletVector(position))
            continue;
        // m_q is the node's previous position. Setting both, and clearing the velocity, makes this
        // a teleport instead of a motion that the solver would carry on.
        body.m_nodes[i].m_x = body.m_nodes[i].m_q = position;
        body.m_nodes[i].m_v.setZero();
    }
    // Makes the next ClothsAfterStep write the buffers even if the cloth is not moving.
    cloth.bufferPending = true;
}

void BulletPhysicsKit::RunSetClothConstraintPositions(PhysicsCloth* handle, const Vector3f* positions, int count)
{
    BulletCloth& cloth = *static_cast<BulletCloth*>(handle);
    if (positions == nullptr || count < 0)
        return;
    // Copied, so the caller's array need not outlive the call. The cap at the node count matters
    // because ClothsAfterStep indexes nodes by these entries.
    cloth.constraintPositions.assign(positions, positions + std::min(count, cloth.body->m_nodes.size()));
}

void BulletPhysicsKit::RunSetClothConstraintNormals(PhysicsCloth* handle, const Vector3f* normals, int count)
{
    BulletCloth& cloth = *static_cast<BulletCloth*>(handle);
    if (normals == nullptr || count < 0)
        return;
    cloth.constraintNormals.assign(normals, normals + std::min(count, cloth.body->m_nodes.size()));
}

void BulletPhysicsKit::RunSetClothConstraintCoefficients(PhysicsCloth* handle, const float* coefficients, int count)
{
    BulletCloth& cloth = *static_cast<BulletCloth*>(handle);
    if (coefficients == nullptr || count < 0)
        return;
    const std::size_t n = std::size_t(std::min(count, cloth.body->m_nodes.size()));
    // The count is in vertices, with four floats each, so 3 vertices read 12 floats. A count of 0
    // empties the list, which turns the constraints off.
    cloth.coefficients.assign(coefficients, coefficients + n * 4);
}

void BulletPhysicsKit::RunSetClothReceiveBuffers(PhysicsCloth* handle, const PhysicsClothBuffers& buffers)
{
    BulletCloth& cloth = *static_cast<BulletCloth*>(handle);
    // The struct's pointers are kept and written to after later steps, so the memory behind them
    // must stay valid until other buffers are set or the cloth is released.
    cloth.buffers = buffers;
    cloth.bufferPending = true;
}

int BulletPhysicsKit::RunGetClothParticleCount(PhysicsCloth* handle)
{
    return static_cast<BulletCloth*>(handle)->body->m_nodes.size();
}

void BulletPhysicsKit::ClothsBeforeStep(BulletScene& scene, float elapsed)
{
    const btVector3 gravity = ToBullet(scene.gravity);
    // Distance cells not used for a while go (replaced shapes drop theirs at once).
    scene.world->getWorldInfo().m_sparsesdf.GarbageCollect();
    for (BulletCloth* cloth : scene.cloths)
    {
        btSoftBody& body = *cloth->body;
        // The forcing call is needed because setActivationState does not change a body that is
        // already in DISABLE_DEACTIVATION or DISABLE_SIMULATION, the two states used here.
        body.forceActivationState(cloth->Moves() ? DISABLE_DEACTIVATION : DISABLE_SIMULATION);
        if (!cloth->Moves())
            continue;
        // Pinned vertices follow their shapes: Bullet moves a massless vertex by its velocity, so
        // it gets the one that takes it to its place within the step.
        for (const BulletClothAttachment& attachment : cloth->attachments)
        {
            btSoftBody::Node& node = body.m_nodes[attachment.node];
            const btVector3 target = BulletKit::ShapeTransform(*attachment.shape) * attachment.local;
            // A target 0.1 away with a step of 0.02 gives a velocity of 5. Without elapsed time
            // there is no such velocity, so the vertex is placed directly.
            if (elapsed > 0.0f)
                node.m_v = (target - node.m_x) / elapsed;
            else
            {
                node.m_v.setZero();
                node.m_x = node.m_q = target;
            }
        }
        // Bullet pulls every soft body with the world's gravity: a cloth without gravity gets it
        // taken off again, and the external acceleration comes on top.
        btVector3 acceleration = ToBullet(cloth->externalAcceleration);
        if ((cloth->flags & kPhysicsClothGravity) == 0)
            acceleration -= gravity;
        // Nothing to add, or a value that would corrupt the nodes. The pins were handled above, so
        // going on to the next cloth skips only the force loop.
        if (!FiniteBulletVector(acceleration) || acceleration.isZero())
            continue;
        // Force is mass times acceleration, so vertices of different mass all gain the same
        // acceleration.
        for (int i = 0; i < body.m_nodes.size(); ++i)
            if (body.m_nodes[i].m_im > 0.0f)
                body.m_nodes[i].m_f += acceleration * cloth->nodeMass[i];
    }
}

void BulletPhysicsKit::ClothsAfterStep(BulletScene& scene)
{
    for (BulletCloth* cloth : scene.cloths)
    {
        btSoftBody& body = *cloth->body;
        const bool moved = cloth->Moves();
        // Pinned vertices end exactly where their shapes now hold them (a body moved in the step).
        if (moved)
            for (const BulletClothAttachment& attachment : cloth->attachments)
                body.m_nodes[attachment.node].m_x = BulletKit::ShapeTransform(*attachment.shape) * attachment.local;
        // Runs after the pins were placed, so a pinned vertex that has constraint entries is
        // limited by them as well.
        if (moved && !cloth->coefficients.empty())
        {
            // Positions and coefficients are set by separate calls and may differ in length; only
            // vertices that have both are constrained. Normals are checked one by one below, since
            // without a normal just the distance limit applies.
            const int n = std::min<int>(int(cloth->constraintPositions.size()), int(cloth->coefficients.size() / 4));
            for (int i = 0; i < n; ++i)
            {
                btSoftBody::Node& node = body.m_nodes[i];
                const float* c = &cloth->coefficients[std::size_t(i) * 4];
                const btVector3 anchor = ToBullet(cloth->constraintPositions[i]);
                btVector3 position = node.m_x;
                // Outside the collision sphere behind the skin.
                if (i < int(cloth->constraintNormals.size()) && c[2] > 0.0f)
                {
                    // With the anchor at the origin, normal (0,1,0), c[2] = 0.5 and c[3] = 0.1,
                    // the centre is at y = -0.6 and the sphere's top at -0.1. A vertex at y = -0.3
                    // is 0.3 from the centre and is pushed up to -0.1. One at the centre itself
                    // has no direction to go and is left.
                    const btVector3 centre = anchor - ToBullet(cloth->constraintNormals[i]) * (c[3] + c[2]);
                    const btVector3 away = position - centre;
                    const btScalar length = away.length();
                    if (length < c[2] && length > btScalar(1e-6))
                        position = centre + away * (c[2] / length);
                }
                // Within the maximum distance of the skin.
                const btVector3 offset = position - anchor;
                const btScalar length = offset.length();
                const btScalar limit = std::max(c[0], 0.0f);
                // With a limit of 0.2, an offset of length 0.5 is scaled by 0.4. A negative c[0]
                // counts as 0, which holds the vertex on its anchor.
                if (length > limit)
                    position = length > btScalar(1e-6) ? anchor + offset * (limit / length) : anchor;
                // Only a corrected vertex loses its velocity; otherwise it would keep pressing
                // against the limit in the next step.
                if (position != node.m_x)
                {
                    node.m_x = position;
                    node.m_v.setZero();
                }
            }
        }
        // A cloth at rest keeps its last output, except for one write after its positions or
        // buffers were replaced.
        if (!moved && !cloth->bufferPending)
            continue;
        cloth->bufferPending = false;
        const PhysicsClothBuffers& out = cloth->buffers;
        const std::uint32_t vertices = std::min<std::uint32_t>(std::uint32_t(body.m_nodes.size()), out.maxVertices);
        for (std::uint32_t i = 0; i < vertices; ++i)
        {
            if (out.positions != nullptr)
                out.positions[i] = FromBullet(body.m_nodes[i].m_x);
            if (out.normals != nullptr)
                out.normals[i] = FromBullet(body.m_nodes[i].m_n);
        }
        if (out.vertexCount != nullptr)
            *out.vertexCount = vertices;
        // Rounded down to whole triangles: room for 100 indices takes 99.
        const std::uint32_t indices =
            std::min<std::uint32_t>(std::uint32_t(cloth->triangles.size()), out.maxIndices / 3 * 3);
        if (out.indices != nullptr)
            for (std::uint32_t i = 0; i < indices; ++i)
                out.indices[i] = static_cast<std::uint16_t>(cloth->triangles[i]);
        // Reports 0 when there is no index array, since no indices were written.
        if (out.indexCount != nullptr)
            *out.indexCount = out.indices != nullptr ? indices : 0;
        // No vertex has been split: no parents to report.
        if (out.parentIndexCount != nullptr)
            *out.parentIndexCount = 0;
    }
}
