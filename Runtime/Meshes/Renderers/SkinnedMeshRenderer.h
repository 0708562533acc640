#pragma once

#include <cstdint>
#include <string>

#include "Runtime/Foundation/Containers/IntrusiveList.h"
#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshSkinning.h"
#include "Runtime/Meshes/MeshUsers.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"

class Animator;
class Transform;
class VBO;
struct GPUSkinningInfo;
class SkinnedMeshRenderer;

// What the animation module's skin-matrix job needs to fill one renderer's matrices: the
// animator's skeleton, the bone binding, the root matrix, the bind poses and where to write.
struct BoneJob
{
    const void* skeleton = nullptr;
    const std::uint16_t* bindingIndices = nullptr;
    Matrix4x4f rootMatrix;
    std::int32_t boneCount = 0;
    // Null when the mesh has none.
    const Matrix4x4f* bindPoses = nullptr;
    Matrix4x4f* outMatrices = nullptr;
};

// The renderer's link in the global list of renderers to skin this frame.
struct SkinListNode : IntrusiveListNode
{
    SkinnedMeshRenderer* owner = nullptr;
};

// Flags of PrepareSkin.
enum SkinFlags : int
{
    // Never create the vertex buffer.
    kSkinNoBufferCreation = 1,
    // Write into the skinned output array (cloth) rather than the buffer.
    kSkinToOutputArray = 2,
    // Skin relative to the root's position only.
    kSkinRootPositionOnly = 4,
    kSkinAllowGPU = 8,
};

// Draws a mesh deformed by bones and blend shapes (class 137, renderer kind 2). The frame's
// skinning step fills one request per visible renderer; the device deforms them on its workers
// into each renderer's own vertex buffer, from which the sub-meshes are drawn with the mesh's
// indices. Bones are the transforms of m_Bones or, when that is empty, an animator's optimized
// bones through the animation module. Main thread only; skin jobs read the mesh and the request,
// and the step waits for them before it ends.
class SkinnedMeshRenderer : public Renderer
{
public:
    static constexpr std::uint8_t kRendererType = 2;

    SkinnedMeshRenderer(MemoryLabel label, ObjectCreationMode mode);
    ~SkinnedMeshRenderer() override;

    int GetClassIDVirtual() const override { return ClassID::SkinnedMeshRenderer; }
    void AwakeAfterLoad(int awakeMode) override;
    void Reset() override;
    void CheckConsistency() override;
    void Deactivate(int deactivateMode) override;
    void UpdateSceneMembership() override;
    void UpdateTransformInfo() override;

    void BecameVisible();
    void BecameInvisible();

    // Draws one sub-mesh from the renderer's skinned buffer, skinning first when this frame's
    // step has not.
    void Render(int subsetIndex, const ChannelBinding& channels) override;
    void Render(int subsetIndex) override;

    // Scripts.
    const dynamic_array<PPtr<Transform>>& GetBones() const { return m_Bones; }
    // A non-empty list drops the animator binding.
    void SetBones(const dynamic_array<PPtr<Transform>>& bones);
    PPtr<Transform> GetRootBone() const { return m_RootBone; }
    void SetRootBone(PPtr<Transform> root);
    int GetQuality() const { return m_Quality; }
    void SetQuality(int quality) { m_Quality = quality; }
    PPtr<Mesh> GetSharedMesh() const { return m_Mesh; }
    void SetSharedMesh(PPtr<Mesh> mesh);
    bool GetUpdateWhenOffscreen() const { return m_UpdateWhenOffscreen; }
    void SetUpdateWhenOffscreen(bool update);
    AABB GetLocalBounds();
    void SetLocalBounds(const AABB& bounds);
    float GetBlendShapeWeight(int index) const;
    void SetBlendShapeWeight(int index, float value);
    const dynamic_array<float>& GetBlendShapeWeights() const { return m_BlendShapeWeights; }
    // The current pose into out (positions, normals, tangents; other channels copied).
    void BakeMesh(Mesh& out);

    // Engine.
    Mesh* GetMesh() const { return m_CachedMesh; }
    void UpdateCachedMesh();
    Transform* GetRootBoneTransform() const;
    int GetBonesPerVertex() const;
    int GetActiveBlendShapeCount() const;
    bool UsesAnimatorBones() const;
    void BindToAnimator();
    void DropAnimatorBinding();
    int GetBoundBoneCount();
    Animator* GetBoundAnimator();
    bool GetBoneWorldMatrices(Matrix4x4f* out, int count);
    bool GetSkinMatrices(const Matrix4x4f& rootMatrix, Matrix4x4f* out, int count);
    bool PrepareSkin(std::uint32_t channelMask, int flags, SkinMeshInfo& request, BoneJob* boneJob);
    void SubmitSkin(SkinMeshInfo& request, bool lastGpu, std::uint32_t fence, int flags);
    bool SkinNow(std::uint32_t channelMask);
    bool IsInSkinList() const { return m_SkinNode.IsInList(); }
    void UpdateSkinListMembership(bool active);
    VBO* GetVertexBuffer() const { return m_VBO; }
    const dynamic_array<std::uint8_t>& GetSkinnedOutput() const { return m_SkinnedOutput; }
    void SetCloth(void* cloth) { m_Cloth = cloth; }
    void* GetCloth() const { return m_Cloth; }
    bool IsSkinPending() const { return m_SkinPending != 0; }
    bool IsMeshChanged() const { return m_MeshChanged != 0; }

