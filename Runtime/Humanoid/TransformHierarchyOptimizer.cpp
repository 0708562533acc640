/*
 * Converts an animated object's bone hierarchy to a flat, reduced set of Transforms and back.
 * Optimizing unhooks the skinned renderers, moves deeper descendants directly below the avatar
 * root and destroys objects that nothing needs. Deoptimizing rebuilds a Transform per skeleton
 * node from the avatar's paths and default pose, then hooks the renderers up again through the
 * bone hashes in their meshes. A flag on the Animator tells which state the object is in, and a
 * call that does not match it returns without effect. Pointers are looked up again by instance ID
 * after steps that may have destroyed their objects.
 */
#include "Runtime/Humanoid/TransformHierarchyOptimizer.h"

#include "Runtime/Humanoid/Animator.h"
#include "Runtime/Humanoid/Avatar.h"
#include "Runtime/Humanoid/Skeleton.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/Renderers/SkinnedMeshRenderer.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace
{
// Setters notify and destruction calls out, so every walk below holds instance IDs and re-finds.
template <typename T>
T* Find(std::int32_t instanceID)
{
    // Gives null both for an object that has gone and for an ID that belongs to another class, so
    // one null test after a call covers both.
    Object* object = FindObjectByInstanceID(instanceID);
    return object != nullptr && object->IsDerivedFromClass(T::kClassID) ? static_cast<T*>(object) : nullptr;
}

Animator* AnimatorOf(Morvo::GameObject& gameObject)
{
    Component* component = gameObject.FindComponentDerivedFrom(ClassID::Animator);
    return static_cast<Animator*>(component);
}

// The descendants of transform, depth first (a child, then its own descendants), itself excluded.
void CollectDescendants(Transform& transform, std::vector<std::int32_t>& out)
{
    // Children are pushed last to first so that the first is popped first. With children A and B,
    // and A1 below A, the output is A, A1, B. Raw pointers will do here because the walk changes
    // nothing. Results are appended, so a caller may put entries in front.
    std::vector<Transform*> stack;
    for (int i = transform.GetChildCount() - 1; i >= 0; --i)
        if (Transform* child = transform.GetChild(i))
            stack.push_back(child);
    while (!stack.empty())
    {
        Transform* current = stack.back();
        stack.pop_back();
        out.push_back(current->GetInstanceID());
        for (int i = current->GetChildCount() - 1; i >= 0; --i)
            if (Transform* child = current->GetChild(i))
                stack.push_back(child);
    }
}

std::vector<std::int32_t> SkinnedRenderersBelow(Transform& root)
{
    // IDs are returned instead of pointers because the callers run setters between one renderer
    // and the next.
    std::vector<std::int32_t> ids;
    Morvo::GameObject* gameObject = root.GetGameObject();
    if (gameObject == nullptr)
        return ids;
    dynamic_array<Component*> found(kMemTempAlloc);
    gameObject->CollectComponentsInChildren(true, ClassID::SkinnedMeshRenderer, found);
    for (Component* component : found)
        ids.push_back(component->GetInstanceID());
    return ids;
}

Transform* OwnTransform(Component& component)
{
    Morvo::GameObject* gameObject = component.GetGameObject();
    return gameObject != nullptr ? gameObject->QueryComponent<Transform>() : nullptr;
}

// Has to run before bones are moved or destroyed, while the root bones still have their original
// world pose.
void DetachSkinnedMeshes(Transform& root)
{
    for (std::int32_t id : SkinnedRenderersBelow(root))
    {
        SkinnedMeshRenderer* renderer = Find<SkinnedMeshRenderer>(id);
        Transform* rootBone = renderer != nullptr ? static_cast<Transform*>(renderer->GetRootBone()) : nullptr;
        Transform* own = renderer != nullptr ? OwnTransform(*renderer) : nullptr;
        // The renderer's own Transform takes over the world pose of its root bone, which must be
        // read before the reference is cleared below. Without a root bone it stays where it is.
        if (rootBone != nullptr && own != nullptr)
            own->SetPositionAndRotation(rootBone->GetPosition(), rootBone->GetRotation());
        // The move above may have notified code that destroyed the renderer.
        if ((renderer = Find<SkinnedMeshRenderer>(id)) == nullptr)
            continue;
        renderer->SetRootBone(PPtr<Transform>());
        renderer->SetBones(dynamic_array<PPtr<Transform>>(kMemTempAlloc));
    }
}

void FlattenTransformHierarchy(Transform& root)
{
    const std::int32_t rootID = root.GetInstanceID();
    // The direct children are listed up front because each move below adds another child to the
    // root, and a loop over the live list would run into those.
    std::vector<std::int32_t> children;
    for (int i = 0; i < root.GetChildCount(); ++i)
        if (Transform* child = root.GetChild(i))
            children.push_back(child->GetInstanceID());
    for (std::int32_t childID : children)
    {
        Transform* child = Find<Transform>(childID);
        if (child == nullptr)
            continue;
        std::vector<std::int32_t> descendants;
        // Gathered before the first move. For Hips/Spine/Head, Hips stays, Spine moves to the root
        // and takes Head along, and then Head moves in its own turn.
        CollectDescendants(*child, descendants);
        for (std::int32_t id : descendants)
        {
            // Both ends are looked up again for each move. A lost root ends the work, while a lost
            // descendant is just skipped.
            Transform* target = Find<Transform>(rootID);
            Transform* descendant = Find<Transform>(id);
            if (target == nullptr)
                return;
            if (descendant != nullptr)
                descendant->SetParent(target, Transform::kKeepWorldPose);
        }
    }
}

// Arms/Hand gives Hand, and a path without a slash is returned whole. The view points into the
// argument, so the path must outlive it.
std::string_view LastName(const EngineString& path)
{
    const std::string_view text(path.c_str(), path.size());
    const std::size_t slash = text.rfind('/');
    return slash == std::string_view::npos ? text : text.substr(slash + 1);
}

// Marks what has to stay, extends the marks to the ancestors, and destroys the rest. Nothing is
// destroyed until the marks are complete.
void RemoveUnneededTransforms(Morvo::GameObject& gameObject, const std::vector<EngineString>& exposedNames)
{
    Transform* top = gameObject.QueryComponent<Transform>();
    if (top == nullptr)
        return;
    // The top goes first, which keeps the list in pre-order as the backward passes need it.
    std::vector<std::int32_t> listed{top->GetInstanceID()};
    CollectDescendants(*top, listed);
    std::vector<bool> survives(listed.size(), false);
    std::vector<std::int32_t> parents(listed.size(), 0);
    std::unordered_map<std::int32_t, std::size_t> position;
    for (std::size_t i = 0; i < listed.size(); ++i)
    {
        position[listed[i]] = i;
        Transform* transform = Find<Transform>(listed[i]);
        Morvo::GameObject* owner = transform != nullptr ? transform->GetGameObject() : nullptr;
        // The Transform counts as one component, so more than one means the object carries
        // something else, such as a renderer or the Animator, and has to stay.
        survives[i] = owner != nullptr && owner->GetComponentCount() > 1;
        Transform* parent = transform != nullptr ? transform->GetParent() : nullptr;
        // A parent outside the list, like that of the top, or the 0 used for none, is not found in
        // the map later and so ends the upward chain.
        parents[i] = parent != nullptr ? parent->GetInstanceID() : 0;
    }
    for (const EngineString& name : exposedNames)
    {
        // Names that lead nowhere are ignored, as are Transforms that were not in the list.
        Transform* found = top->FindByPath(name.c_str());
        const auto at = found != nullptr ? position.find(found->GetInstanceID()) : position.end();
        if (at != position.end())
            survives[at->second] = true;
    }
    // Pre-order lists parents before children, so one backward pass carries survival to the top.
    for (std::size_t i = listed.size(); i-- > 0;)
    {
        // With A, B below it and C below B, a surviving C marks B, and B marks A one step later in
        // the same pass.
        const auto parent = survives[i] ? position.find(parents[i]) : position.end();
        if (parent != position.end())
            survives[parent->second] = true;
    }
    // Going backwards destroys children before their parents. Each ID is looked up again because
    // an earlier destruction may already have taken the object.
    for (std::size_t i = listed.size(); i-- > 0;)
    {
        if (survives[i])
            continue;
        Transform* transform = Find<Transform>(listed[i]);
        if (Morvo::GameObject* owner = transform != nullptr ? transform->GetGameObject() : nullptr)
            DestroyObjectImmediate(owner);
    }
}

// The result points into the table, so it holds as long as the table lives unchanged. A node whose
// ID has no entry gives null, and the node index must be below the skeleton's count.
const EngineString* NodePath(const AvatarTOS& tos, const Skeleton& skeleton, std::uint32_t node)
{
    const auto entry = tos.entries.find(skeleton.m_ID[node]);
    return entry != tos.entries.end() ? &entry->second : nullptr;
}

// Goes from hash to node, from the node's ID to its path, and from the path to the Transform. A
// hash the skeleton does not contain gives null.
Transform* TransformOfNodeHash(Transform& root, const AvatarTOS& tos, const Skeleton& skeleton, std::uint32_t hash)
{
    const std::int32_t node = SkeletonFindNode(skeleton, hash);
    if (node < 0)
        return nullptr;
    const EngineString* path = NodePath(tos, skeleton, std::uint32_t(node));
    return root.FindByPath(path != nullptr ? path->c_str() : "");
}

// The Transform that becomes the bone at path: the one already there; else a survivor of that
// name, which optimizing left as a direct child of the root, unless that child is in its own place
// (a top-level node's path is its name). Searching the whole subtree by name instead would take a
// bone of the same name already rebuilt elsewhere (the second axle's "Wheel" the first one's) and
// leave the first place empty.
Transform* BoneToPlace(Transform& root, const EngineString& path, const EngineString& name,
                       const std::unordered_set<std::string_view>& nodePaths)
{
    // A node without a path cannot be matched to anything, and the null makes the caller create a
    // new object.
    if (path.empty())
        return nullptr;
    if (Transform* inPlace = root.FindByPath(path.c_str()))
        return inPlace;
    // For the path Axle/Wheel, a child Wheel directly below the root is taken only if no node has
    // the path Wheel itself. Otherwise that child belongs to the other node.
    if (nodePaths.count(std::string_view(name.c_str(), name.size())) != 0)
        return nullptr;
    for (int i = 0; i < root.GetChildCount(); ++i)
    {
        Transform* child = root.GetChild(i);
        Morvo::GameObject* owner = child != nullptr ? child->GetGameObject() : nullptr;
        if (owner != nullptr && name == owner->GetName())
            return child;
    }
    return nullptr;
}

// One bone Transform per skeleton node below the root, placed at the node's default local pose.
void RebuildBones(std::int32_t rootID, const AvatarTOS& tos, const Skeleton& skeleton, const SkeletonPose& pose)
{
    // The views refer to strings inside the table, which therefore must not change while this set
    // is in use.
    std::unordered_set<std::string_view> nodePaths;
    for (std::uint32_t node = 1; node < skeleton.m_Count; ++node)
        if (const EngineString* stored = NodePath(tos, skeleton, node))
            nodePaths.insert(std::string_view(stored->c_str(), stored->size()));
    // Node 0 is the root, which already exists. The second bound guards against a pose with fewer
    // entries than the skeleton.
    for (std::uint32_t node = 1; node < skeleton.m_Count && node < pose.m_Count; ++node)
    {
        const EngineString* stored = NodePath(tos, skeleton, node);
        const std::string_view path = stored != nullptr ? std::string_view(stored->c_str(), stored->size()) : "";
        const std::size_t slash = path.rfind('/');
        // Hips/Spine splits into the name Spine and the parent path Hips. Hips alone has an empty
        // parent path and goes directly below the root.
        const EngineString name(slash == std::string_view::npos ? path : path.substr(slash + 1));
        const EngineString parentPath(slash == std::string_view::npos ? std::string_view() : path.substr(0, slash));
        Transform* root = Find<Transform>(rootID);
        if (root == nullptr)
            return;
        Transform* bone = BoneToPlace(*root, EngineString(path), name, nodePaths);
        if (bone == nullptr)
        {
            Morvo::GameObject* created = Morvo::CreateGameObject(name.c_str());
            bone = created != nullptr ? created->QueryComponent<Transform>() : nullptr;
            if (bone == nullptr)
                continue;
        }
        // The parent is found by path only once it is in place, so nodes must be listed after
        // their parents. A bone whose parent cannot be found hangs below the root.
        Transform* parent = parentPath.empty() ? root : root->FindByPath(parentPath.c_str());
        if (parent == nullptr)
            parent = root;
        const std::int32_t boneID = bone->GetInstanceID();
        // The world pose kept here does not last, because the local pose set below replaces it.
        // The ID was taken beforehand since the bone may be gone after this call.
        bone->SetParent(parent, Transform::kKeepWorldPose);
        if ((bone = Find<Transform>(boneID)) == nullptr)
            continue;
        const xform& x = pose.m_X[node];
        // Through the notifying setter: a silent store would leave the cached world matrices of the
        // bone and its subtree stale.
        bone->SetLocalTRS(Vector3f(x.t.x, x.t.y, x.t.z), Quaternionf(x.q.x, x.q.y, x.q.z, x.q.w),
                          Vector3f(x.s.x, x.s.y, x.s.z));
    }
}

// Runs after the bones have been rebuilt, because it finds them by their paths below the root.
void ReconnectSkinnedMeshes(std::int32_t rootID, const AvatarTOS& tos, const Skeleton& skeleton)
{
    Transform* root = Find<Transform>(rootID);
    if (root == nullptr)
        return;
    for (std::int32_t id : SkinnedRenderersBelow(*root))
    {
        SkinnedMeshRenderer* renderer = Find<SkinnedMeshRenderer>(id);
        // The setters of the previous round may have destroyed the root, so it is looked up anew
        // for each renderer.
        root = Find<Transform>(rootID);
        Mesh* mesh = renderer != nullptr ? static_cast<Mesh*>(renderer->GetSharedMesh()) : nullptr;
        if (mesh == nullptr || root == nullptr)
            continue;
        // A hash of zero means the mesh names no root bone, and the renderer's setting is left
        // alone.
        if (mesh->GetRootBoneNameHash() != 0)
        {
            Transform* rootBone = TransformOfNodeHash(*root, tos, skeleton, mesh->GetRootBoneNameHash());
            // A renderer that sits on its own root bone does not get a reference to itself.
            if (rootBone != OwnTransform(*renderer))
                renderer->SetRootBone(PPtr<Transform>(rootBone));
        }
        if ((renderer = Find<SkinnedMeshRenderer>(id)) == nullptr || (root = Find<Transform>(rootID)) == nullptr)
            continue;
        dynamic_array<PPtr<Transform>> bones(kMemTempAlloc);
        // A hash that matches no node still adds an empty entry, so that bone i in the list stays
        // matched to hash i of the mesh.
        for (std::uint32_t hash : mesh->GetBoneNameHashes())
            bones.push_back(PPtr<Transform>(TransformOfNodeHash(*root, tos, skeleton, hash)));
        renderer->SetBones(bones);
    }
}
} // namespace

