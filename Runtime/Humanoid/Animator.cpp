/*
 * Binds an animator to its avatar and controller, keeps it in an update list and tracks whether
 * its renderers are visible. Bind drops the old state, then builds the avatar state and, on top of
 * it, the controller state in one arena; the animator counts as bound only once the controller
 * memory is attached, which is the last step. Loading, and a change of avatar, controller or
 * hierarchy mode, runs binding, culling and list membership in that order. Renderer events drive
 * visibility, and turning visible during play evaluates the animator at once instead of waiting
 * for the next update.
 */
#include "Runtime/Humanoid/Animator.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Humanoid/AnimatorController.h"
#include "Runtime/Humanoid/AnimatorSkinning.h"
#include "Runtime/Humanoid/Avatar.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/Renderers/SkinnedMeshRenderer.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialization/ObjectSerialize.h"
#include "Runtime/Serialization/SafeBinaryRead.h"

#include <algorithm>
#include <type_traits>

namespace
{
// The update lists of the animators (one per process, made at class initialisation): normal and
// unscaled-time animators, and animate-physics ones. Each animator keeps its index in them.
struct AnimatorManager
{
    std::vector<Animator*> normal;
    std::vector<Animator*> physics;
};
AnimatorManager* g_Manager = nullptr;
// Numbers the binds (main thread only).
std::uint32_t g_LastBindSerial = 0;

// Stored booleans the type tree marks for the serialization layer.
constexpr std::uint32_t kStoredFlagMeta = 0x800000;

// The class check is what makes the static_cast valid, so classID must name the class T stands
// for. The lookup runs at each call and nothing is cached, so callers must test for null every
// time.
template <typename T>
T* ResolveAs(std::int32_t instanceID, int classID)
{
    // References come from stored data: anything of another class counts as none.
    Object* object = InstanceIDToObject(instanceID);
    return object != nullptr && object->IsDerivedFromClass(classID) ? static_cast<T*>(object) : nullptr;
}

Transform* OwnTransform(const Animator& animator)
{
    Morvo::GameObject* gameObject = animator.GetGameObject();
    Component* transform = gameObject != nullptr ? gameObject->GetTransformComponent() : nullptr;
    return static_cast<Transform*>(transform);
}

// An animator without a GameObject counts as inactive, so it is neither bound nor listed.
bool GameObjectActive(const Animator& animator)
{
    Morvo::GameObject* gameObject = animator.GetGameObject();
    return gameObject != nullptr && gameObject->IsActive();
}

// Removes in constant time by moving the last animator into the gap, so list order is not kept.
// With [A, B, C] and index 0 the list becomes [C, B] and C's stored index changes from 2 to 0.
// Removing index 2 moves C onto itself; after the pop 2 is no longer below the size, so no index
// is written back to the animator being removed. An index of -1 is ignored.
void RemoveFromList(std::vector<Animator*>& list, int index, bool physics)
{
    if (index < 0 || std::size_t(index) >= list.size())
        return;
    Animator* moved = list.back();
    list[std::size_t(index)] = moved;
    list.pop_back();
    if (moved != nullptr && std::size_t(index) < list.size())
        moved->SetListIndices(physics ? moved->GetNormalListIndex() : index,
                              physics ? index : moved->GetPhysicsListIndex());
}

// An exposed Transform that skins a mesh plays the mesh's root bone.
bool SkinnedRootBoneHash(Transform& transform, std::uint32_t& rootBoneHash)
{
    Morvo::GameObject* gameObject = transform.GetGameObject();
    auto* renderer = gameObject != nullptr ? gameObject->QueryComponent<SkinnedMeshRenderer>() : nullptr;
    Mesh* mesh = renderer != nullptr ? renderer->GetMesh() : nullptr;
    // A hash of 0 means the mesh names no root bone. On a false return rootBoneHash is left
    // untouched.
    if (mesh == nullptr || mesh->GetRootBoneNameHash() == 0)
        return false;
    rootBoneHash = mesh->GetRootBoneNameHash();
    return true;
}

void AnimatorTransformChanged(Object* receiver, int, MessageData& data)
{
    static_cast<Animator*>(receiver)->TransformChanged(data.GetInt());
}

void AnimatorAssetModified(Object* receiver, int, MessageData&)
{
    // Only unbinds: the bound state was built from the data that has now changed. The next
    // EnsureBound builds it again.
    static_cast<Animator*>(receiver)->Unbind();
}

// A new renderer has to be collected before its visibility events can reach the animator;
// components of other classes do not affect culling.
void AnimatorComponentAdded(Object* receiver, int, MessageData& data)
{
    auto* component = static_cast<Object*>(data.GetPointer());
    if (component != nullptr && component->IsDerivedFromClass(ClassID::Renderer))
        static_cast<Animator*>(receiver)->RecomputeCulling();
}

Object* ProduceAnimator(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(Animator, label)(label, mode);
}
} // namespace

