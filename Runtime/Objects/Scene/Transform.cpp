/*
 * Keeps a position, rotation and scale relative to a parent and derives world-space values from
 * them. Plain reads walk up the parent chain, while the local-to-world matrix is cached per
 * transform and rebuilt on demand when its valid flag is clear. A scale class, derived from the
 * local scale, lets the matrix code skip scaling, so it must be recomputed whenever the scale is
 * written. World-space setters convert through the parent into local values; the notifying ones
 * finish with SendTransformChanged, the silent ones with InvalidateSubtree. Loading fills the
 * local values and links, and CheckConsistency repairs what was read.
 */
#include "Runtime/Objects/Scene/Transform.h"

#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/Behaviour.h"
#include "Runtime/Objects/Scene/TransformWalks.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <cmath>

namespace
{
// An absolute difference, so a scale of 1.00005 still counts as 1 and its matrix is built without
// scale.
constexpr float kScaleClassTolerance = 0.0001f;
constexpr float kSafeInverseMinimum = 0.00001f;
constexpr float kRadiansToDegrees = 57.29578f;
constexpr float kDegreesToRadians = 0.017453292f;
// One invalid transform and up to 30 invalid ancestors are rebuilt from the top in one pass.
constexpr int kMaxCachedChain = 31;

// Merges the classes of a parent chain. rawType is their OR, in which one mirrored level would
// leave the mirror bit set for good, so that bit is replaced by the XOR parity: two mirrored
// levels cancel out. Non-uniform scale anywhere in the chain overrides uniform.
int CombineTransformType(int rawType, int mirrorParity)
{
    int type = (rawType & ~kOddNegativeScaleTransform) | mirrorParity;
    if ((type & kNonUniformScaleTransform) != 0)
        type &= ~kUniformScaleTransform;
    return type;
}

float SafeInverse(float value)
{
    // A flattened axis gives 0 instead of infinity, so inverse transforms stay finite; 0.5 gives
    // 2, while 0 gives 0.
    return std::fabs(value) > kSafeInverseMinimum ? 1.0f / value : 0.0f;
}

Vector3f SafeInverseScale(const Vector3f& scale)
{
    return Vector3f(SafeInverse(scale.x), SafeInverse(scale.y), SafeInverse(scale.z));
}

Quaternionf NormalizedSafe(const Quaternionf& q)
{
    Quaternionf out;
    QuaternionNormalizeSafe(out, q);
    return out;
}

Quaternionf Multiply(const Quaternionf& a, const Quaternionf& b)
{
    Quaternionf out;
    QuaternionMultiply(out, a, b);
    return out;
}

// R x diag(scale): each column of the rotation scaled by its scale component.
Matrix3x3f RotationTimesScale(const Quaternionf& rotation, const Vector3f& scale)
{
    Matrix3x3f m;
    QuaternionToRotationMatrix(rotation, m);
    // Scaling columns puts the scale on the right of the rotation, so it acts along the local axes
    // before the turn.
    for (int column = 0; column < 3; ++column)
        m.SetColumn(column, m.GetColumn(column) * scale[column]);
    return m;
}

void ReplaceNonFinite(float& value)
{
    if (!std::isfinite(value))
        value = 0.0f;
}

} // namespace

// Sorts a scale into none, uniform, non-uniform or mirrored, where mirrored also carries the
// non-uniform bit. (2, 2, 2) is uniform, (-1, -1, -1) and (-1, 1, 1) are mirrored, and (-1, -1, 1)
// is plain non-uniform because its two sign flips amount to a rotation.
ScaleClass ComputeScaleClass(const Vector3f& scale)
{
    const bool uniform =
        std::fabs(scale.x - scale.y) < kScaleClassTolerance && std::fabs(scale.y - scale.z) < kScaleClassTolerance;
    const int mirrored = kNonUniformScaleTransform | kOddNegativeScaleTransform;
    if (uniform)
    {
        // Testing x is enough, since y and z have just been found nearly equal to it.
        if (std::fabs(scale.x - 1.0f) < kScaleClassTolerance)
            return kNoScaleTransform;
        return scale.x < 0.0f ? mirrored : kUniformScaleTransform;
    }
    return scale.x * scale.y * scale.z < 0.0f ? mirrored : kNonUniformScaleTransform;
}

