// The value types that cross the script boundary by address: the runtime's layout of each managed
// type (field offsets and size) equals the engine type's, so bindings read and write managed
// storage as the engine type.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/Modules/Physics/PhysicsQueryBindings.h"
#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Plane.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Rect.h"
#include "Runtime/Foundation/Math/Vector2.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Foundation/Math/Vector4.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Mono/ManagedLayout.h"
#include "Runtime/Navigation/Classes/NavMeshAgent.h"
#include "Runtime/Particles/Legacy/ParticleEmitter.h"
#include "Runtime/Particles/ParticleSystemParticles.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

namespace
{
// Compares two descriptions of the same structs: LayoutRows takes sizes and offsets from the C++
// compiler, and the test asks the Mono runtime for the managed class's size and field offsets
// under the names in each row. No script code is called for this; only class metadata is read. The
// runtime has to be started before the header size is read or a class is looked up. Fields that a
// row leaves out are covered only through the total size.
struct FieldRow
{
    // Looked up verbatim in the managed class, private m_ names included, so renaming a managed
    // field means changing its row too.
    const char* managedName;
    // Counted from the start of the engine struct, without an object header; the test takes the
    // header off the managed offset before comparing.
    std::size_t engineOffset;
};

// Pairs one managed class with one engine type; the pairing exists only in this table, since the
// two names often differ (Bounds and AABB, BoneWeight and BoneInfluence).
struct LayoutRow
{
    // A nested type is written after its outer class with a slash, which keeps
    // ParticleSystem/Particle apart from the top-level Particle.
    const char* managedClass;
    // Includes padding, so a difference in trailing padding fails even when every listed offset
    // agrees.
    std::size_t engineSize;
    // May be a selection: BoneWeight lists just the first and last element of each array, which
    // pins where both arrays begin and end.
    std::vector<FieldRow> fields;
};

// Expected values come from sizeof and offsetof rather than written numbers, so reordering or
// resizing an engine struct shifts them at once and the test fails until the managed declaration
// follows.
std::vector<LayoutRow> LayoutRows()
{
    // Fields are paired by position in the row, not by like names: the particle's
    // m_AngularVelocity stands for rotationalSpeed. An engine array can face several managed
    // fields, as emitAccumulator does, whose second float is expected sizeof(float) bytes after
    // the first.
    std::vector<LayoutRow> rows = {
        {"Vector2", sizeof(Vector2f), {{"x", offsetof(Vector2f, x)}, {"y", offsetof(Vector2f, y)}}},
        {"Vector3", sizeof(Vector3f), {{"x", offsetof(Vector3f, x)}, {"y", offsetof(Vector3f, y)}, {"z", offsetof(Vector3f, z)}}},
        {"Vector4",
         sizeof(Vector4f),
         {{"x", offsetof(Vector4f, x)}, {"y", offsetof(Vector4f, y)}, {"z", offsetof(Vector4f, z)}, {"w", offsetof(Vector4f, w)}}},
        {"Quaternion",
         sizeof(Quaternionf),
         {{"x", offsetof(Quaternionf, x)},
          {"y", offsetof(Quaternionf, y)},
          {"z", offsetof(Quaternionf, z)},
          {"w", offsetof(Quaternionf, w)}}},
        {"Color",
         sizeof(ColorRGBA),
         {{"r", offsetof(ColorRGBA, r)}, {"g", offsetof(ColorRGBA, g)}, {"b", offsetof(ColorRGBA, b)}, {"a", offsetof(ColorRGBA, a)}}},
        {"Color32",
         sizeof(ColorRGBA8),
         {{"r", offsetof(ColorRGBA8, r)}, {"g", offsetof(ColorRGBA8, g)}, {"b", offsetof(ColorRGBA8, b)}, {"a", offsetof(ColorRGBA8, a)}}},
        {"Rect",
         sizeof(Rectf),
         {{"x", offsetof(Rectf, x)}, {"y", offsetof(Rectf, y)}, {"width", offsetof(Rectf, width)}, {"height", offsetof(Rectf, height)}}},
        {"Bounds", sizeof(AABB), {{"center", offsetof(AABB, m_Center)}, {"extents", offsetof(AABB, m_Extent)}}},
        {"Ray", sizeof(Ray), {{"m_Origin", offsetof(Ray, origin)}, {"m_Direction", offsetof(Ray, direction)}}},
        {"BoneWeight",
         sizeof(BoneInfluence),
         {{"m_Weight0", offsetof(BoneInfluence, weight[0])},
          {"m_Weight3", offsetof(BoneInfluence, weight[3])},
          {"m_BoneIndex0", offsetof(BoneInfluence, boneIndex[0])},
          {"m_BoneIndex3", offsetof(BoneInfluence, boneIndex[3])}}},
        {"Plane", sizeof(Plane), {{"m_Normal", offsetof(Plane, normal)}, {"m_Distance", offsetof(Plane, distance)}}},
        {"Particle",
         sizeof(LegacyScriptParticle),
         {{"m_Position", offsetof(LegacyScriptParticle, position)},
          {"m_Velocity", offsetof(LegacyScriptParticle, velocity)},
          {"m_Size", offsetof(LegacyScriptParticle, size)},
          {"m_Rotation", offsetof(LegacyScriptParticle, rotation)},
          {"m_AngularVelocity", offsetof(LegacyScriptParticle, angularVelocity)},
          {"m_Energy", offsetof(LegacyScriptParticle, energy)},
          {"m_StartEnergy", offsetof(LegacyScriptParticle, startEnergy)},
          {"m_Color", offsetof(LegacyScriptParticle, color)}}},
        {"ParticleSystem/Particle",
         sizeof(ParticleSystemParticle),
         {{"m_Position", offsetof(ParticleSystemParticle, position)},
          {"m_Velocity", offsetof(ParticleSystemParticle, velocity)},
          {"m_AnimatedVelocity", offsetof(ParticleSystemParticle, animatedVelocity)},
          {"m_AxisOfRotation", offsetof(ParticleSystemParticle, axisOfRotation)},
          {"m_Rotation", offsetof(ParticleSystemParticle, rotation)},
          {"m_AngularVelocity", offsetof(ParticleSystemParticle, rotationalSpeed)},
          {"m_Size", offsetof(ParticleSystemParticle, size)},
          {"m_Color", offsetof(ParticleSystemParticle, color)},
          {"m_RandomSeed", offsetof(ParticleSystemParticle, randomSeed)},
          {"m_Lifetime", offsetof(ParticleSystemParticle, lifetime)},
          {"m_StartLifetime", offsetof(ParticleSystemParticle, startLifetime)},
          {"m_EmitAccumulator0", offsetof(ParticleSystemParticle, emitAccumulator)},
          {"m_EmitAccumulator1", offsetof(ParticleSystemParticle, emitAccumulator) + sizeof(float)}}},
        {"ParticleSystem/CollisionEvent",
         sizeof(ScriptParticleCollisionEvent),
         {{"m_Intersection", offsetof(ScriptParticleCollisionEvent, intersection)},
          {"m_Normal", offsetof(ScriptParticleCollisionEvent, normal)},
          {"m_Velocity", offsetof(ScriptParticleCollisionEvent, velocity)},
          {"m_ColliderInstanceID", offsetof(ScriptParticleCollisionEvent, colliderID)}}},
    };
    // Rows appended here are checked just as those above; their order decides only which failure
    // is reported first.
    rows.push_back({"NavMeshHit",
                    sizeof(NavMeshHitRecord),
                    {{"m_Position", offsetof(NavMeshHitRecord, position)},
                     {"m_Normal", offsetof(NavMeshHitRecord, normal)},
                     {"m_Distance", offsetof(NavMeshHitRecord, distance)},
                     {"m_Mask", offsetof(NavMeshHitRecord, mask)},
                     {"m_Hit", offsetof(NavMeshHitRecord, hit)}}});
    // The managed m_InstanceID holds the engine's ownerInstanceID.
    rows.push_back({"OffMeshLinkData",
                    sizeof(OffMeshLinkData),
                    {{"m_Valid", offsetof(OffMeshLinkData, valid)},
                     {"m_Activated", offsetof(OffMeshLinkData, activated)},
                     {"m_InstanceID", offsetof(OffMeshLinkData, ownerInstanceID)},
                     {"m_LinkType", offsetof(OffMeshLinkData, linkType)},
                     {"m_StartPos", offsetof(OffMeshLinkData, startPos)},
                     {"m_EndPos", offsetof(OffMeshLinkData, endPos)}}});
    // The engine side is the struct the physics bindings declare for scripts; m_FaceID faces
    // faceIndex and m_UV faces barycentricCoordinate.
    rows.push_back({"RaycastHit",
                    sizeof(Bindings::Physics::ManagedRaycastHit),
                    {{"m_Point", offsetof(Bindings::Physics::ManagedRaycastHit, point)},
                     {"m_Normal", offsetof(Bindings::Physics::ManagedRaycastHit, normal)},
                     {"m_FaceID", offsetof(Bindings::Physics::ManagedRaycastHit, faceIndex)},
                     {"m_Distance", offsetof(Bindings::Physics::ManagedRaycastHit, distance)},
                     {"m_UV", offsetof(Bindings::Physics::ManagedRaycastHit, barycentricCoordinate)},
                     {"m_Collider", offsetof(Bindings::Physics::ManagedRaycastHit, collider)}}});
    // Column by column, the row digit first: the name at index i has row i % 4 and column i / 4,
    // so index 6 is m21 and index 12 is m03.
    static const char* const kMatrixNames[16] = {"m00", "m10", "m20", "m30", "m01", "m11", "m21", "m31",
                                                 "m02", "m12", "m22", "m32", "m03", "m13", "m23", "m33"};
    LayoutRow matrix = {"Matrix4x4", sizeof(Matrix4x4f), {}};
    // Each element lies i floats into m_Data: m23 is index 14, hence 56 bytes in. A managed matrix
    // declared row by row would have m10 at 16 instead of 4 and fail.
    for (int i = 0; i < 16; ++i)
        matrix.fields.push_back({kMatrixNames[i], offsetof(Matrix4x4f, m_Data) + sizeof(float) * i});
    rows.push_back(matrix);
    return rows;
}
} // namespace