Animator::Animator(MemoryLabel label, ObjectCreationMode mode)
    : Behaviour(label, mode), m_AvatarLink(this), m_ControllerLink(this)
{
}

Animator::~Animator()
{
    // Renderers hold a callback with this animator as user data, so they must be released before
    // the object goes away.
    ClearRenderers();
    Unbind();
    // The manager is gone once CleanupClass has run, and an animator destroyed later has no list
    // to leave.
    if (g_Manager != nullptr)
    {
        RemoveFromList(g_Manager->normal, m_NormalListIndex, false);
        RemoveFromList(g_Manager->physics, m_PhysicsListIndex, true);
    }
    m_NormalListIndex = m_PhysicsListIndex = -1;
    m_AvatarLink.Clear();
    m_ControllerLink.Clear();
}

void Animator::Reset()
{
    // Writes the fields directly: unlike the setters, this neither rebinds nor moves the animator
    // between lists.
    Behaviour::Reset();
    m_CullingMode = kCullingAlwaysAnimate;
    m_ApplyRootMotion = true;
    m_UpdateMode = kUpdateNormal;
    m_HasTransformHierarchy = true;
}

// ---- settings ----

Avatar* Animator::GetAvatar() const
{
    return ResolveAs<Avatar>(m_Avatar.GetInstanceID(), ClassID::Avatar);
}

RuntimeAnimatorController* Animator::GetRuntimeAnimatorController() const
{
    return ResolveAs<RuntimeAnimatorController>(m_Controller.GetInstanceID(), ClassID::RuntimeAnimatorController);
}

void Animator::SetAvatar(PPtr<Avatar> avatar)
{
    // Rebinding discards the whole animation state, so setting the same reference again must do
    // nothing.
    if (m_Avatar == avatar)
        return;
    m_Avatar = avatar;
    Rebind();
}

void Animator::SetRuntimeAnimatorController(PPtr<RuntimeAnimatorController> controller)
{
    if (m_Controller == controller)
        return;
    m_Controller = controller;
    Rebind();
}

void Animator::SetCullingMode(int mode)
{
    if (m_CullingMode == mode)
        return;
    m_CullingMode = mode;
    RecomputeCulling();
}

void Animator::SetUpdateMode(int mode)
{
    if (m_UpdateMode == mode)
        return;
    m_UpdateMode = mode;
    // The mode selects the list, so a listed animator has to leave and enter again to move. An
    // unlisted one picks its list when it enters.
    if (IsInManagerList())
    {
        LeaveActiveState();
        EnterActiveState();
    }
}

void Animator::SetHasTransformHierarchy(bool hasHierarchy)
{
    if (m_HasTransformHierarchy == hasHierarchy)
        return;
    m_HasTransformHierarchy = hasHierarchy;
    Rebind();
}

bool Animator::IsOptimizable() const
{
    return GetAvatar() != nullptr;
}

bool Animator::IsHuman() const
{
    Avatar* avatar = GetAvatar();
    const AvatarConstant* constant = avatar != nullptr ? avatar->GetAvatarConstant() : nullptr;
    // An avatar without a constant counts as not human, so the measures below fall back to 1 for
    // the scale and 0 for the foot heights.
    return constant != nullptr && AvatarConstantIsHumanoid(*constant);
}

bool Animator::HasRootMotion() const
{
    Avatar* avatar = GetAvatar();
    const AvatarConstant* constant = avatar != nullptr ? avatar->GetAvatarConstant() : nullptr;
    return constant != nullptr && constant->m_RootMotionBoneIndex != -1;
}