// --- Object life ---

Transform::Transform(MemoryLabel label, ObjectCreationMode mode) : Component(label, mode)
{
    // The zero scale is a placeholder: Reset replaces it with one, and a read overwrites it.
    m_LocalPosition = Vector3f::zero;
    m_LocalScale = Vector3f::zero;
}

Transform::~Transform() = default;

void Transform::Reset()
{
    Component::Reset();
    m_LocalRotation = Quaternionf::Identity();
    m_LocalPosition = Vector3f::zero;
    m_LocalScale = Vector3f::one;
    RecomputeScaleClass();
    m_CacheValid = 0;
    m_HasChanged = 1;
    // A transform without a GameObject is reset without telling anyone.
    if (GetGameObject() != nullptr)
        SendTransformChanged(kResetChangeMask);
}

void Transform::AwakeAfterLoad(int awakeMode)
{
    Component::AwakeAfterLoad(awakeMode);
    // A parent waking in the same batch walks this subtree too: walking it again from every level
    // would make waking a deep chain quadratic.
    Transform* father = m_Father.Get();
    // True when both this transform and its father are in the batch being woken. For a chain A, B,
    // C woken together, A walks the whole subtree while B and C just mark themselves.
    const bool fatherWalks = father != nullptr && IsQueuedInBucketBeingAwoken(GetInstanceID()) &&
                             IsQueuedInBucketBeingAwoken(father->GetInstanceID());
    if (fatherWalks)
    {
        m_CacheValid = 0;
        m_HasChanged = 1;
    }
    else
    {
        InvalidateSubtree();
    }
    // Objects read from a file (bit 0) wait for their whole hierarchy before anyone is told.
    if ((awakeMode & 1) != 0)
        return;
    // The early return above can skip this because Transfer has already derived the class from the
    // scale it read.
    RecomputeScaleClass();
    if (!fatherWalks)
        SendTransformChanged(kScaleChangeMask);
}

// Answers the interest bit if the GameObject handles the change message, and 0 otherwise or
// without a GameObject. ReceiveMessageInterest stores the same bit as m_WantsChangeMessage.
std::uint32_t Transform::ReportMessageInterest()
{
    GameObject* gameObject = GetGameObject();
    if (gameObject != nullptr && gameObject->WillHandleMessage(kOnTransformChanged))
        return Morvo::kInterestTransformChanged;
    return 0;
}

void Transform::ReceiveMessageInterest(std::uint32_t mask)
{
    m_WantsChangeMessage = (mask & Morvo::kInterestTransformChanged) != 0 ? 1 : 0;
}

// The hierarchy links are skipped under InMemoryCopy: a clone builds its hierarchy itself.
template <typename TransferFunction>
void Transform::Transfer(TransferFunction& transfer)
{
    Component::Transfer(transfer);
    transfer.Transfer(m_LocalRotation, "m_LocalRotation", 0x800);
    transfer.Transfer(m_LocalPosition, "m_LocalPosition", 0x800);
    transfer.Transfer(m_LocalScale, "m_LocalScale", 0x800);
    // The class is not serialized, so it has to be derived again after new scale values are read.
    // A remap pass is left out.
    if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
        RecomputeScaleClass();
    if (transfer.IsInMemoryCopy())
        return;
    transfer.Transfer(m_Children, "m_Children", 0x10041);
    transfer.Transfer(m_Father, "m_Father", 0x10001);
}

// The template body lives in this source file, so each transfer type used from elsewhere needs an
// instantiation here or it will not link.
template void Transform::Transfer(SafeBinaryRead&);
template void Transform::Transfer(StreamedBinaryRead<true>&);
template void Transform::Transfer(ProxyTransfer&);
template void Transform::Transfer(RemapPPtrTransfer&);
template void Transform::Transfer(StreamedBinaryRead<false>&);
template void Transform::Transfer(StreamedBinaryWrite<false>&);

MORVO_IMPLEMENT_OBJECT_SERIALIZE(Transform)

Object* ProduceTransform(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(Transform, label)(label, mode);
}