void OptimizeTransformHierarchy(Morvo::GameObject& gameObject, const EngineString* exposedPaths, int count)
{
    Animator* animator = AnimatorOf(gameObject);
    if (animator == nullptr || animator->GetAvatar() == nullptr || !animator->GetHasTransformHierarchy())
        return;
    Transform* root = animator->GetAvatarRoot();
    if (root == nullptr)
        return;
    // The IDs are taken while the pointers are known to be good, as each of the steps below can
    // destroy objects.
    const std::int32_t animatorID = animator->GetInstanceID();
    const std::int32_t gameObjectID = gameObject.GetInstanceID();
    const std::int32_t rootID = root->GetInstanceID();
    // Detaching comes first because flattening and removal change or destroy the bones the
    // renderers refer to.
    DetachSkinnedMeshes(*root);
    if ((root = Find<Transform>(rootID)) != nullptr)
        FlattenTransformHierarchy(*root);
    std::vector<EngineString> names;
    // Flattening has moved deeper bones to the root, where their full paths no longer lead, so the
    // last name is used. With a null array nothing is exposed and the count is ignored.
    for (int i = 0; exposedPaths != nullptr && i < count; ++i)
        names.emplace_back(LastName(exposedPaths[i]));
    if (auto* owner = Find<Morvo::GameObject>(gameObjectID))
        RemoveUnneededTransforms(*owner, names);
    // Set last, and only if the Animator is still there. From then on a second call returns at the
    // first check.
    if ((animator = Find<Animator>(animatorID)) != nullptr)
        animator->SetHasTransformHierarchy(false);
}

