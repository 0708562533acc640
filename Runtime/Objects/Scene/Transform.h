#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Matrix3x3.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Objects/Scene/Component.h"
#include "Runtime/Objects/TaggedObjectPtr.h"

#include <cstdint>
#include <string_view>

class MessageIdentifier;
struct MessageData;

// The classification of one scale, and (combined along a parent chain) the transform type that
// renderers read: the bits of TransformTypeBits (0 none, 1 uniform, 2 non-uniform, 4 mirroring).
typedef int ScaleClass;

// 0 when the scale is (1, 1, 1) within 0.0001, 1 for any other uniform non-negative scale, 2 for a
// non-uniform scale, 6 when the scale mirrors space (uniform and negative, or an odd number of
// negative components).
ScaleClass ComputeScaleClass(const Vector3f& scale);

// The mask of OnTransformChanged.
enum TransformChangeMask : int
{
    kPositionChanged = 1,
    kRotationChanged = 2,
    kScaleChanged = 8,
    kAnimatedChange = 16,
    kParentChanged = 32,
    kCanvasLayoutChanged = 64,
    // What the scale setters send: a scale change moves and turns whatever hangs below.
    kScaleChangeMask = kPositionChanged | kRotationChanged | kScaleChanged,
    kResetChangeMask = kScaleChangeMask | kParentChanged,
};

// A game object's position, rotation and scale relative to its parent, and its place in the
// parent-child tree (class 4). Only local values are stored; world values are derived by walking
// the parent chain, and the local-to-world matrix is cached per transform until this transform or
// an ancestor changes. Main thread only.
class Transform : public Component
{
public:
    // Options of SetParent; they combine.
    enum SetParentOption : int
    {
        kKeepWorldPose = 1,
        kNoChangeMessages = 8,
    };
    // Nested path searches deeper than this answer none.
    static constexpr int kMaxPathSearchNesting = 2000;

    Transform(MemoryLabel label, ObjectCreationMode mode);
    ~Transform() override;

    void Reset() override;
    void AwakeAfterLoad(int awakeMode) override;
    void CheckConsistency() override;
    int GetClassIDVirtual() const override { return ClassID::Transform; }
    std::uint32_t ReportMessageInterest() override;
    void ReceiveMessageInterest(std::uint32_t mask) override;

    static constexpr int kClassID = ClassID::Transform;
    static const char* GetPPtrTypeString() { return "PPtr<Transform>"; }
    // Parent and child links resolve only to transforms.
    static constexpr int kLinkClassID = ClassID::Transform;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    // Local values.
    const Vector3f& GetLocalPosition() const { return m_LocalPosition; }
    const Quaternionf& GetLocalRotation() const { return m_LocalRotation; }
    const Vector3f& GetLocalScale() const { return m_LocalScale; }
    ScaleClass GetScaleClass() const { return m_ScaleClass; }
    Vector3f GetLocalEulerAngles() const;
    // Set by every change; only scripts clear it.
    bool GetHasChanged() const { return m_HasChanged != 0; }
    void SetHasChanged(bool changed) { m_HasChanged = changed ? 1 : 0; }
    bool HasValidCachedMatrix() const { return m_CacheValid != 0; }

    // World-space reads; each walks the parent chain.
    Vector3f GetPosition();
    Quaternionf GetRotation();
    void GetPositionAndRotation(Vector3f& position, Quaternionf& rotation);
    // Also the chain's transform type.
    int GetPositionAndRotationWithType(Vector3f& position, Quaternionf& rotation);
    Vector3f TransformPoint(const Vector3f& point);
    Vector3f TransformDirection(const Vector3f& direction);
    Vector3f InverseTransformPoint(const Vector3f& point);
    Vector3f InverseTransformDirection(const Vector3f& direction);

    // The cached local-to-world matrix, rebuilt for the invalid part of the chain when needed.
    Matrix4x4f GetLocalToWorldMatrix();
    Matrix4x4f GetCachedLocalToWorldMatrix(int& transformType);
    Matrix4x4f GetWorldToLocalMatrix();
    Matrix4x4f GetLocalToWorldMatrixNoScale();
    Matrix4x4f GetWorldToLocalMatrixNoScale();
    Matrix3x3f GetWorldRotationAndScale();
    Vector3f GetLossyScale();
    // Identity unless the chain scales; then the scale part of the local-to-world matrix.
    int GetWorldScaleMatrix(Matrix4x4f& scaleMatrix);
    // Uncached; a non-uniformly scaled chain is split into a rotation-translation matrix and a
    // scale matrix (factor 1), any other gives the full product and the product of x scales.
    int GetLocalToWorldMatrixAndScale(Matrix4x4f& matrix, Matrix4x4f& scaleMatrix, float& uniformScale);