float Animator::GetHumanScale() const
{
    // IsHuman is true only when the avatar resolves, which is why the second GetAvatar is used
    // without a null check.
    return IsHuman() ? GetAvatar()->GetHumanScale() : 1.0f;
}

float Animator::GetLeftFeetBottomHeight() const
{
    return IsHuman() ? GetAvatar()->GetLeftFootLength() : 0.0f;
}

float Animator::GetRightFeetBottomHeight() const
{
    return IsHuman() ? GetAvatar()->GetRightFootLength() : 0.0f;
}

// ---- update lists ----

void Animator::EnterActiveState()
{
    // An animator is in at most one list; the IsInManagerList test keeps a second call from adding
    // it twice and losing its first index.
    if (g_Manager == nullptr || IsInManagerList() || !GetEnabled() || !GameObjectActive(*this) ||
        m_Controller.GetInstanceID() == 0)
        return;
    if (m_UpdateMode == kUpdateAnimatePhysics)
    {
        // The size before the push is the index of the new entry: with three animators listed,
        // this one gets index 3.
        m_PhysicsListIndex = int(g_Manager->physics.size());
        g_Manager->physics.push_back(this);
    }
    else
    {
        m_NormalListIndex = int(g_Manager->normal.size());
        g_Manager->normal.push_back(this);
    }
}

void Animator::LeaveActiveState()
{
    if (g_Manager != nullptr)
    {
        // The second removal reads the indices the first may have left.
        const int normal = m_NormalListIndex;
        // The stored index is cleared before the removal, so the animator already reads as
        // unlisted while another one takes over its slot.
        m_NormalListIndex = -1;
        RemoveFromList(g_Manager->normal, normal, false);
        const int physics = m_PhysicsListIndex;
        m_PhysicsListIndex = -1;
        RemoveFromList(g_Manager->physics, physics, true);
    }
    m_NormalListIndex = m_PhysicsListIndex = -1;
}

void Animator::ApplyMembershipRule()
{
    // The same conditions as in EnterActiveState, checked in both directions. It does not notice
    // an animator sitting in the wrong list for its mode; callers that change the mode must handle
    // that.
    const bool wanted = m_Controller.GetInstanceID() != 0 && GetEnabled() && GameObjectActive(*this);
    if (wanted && !IsInManagerList())
        EnterActiveState();
    else if (!wanted && IsInManagerList())
        LeaveActiveState();
}

void Animator::AwakeAfterLoad(int awakeMode)
{
    Behaviour::AwakeAfterLoad(awakeMode);
    // Loading writes m_UpdateMode without going through the setter, so the animator may still be
    // in the list of its former mode. It leaves here, and ApplyMembershipRule below adds it to the
    // right list. For an animator in no list the call changes nothing.
    const bool inItsList = m_UpdateMode == kUpdateAnimatePhysics ? m_PhysicsListIndex != -1 : m_NormalListIndex != -1;
    if (!inItsList)
        LeaveActiveState();
    Bind();
    RecomputeCulling();
    ApplyMembershipRule();
}

void Animator::Deactivate(int deactivateMode)
{
    Behaviour::Deactivate(deactivateMode);
    // Releases the arena and the renderer callbacks while inactive; AwakeAfterLoad and Rebind
    // build both again.
    Unbind();
    ClearRenderers();
}

void Animator::Rebind()
{
    Bind();
    RecomputeCulling();
    ApplyMembershipRule();
}

// ---- binding ----

bool Animator::IsBound() const
{
    // Avatar memory alone is not enough: an animator with an avatar but no usable controller has
    // the first pointer and not the second.
    return m_AvatarMemory != nullptr && !m_AvatarMemory->m_ControllerMemory.IsNull();
}

ControllerMemory* Animator::GetControllerMemory() const
{
    return IsBound() ? m_AvatarMemory->m_ControllerMemory.Get() : nullptr;
}

bool Animator::EnsureBound()
{
    // Binding can fail, for example on an inactive GameObject or without a controller, so the
    // result is tested again and callers must honour a false return.
    if (!IsBound())
        Bind();
    return IsBound();
}

const AvatarConstant* Animator::GetBoundAvatarConstant()
{
    // Needs only the avatar half of the state, so it works without a controller, where EnsureBound
    // would return false. The result is null when even that half could not be built.
    if (m_AvatarMemory == nullptr)
        Bind();
    return m_AvatarConstant;
}

