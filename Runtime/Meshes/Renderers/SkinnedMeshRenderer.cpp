/*
 * Draw-side state of a mesh that is deformed by bones and blend shapes. The mesh link is resolved
 * into a cached pointer, and bone matrices come either from the renderer's own bone list or, if
 * that is empty, from an animator found up the hierarchy and bound on first use.
 * UpdateTransformInfo turns root bone, pose and stored box into the world matrix and bounds;
 * setters and messages mostly just mark these as stale. Visible, enabled and active renderers are
 * linked into one shared list for the skinning step, which InitializeClass must create first.
 * Animation curves reach the blend-shape weights through a binding object registered there too.
 */
#include "Runtime/Meshes/Renderers/SkinnedMeshRenderer.h"

#include <cmath>
#include <cstring>

#include "Runtime/Foundation/Hash/Crc32.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/GfxDevice/GPUSkinningInfo.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Rendering/AnimationBindings.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Serialization/SafeBinaryRead.h"

namespace
{
// Weights at or below this count as switched off in GetActiveBlendShapeCount.
constexpr float kSmallestBlendWeight = 0.0001f;
constexpr float kTransformTypeTolerance = 0.00001f;
// What BindValue returns for a curve it could bind; 0 stands for a curve it could not.
constexpr int kFloatValueType = 100002;
constexpr const char kBlendShapePrefix[] = "blendShape.";
// BlendShapeSerializedPathFromChannel adds the index and the closing bracket;
// BlendShapeAttributeFromSerializedPath reads the index back.
constexpr const char kWeightPathPrefix[] = "m_BlendShapeWeights.Array.data[";

// Renderers visible, enabled and active; made by the class initialisation.
IntrusiveList* gSkinList = nullptr;

SkinnedMeshRenderer* AsSkinned(Object* receiver)
{
    return dynamic_cast<SkinnedMeshRenderer*>(receiver);
}

Transform* TransformOfID(std::int32_t instanceID)
{
    // The class is tested before the static cast, because an ID taken from stored data can name an
    // object of any class.
    Object* object = InstanceIDToObject(instanceID);
    return object != nullptr && object->IsDerivedFromClass(ClassID::Transform) ? static_cast<Transform*>(object)
                                                                              : nullptr;
}

bool IsFiniteBox(const AABB& box)
{
    // isfinite refuses both NaN and infinity. An extent of 0 passes, so a flat or empty box is
    // accepted.
    for (int i = 0; i < 3; ++i)
        if (!std::isfinite(box.m_Center[i]) || !std::isfinite(box.m_Extent[i]) || box.m_Extent[i] < 0.0f)
            return false;
    return true;
}

// Passes IsFiniteBox, so it is m_DirtyAABB and not the zero box itself that asks for a new
// computation.
const AABB kZeroBox(Vector3f(0.0f, 0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f));

// The message system calls plain functions; this one and the three below find the renderer behind
// the receiver and forward to its method. A receiver of another class is ignored.
void BecameVisibleMessage(Object* receiver, int, MessageData&)
{
    if (SkinnedMeshRenderer* renderer = AsSkinned(receiver))
        renderer->BecameVisible();
}

void BecameInvisibleMessage(Object* receiver, int, MessageData&)
{
    if (SkinnedMeshRenderer* renderer = AsSkinned(receiver))
        renderer->BecameInvisible();
}

void MeshDeletedMessage(Object* receiver, int, MessageData&)
{
    if (SkinnedMeshRenderer* renderer = AsSkinned(receiver))
        renderer->OnMeshDeleted();
}

void MeshModifiedMessage(Object* receiver, int, MessageData&)
{
    if (SkinnedMeshRenderer* renderer = AsSkinned(receiver))
        renderer->OnMeshModified();
}

// Blend-shape weights of "blendShape.<channel name>" curves; the bound word is the channel index.
class BlendShapeAnimationBinding : public CustomBindingHandler
{
public:
    float GetFloatValue(const AnimationBoundCurve& bound) override
    {
        // The attribute is a channel index here, so BindValue must have run on the curve first.
        SkinnedMeshRenderer* renderer = AsSkinned(bound.targetObject);
        return renderer != nullptr ? renderer->GetBlendShapeWeight(int(bound.attribute)) : 0.0f;
    }
    void SetFloatValue(const AnimationBoundCurve& bound, float value) override
    {
        if (SkinnedMeshRenderer* renderer = AsSkinned(bound.targetObject))
            renderer->SetBlendShapeWeight(int(bound.attribute), value);
    }
    // Weights are floats and GenerateBinding refuses object reference curves, so the two object
    // accessors have nothing to do.
    void SetPPtrValue(const AnimationBoundCurve&, std::int32_t) override {}
    std::int32_t GetPPtrValue(const AnimationBoundCurve&) override { return 0; }
    bool GenerateBinding(const char* attributePath, bool objectReferenceCurve, std::uint32_t& attribute) override
    {
        const std::size_t prefix = sizeof(kBlendShapePrefix) - 1;
        if (objectReferenceCurve || attributePath == nullptr || std::strncmp(attributePath, kBlendShapePrefix, prefix) != 0)
            return false;
        // Just the part after the prefix is hashed: "blendShape.smile" yields the hash of "smile",
        // which BindValue later looks up among the mesh's channels.
        attribute = Crc32OfString(attributePath + prefix);
        return true;
    }
    int BindValue(AnimationBoundCurve& bound) override
    {
        SkinnedMeshRenderer* renderer = AsSkinned(bound.targetObject);
        Mesh* mesh = renderer != nullptr ? renderer->GetMesh() : nullptr;
        if (mesh == nullptr)
            return 0;
        // Turns the name hash into a channel index once, so that the per-frame accessors need no
        // search. The hash is overwritten below; binding the same curve again needs the hash put
        // back first.
        const int channel = GetBlendShapeChannelIndexByHash(mesh->GetBlendShapes(), bound.attribute);
        if (channel < 0)
            return 0;
        bound.attribute = std::uint32_t(channel);
        return kFloatValueType;
    }
};
BlendShapeAnimationBinding* gBlendShapeBinding = nullptr;
} // namespace