    // Setters; each ends with a change notification unless its name says it is silent.
    void SetLocalPosition(const Vector3f& position);
    void SetLocalRotation(const Quaternionf& rotation);
    void SetLocalScale(const Vector3f& scale);
    void SetLocalEulerAngles(const Vector3f& degrees);
    void SetLocalTRS(const Vector3f& position, const Quaternionf& rotation, const Vector3f& scale);
    void SetPosition(const Vector3f& position);
    void SetRotation(const Quaternionf& rotation);
    void SetRotationUnnormalized(const Quaternionf& rotation);
    void SetPositionAndRotation(const Vector3f& position, const Quaternionf& rotation);
    void SetPositionAndRotationUnnormalized(const Vector3f& position, const Quaternionf& rotation);
    void SetPositionAndRotationSilently(const Vector3f& position, const Quaternionf& rotation);
    void SetPositionSilently(const Vector3f& position);
    void SetRotationSilently(const Quaternionf& rotation);
    // Keeps the rotation; fits the local scale's diagonal so that the world rotation-and-scale
    // comes as close to the given matrix as a diagonal allows.
    void SetWorldRotationAndScale(const Matrix3x3f& worldRotationAndScale);
    void MovePivotTo(const Vector3f& target, const Vector3f& localPivot);
    Vector3f GetPositionForPivot(const Vector3f& target, const Vector3f& localPivot);
    void RotateAroundLocal(const Vector3f& localAxis, float radians);
    void RotateAround(const Vector3f& worldAxis, float radians);

    // Hierarchy.
    Transform* GetParent() { return m_Father.Get(); }
    Transform* GetRoot();
    int GetChildCount() const { return static_cast<int>(m_Children.size()); }
    Transform* GetChild(int index) { return m_Children[static_cast<std::size_t>(index)].Get(); }
    int GetDepth();
    bool IsChildOf(Transform* ancestor);
    // Refuses (false, nothing changed) a parent that is this transform or below it, and changes
    // while either game object is being destroyed or (de)activated.
    bool SetParent(Transform* newParent, int options = kKeepWorldPose);
    int GetSiblingIndex();
    void SetAsFirstSibling();
    void SetAsLastSibling();
    void SetSiblingIndex(int index);
    // Leaves the father silently (destruction): out of its child list, no father link.
    void RemoveFromParent();
    // Links a fresh copy's children directly, each with this transform as its father: no
    // re-parenting and no change messages (cloning; defined with it).
    void SetClonedChildren(const dynamic_array<Transform*>& children);

    // "name/child/..." below this transform; ".." names the parent; a leading "/" searches the
    // scene's active roots instead.
    Transform* FindByPath(const char* path);
    // Searches from the active game objects of the scene.
    static Transform* FindInScene(const char* path);
    Transform* FindDescendantByName(const char* name);
    // Game-object names from below stop up to this transform, outermost first, joined with "/".
    EngineString GetPathFrom(Transform* stop);
    static void AppendPathComponent(EngineString& path, const char* name);

    // Invalidates the caches of this transform and its subtree and tells every game object in it
    // (children get mask | kPositionChanged).
    void SendTransformChanged(int mask);
    void BroadcastMessageToHierarchy(const MessageIdentifier& message, MessageData& data);

private:
    typedef TaggedObjectPtr<Transform> TransformLink;

    void RecomputeScaleClass() { m_ScaleClass = static_cast<std::uint8_t>(ComputeScaleClass(m_LocalScale)); }
    // Translation x rotation (x scale when the scale class is not 0).
    void BuildOwnMatrix(Matrix4x4f& out) const;
    void RebuildCachedMatrices();
    void CacheMatrixUncached();
    template <typename Visit>
    bool WalkSubtree(Visit&& visit);
    void InvalidateSubtree();
    Vector3f ParentInverseTransformPoint(const Vector3f& point);
    Quaternionf ToLocalRotation(const Quaternionf& worldRotation);
    Quaternionf NormalizedRotationFor(const Quaternionf& worldRotation);
    void ApplyWorldRotationAndScale(const Matrix3x3f& worldRotationAndScale);
    void MoveToSiblingPosition(int index);
    int FindChildIndex(Transform* child);
    bool EraseChild(Transform* child);
    Transform* FindByPath(std::string_view path);
    static Transform* FindInScene(std::string_view path);
    void RepairParentLoop();
    bool ChildListHasDuplicates();
    void RepairChildList();

    Quaternionf m_LocalRotation;
    Vector3f m_LocalPosition;
    Vector3f m_LocalScale;
    Matrix4x4f m_CachedLocalToWorld;
    std::uint8_t m_CachedTransformType = 0;
    std::uint8_t m_CacheValid = 0;
    std::uint8_t m_HasChanged = 0;
    std::uint8_t m_ScaleClass = 0;
    std::uint8_t m_WantsChangeMessage = 0;
    dynamic_array<TransformLink> m_Children{kMemDynamicArray};
    TransformLink m_Father;
    // The number of the last subtree walk that reached this transform.
    std::uint64_t m_WalkStamp = 0;
};

// The factory of class 4, and its class callbacks: initialisation installs the hierarchy hooks
// through which game objects reach their transforms; clean-up removes them.
Object* ProduceTransform(MemoryLabel label, ObjectCreationMode mode);
void InitializeTransformClass();
void CleanupTransformClass();