const SkeletonPose* Animator::GetSkeletonPoseOutput() const
{
    // The pose is handed out only while the memory marks it ready; SetVisible clears that mark
    // before it evaluates. The pointer must not be kept across an Unbind, which destroys the
    // output holding it.
    if (m_AvatarConstant == nullptr || m_AvatarMemory == nullptr || !m_AvatarMemory->m_SkeletonPoseOutputReady ||
        m_AvatarOutput == nullptr)
        return nullptr;
    return m_AvatarOutput->m_SkeletonPose;
}

Transform* Animator::GetAvatarRoot()
{
    Transform* own = OwnTransform(*this);
    if (own == nullptr)
        return nullptr;
    Avatar* avatar = GetAvatar();
    const AvatarConstant* constant = avatar != nullptr ? avatar->GetAvatarConstant() : nullptr;
    const Skeleton* skeleton = constant != nullptr ? constant->m_AvatarSkeleton.Get() : nullptr;
    // Without a skeleton to match, or when no matching transform is found, the animator's own
    // transform is the root. Null is returned only when the animator has no transform at all, and
    // SetupAvatarState relies on that.
    if (skeleton == nullptr)
        return own;
    Transform* found = FindAvatarRootTransform(skeleton, constant->m_SkeletonNameIDArray.Get(),
                                               constant->m_SkeletonNameIDCount, *own, m_HasTransformHierarchy);
    return found != nullptr ? found : own;
}

void Animator::Bind()
{
    // Returns before Unbind, so a call on an inactive object leaves any existing state as it is.
    if (!GameObjectActive(*this))
        return;
    Unbind();
    // Counted even if the setup below fails, so a serial saved earlier no longer matches after any
    // attempt to bind.
    m_BindSerial = ++g_LastBindSerial;
    const AvatarConstant* avatarConstant = nullptr;
    if (Avatar* avatar = GetAvatar())
    {
        avatarConstant = avatar->GetAvatarConstant();
        avatar->AddUser(m_AvatarLink);
    }
    SetupAvatarState(avatarConstant);
    // Controller state is stored inside the avatar memory, workspace, input and output, so it
    // cannot be built without them.
    if (m_AvatarMemory == nullptr)
        return;
    RuntimeAnimatorController* controller = GetRuntimeAnimatorController();
    if (controller == nullptr)
        return;
    // The link is made before the controller is asked for its data, because that request can
    // itself lead to this animator being unbound; the test below checks for it.
    controller->AddUser(m_ControllerLink);
    const ControllerConstant* constant = controller->GetControllerConstant();
    const AnimationSetBindings* bindings = controller->GetAnimationSetBindings();
    // Asking for the bindings may have made a damaged controller drop everything (and tell us).
    if (constant != nullptr && bindings != nullptr && m_AvatarMemory != nullptr &&
        controller == GetRuntimeAnimatorController())
        SetupControllerState(*constant, *bindings);
}

void Animator::SetupAvatarState(const AvatarConstant* avatarConstant)
{
    if (avatarConstant == nullptr)
    {
        // Without an avatar an empty constant is built in the arena, so the rest of the binding
        // code does not need a separate path for animators that only play generic curves.
        avatarConstant = CreateAvatarConstant(nullptr, nullptr, nullptr, nullptr, nullptr, -1, xform(), m_BoundArena);
        m_AvatarConstantOwned = avatarConstant != nullptr;
    }
    m_MemorySize = 0;
    m_AvatarConstant = avatarConstant;
    // Leaves m_AvatarMemory null, which Bind takes as failure.
    if (avatarConstant == nullptr)
        return;
    m_AvatarMemory = CreateAvatarMemory(m_BoundArena);
    m_AvatarInput = CreateAvatarInput(m_BoundArena);
    m_AvatarWorkspace = CreateAvatarWorkspace(*avatarConstant, m_BoundArena);
    m_AvatarOutput = CreateAvatarOutput(*avatarConstant, m_HasTransformHierarchy, m_BoundArena);
    Transform* root = GetAvatarRoot();
    if (root != nullptr)
        m_TransformBindings = m_HasTransformHierarchy
                                  ? CreateAvatarTransformBindings(*root, *avatarConstant, m_BoundArena)
                                  : CreateOptimizedAvatarTransformBindings(*root, *avatarConstant, m_BoundArena);
    if (m_AvatarMemory == nullptr || m_AvatarInput == nullptr || m_AvatarWorkspace == nullptr ||
        m_AvatarOutput == nullptr || m_TransformBindings == nullptr)
    {
        // Half a state is no state: the animator stays unbound.
        Unbind();
        return;
    }
    // Not null here: the transform bindings exist only if GetAvatarRoot found a root, and it finds
    // none when this transform is missing.
    Transform* own = OwnTransform(*this);
    const Vector3f position = own->GetPosition();
    const Quaternionf rotation = own->GetRotation();
    const Vector3f scale = own->GetLossyScale();
    // The root starts at the transform's world position, rotation and scale; TransformChanged
    // keeps it up to date from then on.
    m_AvatarMemory->m_AvatarX.t = float4(position.x, position.y, position.z, 0.0f);
    m_AvatarMemory->m_AvatarX.q = float4(rotation.x, rotation.y, rotation.z, rotation.w);
    m_AvatarMemory->m_AvatarX.s = float4(scale.x, scale.y, scale.z, 1.0f);
}