namespace
{
// The hooks receive plain Component pointers and cast them unchecked, so the caller must pass a
// Transform, or a Behaviour for the last one.
Component* HookGetParent(Component* transform)
{
    return static_cast<Transform*>(transform)->GetParent();
}

int HookGetChildCount(Component* transform)
{
    return static_cast<Transform*>(transform)->GetChildCount();
}

Component* HookGetChild(Component* transform, int index)
{
    return static_cast<Transform*>(transform)->GetChild(index);
}

void HookDetachFromParent(Component* transform)
{
    static_cast<Transform*>(transform)->SetParent(nullptr, Transform::kKeepWorldPose);
}

bool HookIsBehaviourEnabled(Component* behaviour)
{
    return static_cast<Behaviour*>(behaviour)->GetEnabled();
}

// Filled by position, so the order must match the fields of TransformHierarchyHooks.
const Morvo::TransformHierarchyHooks kHierarchyHooks = {&HookGetParent, &HookGetChildCount, &HookGetChild,
                                                         &HookDetachFromParent, &HookIsBehaviourEnabled};
} // namespace

void InitializeTransformClass()
{
    Morvo::SetTransformHierarchyHooks(&kHierarchyHooks);
}

void CleanupTransformClass()
{
    // Clears the hooks only if they are still this table, so a table installed by someone else
    // stays in place.
    if (Morvo::GetTransformHierarchyHooks() == &kHierarchyHooks)
        Morvo::SetTransformHierarchyHooks(nullptr);
}

// --- World-space reads ---

Vector3f Transform::GetPosition()
{
    // The local position is already in the parent's space, so this transform's own rotation and
    // scale play no part. Each ancestor then scales, rotates and moves it: (1, 0, 0) under an
    // unrotated parent with scale 2 at (5, 0, 0) gives (7, 0, 0).
    Vector3f position = m_LocalPosition;
    ParentWalkGuard guard(this);
    for (Transform* a = GetParent(); a != nullptr && guard.Next(a); a = a->GetParent())
        position = Quaternionf::RotateVector(a->m_LocalRotation, Vector3f::Scale(position, a->m_LocalScale)) +
                   a->m_LocalPosition;
    return position;
}

Quaternionf Transform::GetRotation()
{
    // Each ancestor's rotation goes on the left. Scale is ignored, so mirroring does not show up
    // in the result.
    Quaternionf rotation = m_LocalRotation;
    ParentWalkGuard guard(this);
    for (Transform* a = GetParent(); a != nullptr && guard.Next(a); a = a->GetParent())
        rotation = Multiply(a->m_LocalRotation, rotation);
    return rotation;
}

void Transform::GetPositionAndRotation(Vector3f& position, Quaternionf& rotation)
{
    GetPositionAndRotationWithType(position, rotation);
}

// Collects position, rotation and transform type in one walk. The classes are ORed and the mirror
// bits XORed, which is the form CombineTransformType expects.
int Transform::GetPositionAndRotationWithType(Vector3f& position, Quaternionf& rotation)
{
    position = m_LocalPosition;
    rotation = m_LocalRotation;
    int rawType = m_ScaleClass;
    int parity = m_ScaleClass & kOddNegativeScaleTransform;
    ParentWalkGuard guard(this);
    for (Transform* a = GetParent(); a != nullptr && guard.Next(a); a = a->GetParent())
    {
        position = Quaternionf::RotateVector(a->m_LocalRotation, Vector3f::Scale(position, a->m_LocalScale)) +
                   a->m_LocalPosition;
        rotation = Multiply(a->m_LocalRotation, rotation);
        rawType |= a->m_ScaleClass;
        parity ^= a->m_ScaleClass & kOddNegativeScaleTransform;
    }
    return CombineTransformType(rawType, parity);
}

Vector3f Transform::TransformPoint(const Vector3f& point)
{
    // Unlike GetPosition, the walk begins at this transform, because the point is given in its
    // local space.
    Vector3f result = point;
    ParentWalkGuard guard(this);
    for (Transform* t = this; t != nullptr; t = t->GetParent())
    {
        // The guard was started with this transform, so it is asked about the ancestors alone.
        if (t != this && !guard.Next(t))
            break;
        result = Quaternionf::RotateVector(t->m_LocalRotation, Vector3f::Scale(result, t->m_LocalScale)) +
                 t->m_LocalPosition;
    }
    return result;
}