void DeoptimizeTransformHierarchy(Morvo::GameObject& gameObject)
{
    // Without an Animator the avatar is null too, so the test below does not reach the missing
    // Animator.
    Animator* animator = AnimatorOf(gameObject);
    Avatar* avatar = animator != nullptr ? animator->GetAvatar() : nullptr;
    if (avatar == nullptr || animator->GetHasTransformHierarchy())
        return;
    Transform* root = animator->GetAvatarRoot();
    const AvatarConstant* constant = avatar->GetAvatarConstant();
    if (root == nullptr || constant == nullptr || constant->m_AvatarSkeleton.IsNull() ||
        constant->m_DefaultPose.IsNull())
        return;
    const std::int32_t animatorID = animator->GetInstanceID();
    const std::int32_t rootID = root->GetInstanceID();
    // Copies: notifications from the moves below may reach scripts that change the avatar.
    const AvatarTOS tos = avatar->GetTOS();
    // Owns the skeleton and pose copies, so it has to live until both rebuilding steps are done.
    BlobBlockAllocator scratch;
    const Skeleton& stored = *constant->m_AvatarSkeleton;
    Skeleton* skeleton = CreateSkeleton(stored.m_Count, 0, scratch);
    SkeletonPose* pose = skeleton != nullptr ? CreateSkeletonPose(*skeleton, scratch) : nullptr;
    // Leaving here changes nothing: no bone has been touched and the flag still says optimized.
    if (pose == nullptr)
        return;
    // Both copies are made before the first bone moves, and the avatar's own data is not read
    // after that.
    SkeletonCopy(stored, *skeleton);
    SkeletonPoseCopy(*constant->m_DefaultPose, *pose);
    // Bones come before renderers, since reconnecting looks up Transforms that this step creates
    // or puts in place.
    RebuildBones(rootID, tos, *skeleton, *pose);
    ReconnectSkinnedMeshes(rootID, tos, *skeleton);
    if ((animator = Find<Animator>(animatorID)) != nullptr)
        animator->SetHasTransformHierarchy(true);
}