void Animator::SetupControllerState(const ControllerConstant& controller, const AnimationSetBindings& bindings)
{
    m_ControllerConstant = &controller;
    m_AnimationSetBindings = &bindings;
    Transform* root = GetAvatarRoot();
    if (root != nullptr)
        m_BindingConstant =
            m_HasTransformHierarchy
                ? CreateAnimatorBindingConstant(bindings, *root, *m_AvatarConstant, controller,
                                                m_AllowConstantClipSamplingOptimization, m_BoundArena)
                : CreateOptimizedAnimatorBindingConstant(bindings, *root, *m_AvatarConstant, controller,
                                                         m_AllowConstantClipSamplingOptimization, m_BoundArena);
    // The value layout from the animator's own binding comes first, as it may differ from the
    // controller's shared one; the clip set's layout serves only when the binding has no defaults.
    // Memory, workspace and output values below must all use the same layout, since they are
    // indexed by it.
    const ValueArrayConstant* values = nullptr;
    if (m_BindingConstant != nullptr && m_BindingConstant->defaults != nullptr)
        values = m_BindingConstant->defaults->valueConstant;
    if (values == nullptr && bindings.clipSet != nullptr)
        values = bindings.clipSet->valueConstant;
    // Returning early leaves the controller memory unattached, so IsBound stays false. Whatever
    // was already built stays in the members until the next Unbind destroys it.
    if (m_BindingConstant == nullptr || values == nullptr)
        return;
    ControllerMemory* memory = CreateControllerMemory(controller, *m_AvatarConstant, *values, m_BoundArena);
    if (memory == nullptr)
        return;
    // Constant curves the binding kept must be sampled with the others; when every one was dropped
    // the clips need not evaluate them.
    if (bindings.clipSet != nullptr)
        m_ClipSetMemory = CreateClipSetMemory(*bindings.clipSet, m_BindingConstant->constantsMatch != 0, m_BoundArena);
    m_AvatarWorkspace->m_ControllerWorkspace =
        CreateControllerWorkspace(controller, *m_AvatarConstant, bindings, *values, m_BoundArena);
    m_AvatarOutput->m_Values = CreateValueArray(*values, m_BoundArena);
    // One request slot per layer. With zero layers a null array is accepted by the test below,
    // because there is nothing to store.
    const std::uint32_t layerCount = controller.m_LayerArray.size();
    m_AvatarInput->m_GotoStateRequest = NewEvaluationArray<GotoStateRequest>(m_BoundArena, layerCount);
    // Every part or none: a missing one leaves the animator unbound.
    if ((bindings.clipSet != nullptr && m_ClipSetMemory == nullptr) ||
        m_AvatarWorkspace->m_ControllerWorkspace == nullptr || m_AvatarOutput->m_Values == nullptr ||
        (layerCount != 0 && m_AvatarInput->m_GotoStateRequest == nullptr))
        return;
    // Attached last because IsBound tests exactly this pointer: from here on callers may use the
    // workspace, the output values and the requests without checking each one.
    m_AvatarMemory->m_ControllerMemory.Set(memory);
}