Vector3f Transform::TransformDirection(const Vector3f& direction)
{
    // Rotation alone is applied, so neither position nor scale affects the direction.
    return Quaternionf::RotateVector(GetRotation(), direction);
}

Vector3f Transform::InverseTransformDirection(const Vector3f& direction)
{
    return Quaternionf::RotateVector(Quaternionf::Conjugate(GetRotation()), direction);
}

// The root's inverse is applied first, then each level down to this transform.
Vector3f Transform::InverseTransformPoint(const Vector3f& point)
{
    AncestorChain chain(this);
    Vector3f result = point;
    for (int i = chain.Size() - 1; i >= 0; --i)
    {
        const Transform& t = *chain[i];
        result = Quaternionf::RotateVector(Quaternionf::Conjugate(t.m_LocalRotation), result - t.m_LocalPosition);
        // Undoes T, then R, then S, the reverse of TransformPoint. An axis with zero scale comes
        // out as 0, because its original coordinate cannot be recovered.
        if (t.m_ScaleClass != kNoScaleTransform)
            result = Vector3f::Scale(result, SafeInverseScale(t.m_LocalScale));
    }
    return result;
}

// Converts a world point into the space m_LocalPosition is stored in; for a root that is world
// space itself.
Vector3f Transform::ParentInverseTransformPoint(const Vector3f& point)
{
    Transform* parent = GetParent();
    return parent != nullptr ? parent->InverseTransformPoint(point) : point;
}

Quaternionf Transform::ToLocalRotation(const Quaternionf& worldRotation)
{
    Transform* parent = GetParent();
    if (parent == nullptr)
        return worldRotation;
    // The conjugate equals the inverse for unit rotations, so this removes the parent's part from
    // the left.
    return Multiply(Quaternionf::Conjugate(parent->GetRotation()), worldRotation);
}

// --- Matrices ---

void Transform::BuildOwnMatrix(Matrix4x4f& out) const
{
    // Relies on m_ScaleClass matching m_LocalScale: a stale class would drop a real scale from the
    // matrix.
    if (m_ScaleClass != kNoScaleTransform)
        out.SetTRS(m_LocalPosition, m_LocalRotation, m_LocalScale);
    else
        out.SetTR(m_LocalPosition, m_LocalRotation);
}

Matrix4x4f Transform::GetLocalToWorldMatrix()
{
    int type = 0;
    return GetCachedLocalToWorldMatrix(type);
}

Matrix4x4f Transform::GetCachedLocalToWorldMatrix(int& transformType)
{
    // The matrix and its type are written together, so one flag covers both.
    if (m_CacheValid == 0)
        RebuildCachedMatrices();
    transformType = m_CachedTransformType;
    return m_CachedLocalToWorld;
}

// Collects this transform and its invalid ancestors (at most 31), caches the one above them by the
// uncached walk when the chain goes on, then rebuilds the collected ones from the top down.
void Transform::RebuildCachedMatrices()
{
    Transform* chain[kMaxCachedChain];
    int count = 0;
    ParentWalkGuard guard(this);
    Transform* above = this;
    // Stops at a valid ancestor, past the root, or after 31 entries. With 40 invalid levels the
    // nearest 31 are collected and above is the 32nd, which is cached by a walk over the 8 beyond
    // it.
    while (above != nullptr && above->m_CacheValid == 0 && count < kMaxCachedChain)
    {
        chain[count++] = above;
        above = above->GetParent();
        if (above != nullptr && !guard.Next(above))
            above = nullptr; // a parent loop in unrepaired data: the loop's end counts as a root
    }
    if (above != nullptr && above->m_CacheValid == 0)
        above->CacheMatrixUncached();

    // The highest index is the topmost transform. Going down from it guarantees that each parent's
    // matrix is ready when its child multiplies by it.
    for (int i = count - 1; i >= 0; --i)
    {
        Transform& t = *chain[i];
        Matrix4x4f own;
        t.BuildOwnMatrix(own);
        // The topmost collected transform takes its parent from above, which is null when the
        // chain ended at a root.
        Transform* parent = i + 1 < count ? chain[i + 1] : above;
        int rawType = t.m_ScaleClass;
        int parity = t.m_ScaleClass & kOddNegativeScaleTransform;
        if (parent != nullptr)
        {
            MultiplyMatrices4x4Simd(parent->m_CachedLocalToWorld, own, t.m_CachedLocalToWorld);
            rawType |= parent->m_CachedTransformType;
            parity ^= parent->m_CachedTransformType & kOddNegativeScaleTransform;
        }
        else
        {
            t.m_CachedLocalToWorld = own;
        }
        t.m_CachedTransformType = static_cast<std::uint8_t>(CombineTransformType(rawType, parity));
        t.m_CacheValid = 1;
    }
}