    // Message handling.
    void OnMeshDeleted();
    void OnMeshModified();

    // The frame's skinning step: the normal pass (renderers without cloth) or the cloth pass.
    // outList, when given, receives the renderers that were skinned.
    static void SkinAll(bool clothPass, dynamic_array<SkinnedMeshRenderer*>* outList = nullptr);
    // The player loop's step: the normal pass.
    static void SkinAllVisible();
    // Copies each renderer's skinned output array into its vertex buffer (after cloth changed it).
    static void UploadSkinnedOutput(SkinnedMeshRenderer* const* renderers, int count);
    static int CountSkinList();

    static void InitializeClass();
    static void CleanupClass();

    static constexpr int kClassID = ClassID::SkinnedMeshRenderer;
    static const char* GetPPtrTypeString() { return "PPtr<SkinnedMeshRenderer>"; }
    MORVO_DECLARE_OBJECT_SERIALIZE();

private:
    void DropUnusableBounds();
    bool PrepareVertexBuffer(bool doSkin, bool doBlend, bool gpu, int flags);
    bool FillVertexBuffer();
    void DeleteVertexBuffer();
    bool ComputePoseBounds(const Matrix4x4f& toSpace, MinMaxBounds& out);
    static void AnimatorEvent(void* userData, Object* sender, int eventKind);

    PPtr<Mesh> m_Mesh;
    Mesh* m_CachedMesh = nullptr;
    dynamic_array<PPtr<Transform>> m_Bones;
    PPtr<Transform> m_RootBone;
    dynamic_array<std::uint16_t> m_AnimatorBinding;
    // Held by instance ID: the animator's release event clears it, but a stale ID finds nothing.
    std::int32_t m_BoundAnimatorID = 0;
    bool m_AnimatorBindingTried = false;
    std::int32_t m_BlendShapeChannelCount = 0;
    dynamic_array<float> m_BlendShapeWeights;
    AABB m_AABB;
    std::int32_t m_Quality = 0;
    bool m_UpdateWhenOffscreen = false;
    bool m_DirtyAABB = true;
    std::uint8_t m_Visible = 0;
    VBO* m_VBO = nullptr;
    dynamic_array<std::uint8_t> m_SkinnedOutput;
    std::uint32_t m_MeshChannelMask = 0;
    // What the buffer was last filled with; a mesh whose size or layout moved refills it even when
    // no change message reached the renderer.
    std::uint32_t m_FilledVertexCount = 0;
    std::uint32_t m_FilledStride = 0;
    std::uint32_t m_FilledChannelMask = 0;
    std::uint8_t m_MeshChanged = 1;
    std::uint8_t m_SkinPending = 0;
    void* m_Cloth = nullptr;
    GPUSkinningInfo* m_GPUSkinningInfo = nullptr;
    MeshUserNode m_MeshNode;
    SkinListNode m_SkinNode;
};

Object* ProduceSkinnedMeshRenderer(MemoryLabel label, ObjectCreationMode mode);

// Blend-shape channel lookups on a mesh's shapes: the name (empty outside the list), the index by
// exact name or by name hash (first match, -1 when none).
const char* GetBlendShapeChannelName(const BlendShapeData& shapes, int index);
int GetBlendShapeChannelIndex(const BlendShapeData& shapes, const char* name);
int GetBlendShapeChannelIndexByHash(const BlendShapeData& shapes, std::uint32_t nameHash);

// Cloth takes the skinned vertices of the cloth pass (normals and tangents null when absent). The
// physics module installs it; without it the cloth pass only skins.
typedef void (*ClothSkinUpdate)(void* cloth, std::uint8_t* vertices, std::uint8_t* normals, std::uint8_t* tangents,
                                int stride);
void SetClothSkinUpdate(ClothSkinUpdate update);

// The blend-shape curves' stored paths: "m_BlendShapeWeights.Array.data[<n>]" and
// "blendShape.<channel name>". An empty string when the path or the target does not fit.
std::string BlendShapeAttributeFromSerializedPath(Object* target, const char* path);
std::string BlendShapeSerializedPathFromChannel(int channelIndex);