void Animator::Unbind()
{
    // Raised first, while the data still exists, so that listeners can let go of it before it is
    // destroyed below. Bind calls Unbind every time, so this also runs on an animator that holds
    // no state.
    InvokeEvent(kObjectEventAnimatorDataReleased);
    // Played back over the next binding's memory, frames of this one would be read in its layout
    // (another controller's layers and state machines).
    m_Recorder.Forget();
    DestroyClipSetMemory(m_ClipSetMemory, m_BoundArena);
    DestroyAnimatorBindingConstant(m_BindingConstant, m_BoundArena);
    DestroyAvatarTransformBindings(m_TransformBindings, m_BoundArena);
    // The controller workspace is reached only through the avatar workspace, so it has to be
    // destroyed before its holder.
    if (m_AvatarWorkspace != nullptr)
    {
        DestroyControllerWorkspace(m_AvatarWorkspace->m_ControllerWorkspace, m_BoundArena);
        m_AvatarWorkspace->m_ControllerWorkspace = nullptr;
    }
    DestroyAvatarOutput(m_AvatarOutput, m_BoundArena);
    DestroyAvatarInput(m_AvatarInput, m_BoundArena);
    DestroyAvatarMemory(m_AvatarMemory, m_BoundArena);
    DestroyAvatarWorkspace(m_AvatarWorkspace, m_BoundArena);
    // An owned default avatar constant lives in the arena, released with it.
    m_AvatarConstantOwned = false;
    // The pointers are cleared because the accessors and a repeated Unbind test or pass them on,
    // and their storage goes with the arena below.
    m_ClipSetMemory = nullptr;
    m_BindingConstant = nullptr;
    m_TransformBindings = nullptr;
    m_AvatarOutput = nullptr;
    m_AvatarInput = nullptr;
    m_AvatarMemory = nullptr;
    m_AvatarWorkspace = nullptr;
    m_AvatarConstant = nullptr;
    m_ControllerConstant = nullptr;
    m_AnimationSetBindings = nullptr;
    m_MemorySize = 0;
    m_ControllerLink.Clear();
    m_AvatarLink.Clear();
    // Comes last: the objects destroyed above were allocated in this arena, and releasing it
    // earlier would leave those calls reading freed memory.
    m_BoundArena.Release();
}

void Animator::TransformChanged(int mask)
{
    Transform* own = OwnTransform(*this);
    if (m_AvatarMemory == nullptr || own == nullptr)
        return;
    // Only the parts named by the mask are read again: bit 1 is position, 2 rotation and 8 scale.
    // A mask of 3 refreshes t and q and leaves s alone. The fourth components match those set in
    // SetupAvatarState.
    xform& root = m_AvatarMemory->m_AvatarX;
    if ((mask & 1) != 0)
    {
        const Vector3f position = own->GetPosition();
        root.t = float4(position.x, position.y, position.z, 0.0f);
    }
    if ((mask & 2) != 0)
    {
        const Quaternionf rotation = own->GetRotation();
        root.q = float4(rotation.x, rotation.y, rotation.z, rotation.w);
    }
    if ((mask & 8) != 0)
    {
        const Vector3f scale = own->GetLossyScale();
        root.s = float4(scale.x, scale.y, scale.z, 1.0f);
    }
}

// ---- culling ----

void Animator::ClearRenderers()
{
    // Each callback must be removed before the list is emptied, as the list is the only record of
    // where this animator is registered.
    for (Renderer* renderer : m_Renderers)
        renderer->RemoveEvent(&Animator::OnRendererEvent, this);
    m_Renderers.clear();
}

void Animator::CollectRenderers(Transform& transform)
{
    if (Morvo::GameObject* gameObject = transform.GetGameObject())
    {
        // Takes one renderer per GameObject and walks the whole subtree depth first, including
        // inactive children. Callers clear the list first, otherwise a renderer would be
        // registered twice.
        if (auto* renderer = static_cast<Renderer*>(gameObject->FindComponentDerivedFrom(ClassID::Renderer)))
        {
            m_Renderers.push_back(renderer);
            renderer->AddEvent(&Animator::OnRendererEvent, this);
        }
    }
    for (int i = 0; i < transform.GetChildCount(); ++i)
        if (Transform* child = transform.GetChild(i))
            CollectRenderers(*child);
}