// Multiplies each invalid ancestor's own matrix onto the left until a valid ancestor or the root;
// caches only this transform. A valid ancestor's cached type holds the mirror parity of its chain.
void Transform::CacheMatrixUncached()
{
    Matrix4x4f matrix;
    BuildOwnMatrix(matrix);
    int rawType = m_ScaleClass;
    int parity = m_ScaleClass & kOddNegativeScaleTransform;
    ParentWalkGuard guard(this);
    for (Transform* a = GetParent(); a != nullptr && guard.Next(a); a = a->GetParent())
    {
        if (a->m_CacheValid != 0)
        {
            // The right operand is also the output here, so the multiply must allow the two to
            // overlap.
            MultiplyMatrices4x4Simd(a->m_CachedLocalToWorld, matrix, matrix);
            rawType |= a->m_CachedTransformType;
            parity ^= a->m_CachedTransformType & kOddNegativeScaleTransform;
            // A valid ancestor's matrix already contains everything above it, so going on would
            // apply those levels twice.
            break;
        }
        Matrix4x4f own;
        a->BuildOwnMatrix(own);
        MultiplyMatrices4x4Simd(own, matrix, matrix);
        rawType |= a->m_ScaleClass;
        parity ^= a->m_ScaleClass & kOddNegativeScaleTransform;
    }
    // The invalid ancestors passed on the way stay invalid. A valid transform can therefore sit
    // below an invalid one, and code that clears caches cannot assume that an invalid transform
    // has nothing valid beneath it.
    m_CachedLocalToWorld = matrix;
    m_CachedTransformType = static_cast<std::uint8_t>(CombineTransformType(rawType, parity));
    m_CacheValid = 1;
}

// inverse scale x inverse(T x R) of each level, the root's rightmost.
Matrix4x4f Transform::GetWorldToLocalMatrix()
{
    // Built from the inverse of each level and not by inverting the cached matrix, so a zero scale
    // yields zeros on that axis instead of a failed inversion.
    AncestorChain chain(this);
    Matrix4x4f result = Matrix4x4f::identity;
    for (int i = chain.Size() - 1; i >= 0; --i)
    {
        const Transform& t = *chain[i];
        Matrix4x4f own;
        own.SetInverseTR(t.m_LocalPosition, t.m_LocalRotation);
        if (t.m_ScaleClass != kNoScaleTransform)
        {
            Matrix4x4f inverseScale;
            inverseScale.SetScale(SafeInverseScale(t.m_LocalScale));
            MultiplyMatrices4x4Simd(inverseScale, own, own);
        }
        if (i == chain.Size() - 1)
            result = own;
        else
            MultiplyMatrices4x4Simd(own, result, result);
    }
    return result;
}

// Only the axes are free of scale; the position still includes the effect of the ancestors'
// scales.
Matrix4x4f Transform::GetLocalToWorldMatrixNoScale()
{
    Vector3f position;
    Quaternionf rotation;
    GetPositionAndRotation(position, rotation);
    Matrix4x4f m;
    m.SetTR(position, rotation);
    return m;
}

Matrix4x4f Transform::GetWorldToLocalMatrixNoScale()
{
    Vector3f position;
    Quaternionf rotation;
    GetPositionAndRotation(position, rotation);
    Matrix4x4f m;
    m.SetInverseTR(position, rotation);
    return m;
}