// A missing class or field ends the test at once, while a differing size or offset is recorded and
// the walk goes on, so one run can list many mismatches.
TEST(ValueTypeLayout, ManagedLayoutsEqualTheEngineTypes)
{
    ASSERT_TRUE(StartBindingsTestRuntime());
    // Mono counts a value type's offsets and instance size as if boxed, header included. With a
    // 16-byte header, a z reported at 24 lies 8 bytes into the value.
    const std::size_t header = g_ManagedLayout.objectHeaderSize;
    for (const LayoutRow& row : LayoutRows())
    {
        MonoClass* klass = EngineAssemblyClass(row.managedClass);
        ASSERT_NE(klass, nullptr) << row.managedClass;
        // Equal offsets would not be enough for a reference type, since scripts would then pass an
        // object's address, header first, instead of the value's.
        EXPECT_TRUE(MONO(mono_class_is_valuetype)(klass)) << row.managedClass;
        // A boxed value's size is the header and the value.
        EXPECT_EQ(static_cast<std::size_t>(MONO(mono_class_instance_size)(klass)) - header, row.engineSize)
            << row.managedClass;
        for (const FieldRow& field : row.fields)
        {
            MonoClassField* managed = MONO(mono_class_get_field_from_name)(klass, field.managedName);
            ASSERT_NE(managed, nullptr) << row.managedClass << "." << field.managedName;
            // The subtraction is unsigned, so an offset smaller than the header wraps to a huge
            // number and fails instead of matching by chance.
            EXPECT_EQ(MONO(mono_field_get_offset)(managed) - header, field.engineOffset)
                << row.managedClass << "." << field.managedName;
        }
    }
}