void Animator::RecomputeCulling()
{
    if (!GameObjectActive(*this))
        return;
    ClearRenderers();
    // In the other culling modes the animator always counts as visible and listens to no renderer.
    if (m_CullingMode != kCullingBasedOnRenderers)
    {
        SetVisible(true);
        return;
    }
    if (Transform* own = OwnTransform(*this))
        CollectRenderers(*own);
    // With no renderer there will be no event to change the state, so it is set here. Otherwise
    // the renderers' events decide.
    if (m_Renderers.empty())
        SetVisible(false);
}

void Animator::OnRendererEvent(void* userData, Object* sender, int eventKind)
{
    auto* self = static_cast<Animator*>(userData);
    auto anyVisible = [self] {
        for (Renderer* renderer : self->m_Renderers)
            if (renderer->GetIsVisible())
                return true;
        return false;
    };
    if (eventKind == kObjectEventBecameVisible)
    {
        self->SetVisible(true);
    }
    else if (eventKind == kObjectEventBecameInvisible)
    {
        // One renderer going out of view is not enough: the animator stays visible while another
        // one is still seen.
        self->SetVisible(anyVisible());
    }
    else if (eventKind == kObjectEventDestroyed)
    {
        auto& list = self->m_Renderers;
        // The dying renderer is dropped before visibility is tested, so the loop never touches it.
        // The last entry fills its place: [A, B, C] without A becomes [C, B]. Once the list is
        // empty the animator turns invisible.
        auto found = std::find(list.begin(), list.end(), sender);
        if (found != list.end())
        {
            *found = list.back();
            list.pop_back();
        }
        self->SetVisible(anyVisible());
    }
}

void Animator::SetVisible(bool visible)
{
    // Compared with the old value before it is overwritten. The new value is stored even if the
    // update below is skipped.
    const bool becameVisible = visible && !m_Visible;
    m_Visible = visible;
    TimeManager* time = TimeManager::Get();
    const float deltaTime = time != nullptr ? time->GetDeltaTime() : 0.0f;
    // The immediate update runs only on the change from hidden to visible, in play, for a listed
    // animator and with time moving. EnsureBound stands last because it may build the whole
    // binding, which is wasted work if another condition fails.
    if (!IsWorldPlaying() || !becameVisible || !IsInManagerList() || deltaTime == 0.0f || !EnsureBound())
        return;
    // The old flag is saved and passed on, because m_FirstEval is forced to true for this update
    // and the update could not tell otherwise whether the animator had been evaluated before.
    const bool firstEvalBefore = m_AvatarMemory->m_FirstEval;
    m_AvatarMemory->m_FirstEval = true;
    m_AvatarMemory->m_SkeletonPoseOutputReady = false;
    Animator* self = this;
    UpdateAnimators(&self, 1, deltaTime, firstEvalBefore, true, 0.0f);
}

// ---- recorder ----

void Animator::StartRecording(int frameCount)
{
    // Frames are copies of the memory tree: it becomes one standalone block first.
    if (m_AvatarMemory != nullptr && m_MemorySize == 0)
    {
        // A size of 0 marks memory that is still a tree of separate allocations; Unbind resets it,
        // so each new binding is copied once. If the copy fails, the tree stays in use and the
        // size stays 0.
        std::size_t size = 0;
        if (AvatarMemory* copy = CopyAvatarMemory(*m_AvatarMemory, m_BoundArena, size))
        {
            m_AvatarMemory = copy;
            m_MemorySize = size;
        }
    }
    // A running playback is not interrupted: starting the recorder now would replace the frames
    // being played.
    if (m_RecorderMode == kRecorderPlayback)
        return;
    m_Recorder.Start(frameCount);
    m_RecorderMode = kRecorderRecording;
}

void Animator::SetPlaybackTime(float time)
{
    // Ignored outside playback or without avatar memory, as the frame is restored over that
    // memory.
    if (m_RecorderMode == kRecorderPlayback && m_AvatarMemory != nullptr)
        m_Recorder.PlaybackFrame(time, m_AvatarMemory, m_MemorySize, m_BoundArena, m_PlaybackRemainder,
                                 m_PlaybackTime);
}

float Animator::GetRecorderStartTime() const
{
    return m_Recorder.GetStartTime();
}