Matrix3x3f Transform::GetWorldRotationAndScale()
{
    AncestorChain chain(this);
    Matrix3x3f result = Matrix3x3f::Identity();
    for (int i = chain.Size() - 1; i >= 0; --i)
    {
        const Transform& t = *chain[i];
        // Going from the root down, each level is multiplied on the right, so the root ends up
        // leftmost.
        result.Multiply(RotationTimesScale(t.m_LocalRotation, t.m_LocalScale));
    }
    return result;
}

// Takes the world rotation out of the combined rotation and scale and reads the diagonal. Any skew
// from rotated children under uneven scale lies off the diagonal and is dropped. A child turned 90
// degrees about z under a parent scaled (2, 1, 1) reports (1, 2, 1).
Vector3f Transform::GetLossyScale()
{
    Matrix3x3f inverseRotation;
    QuaternionToRotationMatrix(Quaternionf::Conjugate(GetRotation()), inverseRotation);
    inverseRotation.Multiply(GetWorldRotationAndScale());
    return Vector3f(inverseRotation.Get(0, 0), inverseRotation.Get(1, 1), inverseRotation.Get(2, 2));
}

int Transform::GetWorldScaleMatrix(Matrix4x4f& scaleMatrix)
{
    int type = 0;
    const Matrix4x4f localToWorld = GetCachedLocalToWorldMatrix(type);
    // Testing two bits is enough, since a mirrored class always has the non-uniform bit as well.
    if ((type & (kUniformScaleTransform | kNonUniformScaleTransform)) == 0)
    {
        scaleMatrix = Matrix4x4f::identity;
        return type;
    }
    scaleMatrix = GetWorldToLocalMatrixNoScale();
    // Removing the unscaled world pose from the full matrix leaves just the scale part, possibly
    // with skew.
    MultiplyMatrices4x4Simd(scaleMatrix, localToWorld, scaleMatrix);
    scaleMatrix.SetPosition(Vector3f::zero);
    return type;
}

// Splits the world transform for callers that treat scale apart. Without non-uniform scale the
// matrix keeps its scale and uniformScale is the product along the chain, so 2 under 3 gives 6.
// Otherwise the matrix is rigid, scaleMatrix holds the scale and uniformScale is 1.
int Transform::GetLocalToWorldMatrixAndScale(Matrix4x4f& matrix, Matrix4x4f& scaleMatrix, float& uniformScale)
{
    BuildOwnMatrix(matrix);
    uniformScale = m_LocalScale.x;
    int rawType = m_ScaleClass;
    int parity = m_ScaleClass & kOddNegativeScaleTransform;
    ParentWalkGuard guard(this);
    for (Transform* a = GetParent(); a != nullptr && guard.Next(a); a = a->GetParent())
    {
        Matrix4x4f own;
        a->BuildOwnMatrix(own);
        MultiplyMatrices4x4Simd(own, matrix, matrix);
        uniformScale *= a->m_LocalScale.x;
        rawType |= a->m_ScaleClass;
        parity ^= a->m_ScaleClass & kOddNegativeScaleTransform;
    }
    const int type = CombineTransformType(rawType, parity);
    if ((type & kNonUniformScaleTransform) == 0)
    {
        scaleMatrix = Matrix4x4f::identity;
        return type;
    }
    // The full matrix is copied first because the next line overwrites matrix with the unscaled
    // one.
    const Matrix4x4f full = matrix;
    matrix = GetLocalToWorldMatrixNoScale();
    scaleMatrix = GetWorldToLocalMatrixNoScale();
    MultiplyMatrices4x4Simd(scaleMatrix, full, scaleMatrix);
    scaleMatrix.SetPosition(Vector3f::zero);
    uniformScale = 1.0f;
    return type;
}

Vector3f Transform::GetLocalEulerAngles() const
{
    Vector3f euler;
    // Normalises a copy, because some setters store rotations as given; the stored value is not
    // changed.
    QuaternionToEulerRad(euler, NormalizedSafe(m_LocalRotation));
    return euler * kRadiansToDegrees;
}