SkinnedMeshRenderer::SkinnedMeshRenderer(MemoryLabel label, ObjectCreationMode mode)
    : Renderer(kRendererType, label, mode), m_Bones(label), m_AnimatorBinding(label), m_BlendShapeWeights(label),
      m_SkinnedOutput(label), m_MeshNode(this)
{
    // Lets code that walks the skin list get from a node back to its renderer.
    m_SkinNode.owner = this;
}

SkinnedMeshRenderer::~SkinnedMeshRenderer()
{
    // The skinning data belongs to the device, so it can be handed back only while a device
    // exists.
    if (m_GPUSkinningInfo != nullptr && IsGfxDeviceCreated())
        GetGfxDevice().DeleteGPUSkinningInfo(m_GPUSkinningInfo);
    m_GPUSkinningInfo = nullptr;
    DeleteVertexBuffer();
    // Removes the event registered with the animator, whose user data is this object; a later
    // event would otherwise call into freed memory.
    DropAnimatorBinding();
    // Both nodes are members of this object, so they must leave their lists before its memory
    // goes.
    m_SkinNode.Unlink();
    m_MeshNode.Unlink();
}

Object* ProduceSkinnedMeshRenderer(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(SkinnedMeshRenderer, label)(label, mode);
}

void SkinnedMeshRenderer::InitializeClass()
{
    gSkinList = MORVO_NEW(IntrusiveList, kMemRenderer)();
    // Data stored under the former names is still read. The mesh link needs the type equivalence
    // below as well, because its type name changed along with the field name.
    RegisterRenamedField("SkinnedMeshRenderer", "m_LodMesh", "m_Mesh");
    RegisterRenamedField("SkinnedMeshRenderer", "m_Animation", "m_DisableAnimationWhenOffscreen");
    RegisterTypeEquivalence("PPtr<LodMesh>", "PPtr<Mesh>");
    if (HasMessageHandler())
    {
        RegisterMessageCallback(ClassID::SkinnedMeshRenderer, kOnBecameVisible, &BecameVisibleMessage, 0);
        RegisterMessageCallback(ClassID::SkinnedMeshRenderer, kOnBecameInvisible, &BecameInvisibleMessage, 0);
        RegisterMessageCallback(ClassID::SkinnedMeshRenderer, kOnDidModifyMeshDelete, &MeshDeletedMessage,
                                ClassID::Mesh);
        RegisterMessageCallback(ClassID::SkinnedMeshRenderer, kOnDidModifyMesh, &MeshModifiedMessage, 0);
    }
    // Created with plain new and owned by this file; CleanupClass deletes it the matching way.
    gBlendShapeBinding = new BlendShapeAnimationBinding();
    GetAnimationBindingRegistry().Register(ClassID::SkinnedMeshRenderer, kSkinnedMeshBlendShape, gBlendShapeBinding);
}