float Animator::GetRecorderStopTime() const
{
    return m_Recorder.GetStopTime();
}

// ---- class ----

const std::vector<Animator*>& GetAnimatorNormalList()
{
    // Callers get a reference, so an empty list that lives as long as the process stands in before
    // InitializeClass and after CleanupClass.
    static const std::vector<Animator*> empty;
    return g_Manager != nullptr ? g_Manager->normal : empty;
}

const std::vector<Animator*>& GetAnimatorPhysicsList()
{
    static const std::vector<Animator*> empty;
    return g_Manager != nullptr ? g_Manager->physics : empty;
}

void InstallAnimatorPlayerLoopHooks();
void RemoveAnimatorPlayerLoopHooks();
void InstallAnimatorSampleHook();
void RemoveAnimatorSampleHook();

void Animator::InitializeClass()
{
    if (g_Manager == nullptr)
        g_Manager = MORVO_NEW(AnimatorManager, kMemAnimation)();
    // The handlers cast the receiver to Animator without a check, which holds because they are
    // registered for this class ID only.
    RegisterMessageCallback(ClassID::Animator, kOnTransformChanged, &AnimatorTransformChanged, kMessageParameterInt);
    RegisterMessageCallback(ClassID::Animator, kOnDidModifyAnimatorController, &AnimatorAssetModified, 0);
    RegisterMessageCallback(ClassID::Animator, kOnDidModifyMotion, &AnimatorAssetModified, 0);
    RegisterMessageCallback(ClassID::Animator, kOnDidModifyAvatar, &AnimatorAssetModified, 0);
    RegisterMessageCallback(ClassID::Animator, kOnDidAddComponent, &AnimatorComponentAdded, ClassID::Component);
    InstallAnimatorPlayerLoopHooks();
    InstallAnimatorSampleHook();
    SetExposedRootBoneHashHook(&SkinnedRootBoneHash);
    CreateAnimationModuleInterface();
    RegisterAnimationConstantRenamedFields();
}

void Animator::CleanupClass()
{
    // The hooks go before the manager, so that no update is started on lists that are being
    // deleted.
    RemoveAnimatorPlayerLoopHooks();
    RemoveAnimatorSampleHook();
    SetExposedRootBoneHashHook(nullptr);
    DestroyAnimationModuleInterface();
    MORVO_DELETE(g_Manager, kMemAnimation);
    // The null pointer is what tells the destructor, EnterActiveState and the list getters that
    // the lists are gone.
    g_Manager = nullptr;
}

template <typename TransferFunction>
void Animator::Transfer(TransferFunction& transfer)
{
    Behaviour::Transfer(transfer);
    transfer.DeclareVersion(3);
    // The order of these calls is the order of the stored fields, so moving one changes the data
    // layout.
    transfer.Transfer(m_Avatar, "m_Avatar");
    transfer.Transfer(m_Controller, "m_Controller");
    transfer.Transfer(m_CullingMode, "m_CullingMode");
    transfer.Transfer(m_UpdateMode, "m_UpdateMode");
    transfer.Transfer(m_ApplyRootMotion, "m_ApplyRootMotion", kStoredFlagMeta);
    if constexpr (std::is_same_v<TransferFunction, SafeBinaryRead>)
    {
        // Data up to version 2 held a boolean instead of the mode. It is converted after
        // m_UpdateMode was read, so it replaces that value; if the boolean is absent too, false
        // gives the normal mode.
        if (transfer.StoredVersionIsAtMost(2))
        {
            bool animatePhysics = false;
            transfer.Transfer(animatePhysics, "m_AnimatePhysics");
            m_UpdateMode = animatePhysics ? kUpdateAnimatePhysics : kUpdateNormal;
        }
    }
    transfer.Align();
    transfer.Transfer(m_HasTransformHierarchy, "m_HasTransformHierarchy", kStoredFlagMeta);
    transfer.Transfer(m_AllowConstantClipSamplingOptimization, "m_AllowConstantClipSamplingOptimization");
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(Animator)

void SupplyAnimatorClass()
{
    SetClassImplementation(ClassID::Animator, {static_cast<int>(sizeof(Animator)), &ProduceAnimator,
                                               &Animator::InitializeClass, nullptr, &Animator::CleanupClass});
}