// --- Setters ---

void Transform::SetLocalPosition(const Vector3f& position)
{
    m_LocalPosition = position;
    SendTransformChanged(kPositionChanged);
}

void Transform::SetLocalRotation(const Quaternionf& rotation)
{
    m_LocalRotation = NormalizedSafe(rotation);
    SendTransformChanged(kRotationChanged);
}

void Transform::SetLocalScale(const Vector3f& scale)
{
    m_LocalScale = scale;
    // Must come before the message, so that anyone who reads a matrix in response gets one built
    // with the right class.
    RecomputeScaleClass();
    SendTransformChanged(kScaleChangeMask);
}

void Transform::SetLocalEulerAngles(const Vector3f& degrees)
{
    Quaternionf rotation;
    QuaternionFromEulerRad(rotation, degrees * kDegreesToRadians);
    m_LocalRotation = NormalizedSafe(rotation);
    SendTransformChanged(kRotationChanged);
}

void Transform::SetLocalTRS(const Vector3f& position, const Quaternionf& rotation, const Vector3f& scale)
{
    m_LocalPosition = position;
    m_LocalRotation = NormalizedSafe(rotation);
    m_LocalScale = scale;
    RecomputeScaleClass();
    // One message covers the three writes, so listeners do not see a half-updated pose.
    SendTransformChanged(kScaleChangeMask);
}

void Transform::SetPosition(const Vector3f& position)
{
    SetPositionSilently(position);
    SendTransformChanged(kPositionChanged);
}

void Transform::SetRotation(const Quaternionf& rotation)
{
    // Converts first and normalises last, which also removes any length error that comes from the
    // parent's rotation.
    m_LocalRotation = NormalizedSafe(ToLocalRotation(rotation));
    SendTransformChanged(kRotationChanged);
}

void Transform::SetRotationUnnormalized(const Quaternionf& rotation)
{
    // Stores the converted rotation as it is, so the caller answers for its length.
    SetRotationSilently(rotation);
    SendTransformChanged(kRotationChanged);
}

void Transform::SetPositionAndRotation(const Vector3f& position, const Quaternionf& rotation)
{
    SetPositionAndRotationSilently(position, rotation);
    SendTransformChanged(kPositionChanged | kRotationChanged);
}

void Transform::SetPositionAndRotationUnnormalized(const Vector3f& position, const Quaternionf& rotation)
{
    m_LocalPosition = ParentInverseTransformPoint(position);
    m_LocalRotation = ToLocalRotation(rotation);
    SendTransformChanged(kPositionChanged | kRotationChanged);
}

void Transform::SetPositionAndRotationSilently(const Vector3f& position, const Quaternionf& rotation)
{
    // Both conversions read the parent chain and not this transform's own values, so the order of
    // the two writes does not matter.
    m_LocalPosition = ParentInverseTransformPoint(position);
    m_LocalRotation = NormalizedSafe(ToLocalRotation(rotation));
    // No message, but the children's cached matrices depend on this one.
    InvalidateSubtree();
}

void Transform::SetPositionSilently(const Vector3f& position)
{
    m_LocalPosition = ParentInverseTransformPoint(position);
    // No message, but the children's cached matrices depend on this one.
    InvalidateSubtree();
}

void Transform::SetRotationSilently(const Quaternionf& rotation)
{
    m_LocalRotation = ToLocalRotation(rotation);
    // No message, but the children's cached matrices depend on this one.
    InvalidateSubtree();
}

void Transform::SetWorldRotationAndScale(const Matrix3x3f& worldRotationAndScale)
{
    // Only the local scale is fitted to the matrix; the local rotation stays as it was.
    ApplyWorldRotationAndScale(worldRotationAndScale);
    SendTransformChanged(kScaleChangeMask);
}