void SkinnedMeshRenderer::CleanupClass()
{
    // Unregister first, so that the registry does not hold a pointer to a deleted binding.
    GetAnimationBindingRegistry().Unregister(ClassID::SkinnedMeshRenderer, kSkinnedMeshBlendShape);
    delete gBlendShapeBinding;
    gBlendShapeBinding = nullptr;
    // Renderers still listed unlink themselves from the list's nodes only; the sentinel goes.
    if (gSkinList != nullptr)
        while (IntrusiveListNode* node = gSkinList->First())
            node->Unlink();
    MORVO_DELETE(gSkinList, kMemRenderer);
    gSkinList = nullptr;
}

// The order of the calls and the alignments define the stored layout, so a field moved or inserted
// here changes how existing data is read. The base class's fields come first.
template <typename TransferFunction>
void SkinnedMeshRenderer::Transfer(TransferFunction& transfer)
{
    Renderer::Transfer(transfer);
    transfer.DeclareVersion(2);
    transfer.Transfer(m_Quality, "m_Quality", 0x800);
    transfer.Transfer(m_UpdateWhenOffscreen, "m_UpdateWhenOffscreen", 0x800);
    transfer.Align();
    transfer.Transfer(m_Mesh, "m_Mesh");
    transfer.Transfer(m_Bones, "m_Bones", 1);
    transfer.Align();
    transfer.Transfer(m_BlendShapeWeights, "m_BlendShapeWeights");
    transfer.Transfer(m_RootBone, "m_RootBone");
    transfer.Transfer(m_AABB, "m_AABB");
    transfer.Transfer(m_DirtyAABB, "m_DirtyAABB", 1);
    transfer.Align();
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(SkinnedMeshRenderer)

void SkinnedMeshRenderer::DropUnusableBounds()
{
    // Stored bounds that are not a box (not finite, negative extent) are computed again from the
    // pose; culling would otherwise take them as they are.
    if (!IsFiniteBox(m_AABB))
    {
        // With the flag set, UpdateTransformInfo replaces the zero box as soon as a pose or a mesh
        // is available.
        m_AABB = kZeroBox;
        m_DirtyAABB = true;
    }
}

void SkinnedMeshRenderer::CheckConsistency()
{
    Renderer::CheckConsistency();
    DropUnusableBounds();
}

void SkinnedMeshRenderer::AwakeAfterLoad(int awakeMode)
{
    // Created once and kept; later awakes reuse it. Without a graphics device the pointer stays
    // null.
    if (m_GPUSkinningInfo == nullptr && IsGfxDeviceCreated())
        m_GPUSkinningInfo = GetGfxDevice().CreateGPUSkinningInfo();
    Renderer::AwakeAfterLoad(awakeMode);
    DropUnusableBounds();
    // Must come before the resize at the end, because it sets the channel count that the resize
    // uses.
    UpdateCachedMesh();
    UpdateSkinListMembership(IsActive());
    SetTransformAndBoundsDirty();
    // Fits the stored weights to the mesh: 2 stored weights on a mesh with 5 channels gain three
    // zeros, and surplus weights are cut off.
    m_BlendShapeWeights.resize(std::size_t(m_BlendShapeChannelCount), 0.0f);
}

void SkinnedMeshRenderer::Reset()
{
    Renderer::Reset();
    m_Quality = 0;
    m_UpdateWhenOffscreen = false;
    m_AABB = kZeroBox;
}

void SkinnedMeshRenderer::Deactivate(int deactivateMode)
{
    Renderer::Deactivate(deactivateMode);
    // An inactive renderer must not be skinned. The animator binding can go too, since it is made
    // again on the next request.
    m_SkinNode.Unlink();
    DropAnimatorBinding();
}

void SkinnedMeshRenderer::UpdateSkinListMembership(bool active)
{
    // The one place that decides on list membership. Callers must update m_Visible or the enabled
    // state before they call it.
    const bool wanted = m_Visible != 0 && GetEnabled() && active;
    if (!wanted)
        m_SkinNode.Unlink();
    else if (!m_SkinNode.IsInList() && gSkinList != nullptr)
        gSkinList->PushFront(m_SkinNode);
}

void SkinnedMeshRenderer::UpdateSceneMembership()
{
    const bool active = IsActive();
    // In these two cases the bounds depend on transforms other than the renderer's own, so it goes
    // on the update list and starts with stale bounds.
    if (GetEnabled() && active && (m_UpdateWhenOffscreen || m_RootBone.GetInstanceID() != 0))
    {
        SetInUpdateList(true);
        SetTransformAndBoundsDirty();
    }
    UpdateSkinListMembership(active);
    Renderer::UpdateSceneMembership();
}

void SkinnedMeshRenderer::BecameVisible()
{
    // Set before UpdateSkinListMembership, which reads it.
    m_Visible = 1;
    if (m_UpdateWhenOffscreen || m_RootBone.GetInstanceID() != 0)
        m_TransformInfoDirty = 1;
    UpdateSkinListMembership(IsActive());
    m_SkinPending = 1;
}

void SkinnedMeshRenderer::BecameInvisible()
{
    m_Visible = 0;
    UpdateSkinListMembership(IsActive());
}

void SkinnedMeshRenderer::UpdateCachedMesh()
{
    // A stored link may name an object of any class: only a mesh is cached.
    Mesh* mesh = static_cast<Mesh*>(InstanceIDToObjectOfClass(m_Mesh.GetInstanceID(), ClassID::Mesh));
    // The same mesh again causes no relinking and leaves the bounds as they are.
    if (mesh != m_CachedMesh)
    {
        m_MeshChanged = 1;
        m_CachedMesh = mesh;
        SetTransformAndBoundsDirty();
        // The node can be in one user list at a time, so it leaves the old mesh's list before it
        // joins the new one.
        m_MeshNode.Unlink();
        if (mesh != nullptr)
            mesh->GetUserList().PushFront(m_MeshNode);
    }
    // Runs even if the mesh pointer is unchanged, since its channels and bones may have been
    // replaced. The binding holds one index per bone of the mesh and is therefore dropped as well.
    m_BlendShapeChannelCount = mesh != nullptr ? std::int32_t(mesh->GetBlendShapes().channels.size()) : 0;
    DropAnimatorBinding();
}

void SkinnedMeshRenderer::OnMeshDeleted()
{
    // Clears the cached pointer but keeps the link in m_Mesh, so a later UpdateCachedMesh can
    // resolve it again. With a channel count of 0, weight reads return 0.
    m_CachedMesh = nullptr;
    m_BlendShapeChannelCount = 0;
    m_MeshNode.Unlink();
}

void SkinnedMeshRenderer::OnMeshModified()
{
    m_MeshChanged = 1;
}

void SkinnedMeshRenderer::SetSharedMesh(PPtr<Mesh> mesh)
{
    m_Mesh = mesh;
    // The weight array is not resized here; SetBlendShapeWeight grows it when needed and
    // GetBlendShapeWeight reads missing entries as 0.
    UpdateCachedMesh();
}

void SkinnedMeshRenderer::SetBones(const dynamic_array<PPtr<Transform>>& bones)
{
    m_Bones.assign(bones.begin(), bones.end());
    // A filled list takes over from the animator, so the binding has no more use. An empty one
    // leaves it alone, because GetBoneWorldMatrices then relies on it.
    if (!m_Bones.empty())
        DropAnimatorBinding();
}

void SkinnedMeshRenderer::SetRootBone(PPtr<Transform> root)
{
    m_RootBone = root;
}

void SkinnedMeshRenderer::SetUpdateWhenOffscreen(bool update)
{
    m_UpdateWhenOffscreen = update;
    SetInUpdateList(IsActive());
    SetBoundsDirty();
}

AABB SkinnedMeshRenderer::GetLocalBounds()
{
    // Bounds are computed on request. The update runs even if m_AABB is returned in the end,
    // because it may refresh that box too when m_DirtyAABB is set.
    if (m_TransformInfoDirty != 0 || m_BoundsDirty != 0)
    {
        UpdateTransformInfo();
        m_TransformInfoDirty = 0;
        m_BoundsDirty = 0;
    }
    return m_UpdateWhenOffscreen ? m_LocalAABB : m_AABB;
}

void SkinnedMeshRenderer::SetLocalBounds(const AABB& bounds)
{
    m_AABB = bounds;
    // Keeps UpdateTransformInfo from replacing the given box with a computed one.
    m_DirtyAABB = false;
}

float SkinnedMeshRenderer::GetBlendShapeWeight(int index) const
{
    // Both limits are needed: the array may be shorter than the mesh's channel count after a mesh
    // change, or longer if the new mesh has fewer channels.
    if (index < 0 || index >= int(m_BlendShapeWeights.size()) || index >= m_BlendShapeChannelCount)
        return 0.0f;
    return m_BlendShapeWeights[std::size_t(index)];
}

void SkinnedMeshRenderer::SetBlendShapeWeight(int index, float value)
{
    if (index < 0 || index >= m_BlendShapeChannelCount)
    {
        ErrorString(FormatString("Array index (%d) is out of bounds (size=%d)", index, int(m_BlendShapeWeights.size())));
        return;
    }
    // The index is valid for the mesh but the array is still short, so it grows to the full
    // channel count, with zeros for the new weights.
    if (std::size_t(index) >= m_BlendShapeWeights.size())
        m_BlendShapeWeights.resize(std::size_t(m_BlendShapeChannelCount), 0.0f);
    m_BlendShapeWeights[std::size_t(index)] = value;
}

int SkinnedMeshRenderer::GetActiveBlendShapeCount() const
{
    // The result is the index of the last active channel plus one, not the number of active ones:
    // weights 0, 50, 0, 20, 0 give 4. A loop up to the result covers every active channel.
    const int count = std::min(int(m_BlendShapeWeights.size()), m_BlendShapeChannelCount);
    for (int i = count - 1; i >= 0; --i)
        if (m_BlendShapeWeights[std::size_t(i)] > kSmallestBlendWeight)
            return i + 1;
    return 0;
}

Transform* SkinnedMeshRenderer::GetRootBoneTransform() const
{
    if (Transform* root = TransformOfID(m_RootBone.GetInstanceID()))
        return root;
    // A missing root bone falls back to the renderer's own transform. That can be null as well,
    // which UpdateTransformInfo handles.
    return GetRenderingTransform();
}

int SkinnedMeshRenderer::GetBonesPerVertex() const
{
    // Stored or script values other than 1, 2 and 4 follow the quality level, as 0 does.
    if (m_Quality == 1 || m_Quality == 2 || m_Quality == 4)
        return m_Quality;
    const QualitySettings* quality = QualitySettings::Get();
    const int weights = quality != nullptr ? quality->GetCurrent().blendWeights : 4;
    // A quality level other than 1 or 2, or missing settings, means 4 weights.
    return weights == 1 || weights == 2 ? weights : 4;
}

bool SkinnedMeshRenderer::UsesAnimatorBones() const
{
    // True for a mesh that has a skeleton while the renderer names no bones itself, so the pose
    // has to come from an animator.
    return m_Bones.empty() && m_CachedMesh != nullptr && !m_CachedMesh->GetBindPoses().empty();
}

// Animator binding ---------------------------------------------------------------------------

void SkinnedMeshRenderer::AnimatorEvent(void* userData, Object*, int eventKind)
{
    // The animator's data is released or the animator goes: the indices name nothing any more.
    if (eventKind == kObjectEventAnimatorDataReleased || eventKind == kObjectEventDestroyed)
        static_cast<SkinnedMeshRenderer*>(userData)->DropAnimatorBinding();
}

void SkinnedMeshRenderer::DropAnimatorBinding()
{
    // The animator is looked up by ID rather than kept as a pointer, because it may have been
    // destroyed in the meantime.
    if (Object* animator = InstanceIDToObject(m_BoundAnimatorID))
        animator->RemoveEvent(&AnimatorEvent, this);
    m_BoundAnimatorID = 0;
    m_AnimatorBinding.clear();
    // Allows the next GetBoundBoneCount or GetBoundAnimator to search again.
    m_AnimatorBindingTried = false;
}

void SkinnedMeshRenderer::BindToAnimator()
{
    DropAnimatorBinding();
    // Set before the early returns, so a failed search is not repeated on each request but waits
    // until the binding is dropped.
    m_AnimatorBindingTried = true;
    Mesh* mesh = m_CachedMesh;
    if (mesh == nullptr)
        return;
    const dynamic_array<std::uint32_t>& hashes = mesh->GetBoneNameHashes();
    // The matrices are later matched to bind poses by index, so there must be exactly one name
    // hash per bind pose.
    if (hashes.size() != mesh->GetBindPoses().size())
    {
        ErrorStringObject("Bones do not match bindpose.", mesh->GetInstanceID());
        return;
    }
    // The animator of the game object or of its nearest ancestor; parents walked by loop.
    Object* animator = nullptr;
    Morvo::GameObject* gameObject = GetGameObject();
    Transform* transform = gameObject != nullptr ? GetRenderingTransform() : nullptr;
    // Starts at the renderer's own object and stops at the first animator. The depth limit ends
    // the walk even if the parent links never reach null.
    for (int depth = 0; transform != nullptr && animator == nullptr && depth < 100000; ++depth)
    {
        if (Morvo::GameObject* owner = transform->GetGameObject())
            animator = owner->FindComponentDerivedFrom(ClassID::Animator);
        transform = transform->GetParent();
    }
    AnimationModuleInterface* module = AnimationModuleInterface::Get();
    if (animator == nullptr || module == nullptr)
        return;
    m_AnimatorBinding.resize(hashes.size(), 0);
    if (!module->BindSkinBones(reinterpret_cast<Animator*>(animator), hashes.data(), int(hashes.size()),
                               m_AnimatorBinding.data()))
        m_AnimatorBinding.clear();
    // Done even when binding failed and the indices were cleared: the animator's event then drops
    // the failed state, and a new attempt becomes possible.
    m_BoundAnimatorID = animator->GetInstanceID();
    animator->AddEvent(&AnimatorEvent, this);
}

int SkinnedMeshRenderer::GetBoundBoneCount()
{
    // Binds on first use. A result of 0 after that means there is no usable binding.
    if (!m_AnimatorBindingTried)
        BindToAnimator();
    return int(m_AnimatorBinding.size());
}

Animator* SkinnedMeshRenderer::GetBoundAnimator()
{
    if (!m_AnimatorBindingTried)
        BindToAnimator();
    return reinterpret_cast<Animator*>(InstanceIDToObjectOfClass(m_BoundAnimatorID, ClassID::Animator));
}

bool SkinnedMeshRenderer::GetBoneWorldMatrices(Matrix4x4f* out, int count)
{
    if (count <= 0)
        return false;
    if (m_Bones.empty())
    {
        Mesh* mesh = m_CachedMesh;
        // The binding has as many entries as the mesh has bind poses, so a larger request could
        // not be served.
        if (mesh == nullptr || std::size_t(count) > mesh->GetBindPoses().size())
            return false;
        // Called before the indices are read below, because this call is what fills
        // m_AnimatorBinding.
        const int bound = GetBoundBoneCount();
        Animator* animator = GetBoundAnimator();
        AnimationModuleInterface* module = AnimationModuleInterface::Get();
        if (bound < count || animator == nullptr || module == nullptr)
            return false;
        return module->GetBoneWorldMatrices(animator, m_AnimatorBinding.data(), count, out);
    }
    // Extra bones are ignored, but a list that is too short fails as a whole instead of leaving
    // matrices unset.
    if (m_Bones.size() < std::size_t(count))
        return false;
    bool anyBone = false;
    for (int i = 0; i < count; ++i)
    {
        // Stored bone links may name missing objects or objects of other classes.
        if (Transform* bone = TransformOfID(m_Bones[std::size_t(i)].GetInstanceID()))
        {
            out[i] = bone->GetLocalToWorldMatrix();
            anyBone = true;
        }
        else
            out[i].SetIdentity();
    }
    // False if not one bone was found: a pose made of identities alone would not be a pose.
    return anyBone;
}

bool SkinnedMeshRenderer::GetSkinMatrices(const Matrix4x4f& rootMatrix, Matrix4x4f* out, int count)
{
    // out first receives the bones' world matrices and is then overwritten in place with the final
    // ones.
    if (!GetBoneWorldMatrices(out, count))
        return false;
    const dynamic_array<Matrix4x4f>& bindPoses = m_CachedMesh->GetBindPoses();
    for (int i = 0; i < count; ++i)
    {
        Matrix4x4f rootBone;
        // The result is root * bone * bind pose: a vertex goes from mesh space to bone space, then
        // to the posed world position, then into the space of rootMatrix. The temporary keeps
        // out[i] from being source and target of one product.
        MatrixProduct4x4(rootMatrix, out[i], rootBone);
        if (std::size_t(i) < bindPoses.size())
            MatrixProduct4x4(rootBone, bindPoses[std::size_t(i)], out[i]);
        else
            out[i] = rootBone;
    }
    return true;
}

// Bounds -------------------------------------------------------------------------------------

bool SkinnedMeshRenderer::ComputePoseBounds(const Matrix4x4f& toSpace, MinMaxBounds& out)
{
    Mesh* mesh = m_CachedMesh;
    if (mesh == nullptr)
        return false;
    const int count = int(mesh->GetBindPoses().size());
    // Without bind poses there are no bones to pose, and the caller falls back to its other boxes.
    if (count == 0)
        return false;
    dynamic_array<Matrix4x4f> bones(kMemTempAlloc);
    if (!bones.resize(std::size_t(count)))
        return false;
    if (!GetBoneWorldMatrices(bones.data(), count))
        return false;
    // The mesh stores one box per bone around the vertices it moves. Their posed union bounds the
    // mesh without skinning a vertex.
    const dynamic_array<MinMaxBounds>& boxes = mesh->GetBoneBounds();
    for (int i = 0; i < count && std::size_t(i) < boxes.size(); ++i)
    {
        // An invalid box encloses nothing and would spoil the union.
        if (!boxes[std::size_t(i)].IsValid())
            continue;
        Matrix4x4f matrix;
        MatrixProduct4x4(toSpace, bones[std::size_t(i)], matrix);
        AABB box;
        TransformAABBAffine(AABB::FromMinMaxBounds(boxes[std::size_t(i)]), matrix, box);
        out.Encapsulate(box);
    }
    // Still invalid if no bone contributed. The boxes are added to what out already holds, so the
    // caller passes a fresh one.
    return out.IsValid();
}

void SkinnedMeshRenderer::UpdateTransformInfo()
{
    Transform* root = GetRootBoneTransform();
    if (root == nullptr)
    {
        // Not in a hierarchy (a component being read): the stored box stands where it is.
        m_WorldMatrix.SetIdentity();
        m_TransformType = 0;
        m_InvScale = 1.0f;
        m_LocalAABB = m_AABB;
        m_WorldAABB = m_AABB;
        return;
    }
    Vector3f position;
    Quaternionf rotation;
    // The type tells which kinds of scale the root carries; 0 means none.
    const int rootType = root->GetPositionAndRotationWithType(position, rotation);
    Mesh* mesh = m_CachedMesh;
    // A missing mesh counts as skinned, so the branches for the other case can use mesh without a
    // null test.
    const bool skinned = mesh == nullptr || !mesh->GetSkin().empty();
    const Matrix4x4f rootMatrix = root->GetLocalToWorldMatrix();
    int boundsType = rootType;
    if (skinned || rootType == 0)
    {
        // Position and rotation are enough here: a skinned mesh gets its scale through the bone
        // matrices, and with type 0 there is none. Of the type, just the mirroring flag is kept.
        m_WorldMatrix.SetTR(position, rotation);
        m_TransformType = rootType & kOddNegativeScaleTransform;
        m_InvScale = 1.0f;
    }
    else
    {
        // Blend shapes only under a scaled root: drawn through the full matrix.
        float uniformScale = 1.0f;
        m_WorldMatrix = rootMatrix;
        boundsType = ComputeTransformType(rootMatrix, uniformScale, kTransformTypeTolerance);
        m_TransformType = boundsType;
        // A uniform scale of 2 gives 0.5. A scale of 0 falls back to 1 to avoid a division by
        // zero.
        m_InvScale = uniformScale != 0.0f ? 1.0f / uniformScale : 1.0f;
    }

    if (m_UpdateWhenOffscreen && skinned)
    {
        Matrix4x4f identity;
        identity.SetIdentity();
        MinMaxBounds bounds;
        // The box follows the current pose, first in world space and then brought into the root's
        // position and rotation. If no pose is available, control falls through to the stored box.
        if (ComputePoseBounds(identity, bounds))
        {
            m_WorldAABB = AABB::FromMinMaxBounds(bounds);
            InverseTransformAABBByTR(m_WorldAABB, position, rotation, m_LocalAABB);
            return;
        }
    }

    if (m_DirtyAABB)
    {
        if (!skinned)
        {
            m_AABB = mesh->GetBounds();
            m_DirtyAABB = false;
        }
        else
        {
            Matrix4x4f worldToRoot;
            MinMaxBounds bounds;
            // worldToRoot brings the posed bones into root space, where m_AABB is kept. The
            // inversion fails for a root with a scale of 0 on some axis.
            if (InvertMatrixGeneral(rootMatrix, worldToRoot) && ComputePoseBounds(worldToRoot, bounds))
            {
                m_AABB = AABB::FromMinMaxBounds(bounds);
                m_DirtyAABB = false;
            }
            else
                m_AABB = kZeroBox;
        }
    }

    // Without scale, root space equals the space of position and rotation, so the stored box is
    // the local box as it stands.
    if (boundsType == 0)
    {
        m_LocalAABB = m_AABB;
        TransformAABBByTR(m_AABB, position, rotation, m_WorldAABB);
        return;
    }
    TransformAABBAffine(m_AABB, rootMatrix, m_WorldAABB);
    Matrix4x4f withoutTR, toLocal;
    withoutTR.SetInverseTR(position, rotation);
    // Leaves just the scale part of the root matrix. For a root at (5, 0, 0) with scale 2 and a
    // box of extent 1 around the origin, the world box has centre (5, 0, 0) and extent 2, the
    // local box centre 0 and extent 2.
    MatrixProduct4x4(withoutTR, rootMatrix, toLocal);
    TransformAABBAffine(m_AABB, toLocal, m_LocalAABB);
}

// Blend-shape lookups --------------------------------------------------------------------------

const char* GetBlendShapeChannelName(const BlendShapeData& shapes, int index)
{
    // An empty string instead of null lets callers append the result without a test.
    if (index < 0 || std::size_t(index) >= shapes.channels.size())
        return "";
    return shapes.channels[std::size_t(index)].name.GetText();
}

int GetBlendShapeChannelIndex(const BlendShapeData& shapes, const char* name)
{
    if (name == nullptr)
        return -1;
    // Compares case-sensitively; with duplicate names the first channel wins.
    for (std::size_t i = 0; i < shapes.channels.size(); ++i)
        if (std::strcmp(shapes.channels[i].name.GetText(), name) == 0)
            return int(i);
    return -1;
}

int GetBlendShapeChannelIndexByHash(const BlendShapeData& shapes, std::uint32_t nameHash)
{
    // The stored hash has to be made the same way as in GenerateBinding, or curves find no
    // channel. If two channels share a hash, the first is taken.
    for (std::size_t i = 0; i < shapes.channels.size(); ++i)
        if (shapes.channels[i].nameHash == nameHash)
            return int(i);
    return -1;
}

// Maps "m_BlendShapeWeights.Array.data[3]" to "blendShape." plus the name of channel 3. An empty
// string means that the path is not a weight path or that the target has no such channel.
std::string BlendShapeAttributeFromSerializedPath(Object* target, const char* path)
{
    const std::size_t prefix = sizeof(kWeightPathPrefix) - 1;
    if (path == nullptr || std::strncmp(path, kWeightPathPrefix, prefix) != 0)
        return std::string();
    const char* digits = path + prefix;
    // Without this test, a path with no digit after the bracket would be read as channel 0.
    if (*digits < '0' || *digits > '9')
        return std::string();
    unsigned long long n = 0;
    for (; *digits >= '0' && *digits <= '9'; ++digits)
    {
        n = n * 10 + unsigned(*digits - '0');
        // Tested after each digit, so n stays far below the 64-bit limit and fits an int for the
        // cast at the end.
        if (n > 0x7FFFFFFFull)
            return std::string();
    }
    SkinnedMeshRenderer* renderer = AsSkinned(target);
    Mesh* mesh = renderer != nullptr ? renderer->GetMesh() : nullptr;
    if (mesh == nullptr || mesh->GetBlendShapes().channels.size() <= n)
        return std::string();
    return std::string(kBlendShapePrefix) + GetBlendShapeChannelName(mesh->GetBlendShapes(), int(n));
}

std::string BlendShapeSerializedPathFromChannel(int channelIndex)
{
    // The way back: channel 3 gives "m_BlendShapeWeights.Array.data[3]". The index is not checked
    // against a mesh.
    return std::string(kWeightPathPrefix) + std::to_string(channelIndex) + "]";
}

// The skin list's renderers, for the skinning step.
IntrusiveList* GetSkinList()
{
    // Null before InitializeClass and after CleanupClass, so callers must test it.
    return gSkinList;
}

int SkinnedMeshRenderer::CountSkinList()
{
    int count = 0;
    if (gSkinList == nullptr)
        return 0;
    // The list keeps no count that is used here, so the nodes are walked and the cost grows with
    // their number.
    for (IntrusiveListNode* node = gSkinList->First(); node != nullptr; node = gSkinList->After(*node))
        ++count;
    return count;
}