// A chain that cannot be inverted (a zero scale above) keeps the local scale it had: the fit
// would otherwise store zeros that no later change of the parent could undo.
void Transform::ApplyWorldRotationAndScale(const Matrix3x3f& worldRotationAndScale)
{
    const Vector3f previousScale = m_LocalScale;
    // With the own scale set to one, the chain gives the ancestors' part times the own rotation.
    // Its inverse times the target leaves the missing scale on the diagonal: under a parent scaled
    // 2, a target of 6 gives 3. GetWorldRotationAndScale reads the scale directly, so the class
    // need not be updated for this step.
    m_LocalScale = Vector3f::one;
    Matrix3x3f inverse = GetWorldRotationAndScale();
    if (inverse.Invert())
    {
        inverse.Multiply(worldRotationAndScale);
        m_LocalScale = Vector3f(inverse.Get(0, 0), inverse.Get(1, 1), inverse.Get(2, 2));
    }
    else
    {
        m_LocalScale = previousScale;
    }
    RecomputeScaleClass();
    // Clears this transform's cache alone; the transforms below it are left to the caller.
    m_CacheValid = 0;
}

Vector3f Transform::GetPositionForPivot(const Vector3f& target, const Vector3f& localPivot)
{
    // Shifts the position by the distance the pivot has to travel. With the position at x = 1, the
    // pivot at 3 and the target at 10, the result is 8.
    return GetPosition() + (target - TransformPoint(localPivot));
}

void Transform::MovePivotTo(const Vector3f& target, const Vector3f& localPivot)
{
    SetPosition(GetPositionForPivot(target, localPivot));
}

namespace
{
// Rotation by angle about a non-zero axis; false for an axis too short to normalise.
bool AxisAngleQuaternion(const Vector3f& axis, float radians, Quaternionf& out)
{
    // Compares the squared length, so axes up to about 0.0032 long are refused, and out is left
    // unset.
    if (Vector3f::SqrMagnitude(axis) <= 0.00001f)
        return false;
    const Vector3f unit = Vector3f::Normalize(axis);
    // A quaternion stores half the angle: a turn of 180 degrees gives s = 1 and a w of 0.
    const float s = std::sin(radians * 0.5f);
    out = Quaternionf(unit.x * s, unit.y * s, unit.z * s, std::cos(radians * 0.5f));
    return true;
}
} // namespace

void Transform::RotateAroundLocal(const Vector3f& localAxis, float radians)
{
    Quaternionf q;
    if (!AxisAngleQuaternion(localAxis, radians, q))
        return;
    // The new rotation goes on the left, so the axis is taken in the parent's space, not in the
    // axes of this transform. An axis that is too short returns earlier, without a change or a
    // message.
    m_LocalRotation = Quaternionf::Normalize(Multiply(q, m_LocalRotation));
    SendTransformChanged(kRotationChanged);
}

void Transform::RotateAround(const Vector3f& worldAxis, float radians)
{
    // Brings the world axis into this transform's own axes, which is why the new rotation is
    // multiplied on the right below.
    const Vector3f localAxis = Quaternionf::RotateVector(Quaternionf::Conjugate(GetRotation()), worldAxis);
    Quaternionf q;
    if (!AxisAngleQuaternion(localAxis, radians, q))
        return;
    m_LocalRotation = Quaternionf::Normalize(Multiply(m_LocalRotation, q));
    SendTransformChanged(kRotationChanged);
}

// --- Repair after loading ---

void Transform::CheckConsistency()
{
    Component::CheckConsistency();
    // Has to precede the normalisation, where a single NaN component would spread to all four.
    for (int i = 0; i < 4; ++i)
        ReplaceNonFinite(m_LocalRotation[i]);
    for (int i = 0; i < 3; ++i)
    {
        ReplaceNonFinite(m_LocalPosition[i]);
        ReplaceNonFinite(m_LocalScale[i]);
    }
    m_LocalRotation = NormalizedSafe(m_LocalRotation);
    RecomputeScaleClass();
    // The values were written directly and no change message is sent here, so the matrix must be
    // marked stale by hand.
    m_CacheValid = 0;

    // Runs before the father is read, so the missing child link below is added to the father that
    // remains after the repair.
    RepairParentLoop();
    Transform* father = GetParent();
    // The upward link is taken as the truth: a father that does not list this transform gets it
    // appended. The index check prevents a second entry for a child already listed.
    if (father != nullptr && father->FindChildIndex(this) < 0)
        father->m_Children.push_back(TransformLink(this));
    RepairChildList();
}
