// MorvoEngine.SkinnedMeshRenderer: bones, root bone, mesh, quality, off-screen update, local
// bounds, baking and blend-shape weights.
#include <vector>

#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Bindings/GraphicsLookups.h"
#include "Runtime/Meshes/Renderers/SkinnedMeshRenderer.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedObjectBinding.h"
#include "Runtime/Objects/Scene/Transform.h"

namespace
{
// A stored bone or root link may name an object of any class: scripts get transforms only.
Transform* SkinnedBoneTransform(std::int32_t instanceID)
{
    // The cast holds because the lookup filters by class. An ID that names nothing, or an object
    // of another class, gives null, and the cast keeps it null.
    return static_cast<Transform*>(InstanceIDToObjectOfClass(instanceID, ClassID::Transform));
}

MonoArray* SkinnedMeshRenderer_get_bones(MonoObject* self)
{
    // A reference to the renderer's own list, not a copy; it is only read here.
    const dynamic_array<PPtr<Transform>>& bones = ResolveSelf<SkinnedMeshRenderer>(self).GetBones();
    std::vector<Object*> objects;
    objects.reserve(bones.size());
    // A bone that is gone still takes its place as null, so positions keep matching the renderer's
    // list: three bones with the second destroyed give an array of three with null in the middle.
    for (const PPtr<Transform>& bone : bones)
        objects.push_back(SkinnedBoneTransform(bone.GetInstanceID()));
    // The element class is named explicitly, so the script receives an array of transforms even
    // when it is empty or holds only nulls.
    return CreateManagedArrayOfObjects(objects, ManagedClassForClassID(ClassID::Transform));
}

void SkinnedMeshRenderer_set_bones(MonoObject* self, MonoArray* bones)
{
    // Resolved before the list is built: a missing renderer raises, and no object with a
    // destructor may be alive at that moment.
    SkinnedMeshRenderer& renderer = ResolveSelf<SkinnedMeshRenderer>(self);
    // A null array counts as empty, so assigning null leaves the renderer with no bones.
    const std::uint32_t count = bones != nullptr ? ManagedArrayLength(bones) : 0;
    // Temporary memory suits it, since the list is needed only until SetBones returns.
    dynamic_array<PPtr<Transform>> list(kMemTempAlloc);
    list.reserve(count);
    // Bones are stored as links by instance ID, in the script's order and without dropping any
    // element. The class is not checked here; the getter does that when it resolves the links.
    for (std::uint32_t i = 0; i < count; ++i)
        list.push_back(PPtr<Transform>(ManagedObjectToInstanceID(ManagedArrayGetReference(bones, i))));
    renderer.SetBones(list);
}

MonoObject* SkinnedMeshRenderer_get_rootBone(MonoObject* self)
{
    // Goes through the same class filter as the bones, so a link to something other than a
    // transform reads as null.
    Transform* root = SkinnedBoneTransform(ResolveSelf<SkinnedMeshRenderer>(self).GetRootBone().GetInstanceID());
    return root != nullptr ? WrapperForObject(root) : nullptr;
}

void SkinnedMeshRenderer_set_rootBone(MonoObject* self, MonoObject* root)
{
    // Only the instance ID is kept, with no class check on the way in; the getter filters on the
    // way out.
    ResolveSelf<SkinnedMeshRenderer>(self).SetRootBone(PPtr<Transform>(ManagedObjectToInstanceID(root)));
}

int SkinnedMeshRenderer_get_quality(MonoObject* self)
{
    return ResolveSelf<SkinnedMeshRenderer>(self).GetQuality();
}

// The number is passed on as it comes from the script; no range is enforced at this point.
void SkinnedMeshRenderer_set_quality(MonoObject* self, int quality)
{
    ResolveSelf<SkinnedMeshRenderer>(self).SetQuality(quality);
}

MonoObject* SkinnedMeshRenderer_get_sharedMesh(MonoObject* self)
{
    // The mesh is held as a link and looked up on each read, so a mesh that no longer exists reads
    // as null.
    Mesh* mesh = InstanceIDToMesh(ResolveSelf<SkinnedMeshRenderer>(self).GetSharedMesh().GetInstanceID());
    return mesh != nullptr ? WrapperForObject(mesh) : nullptr;
}

void SkinnedMeshRenderer_set_sharedMesh(MonoObject* self, MonoObject* mesh)
{
    // Stores the link alone: the mesh itself is not resolved here, unlike in BakeMesh, where it
    // must exist.
    ResolveSelf<SkinnedMeshRenderer>(self).SetSharedMesh(PPtr<Mesh>(ManagedObjectToInstanceID(mesh)));
}

ManagedBool SkinnedMeshRenderer_get_updateWhenOffscreen(MonoObject* self)
{
    return ToManagedBool(ResolveSelf<SkinnedMeshRenderer>(self).GetUpdateWhenOffscreen());
}

void SkinnedMeshRenderer_set_updateWhenOffscreen(MonoObject* self, ManagedBool update)
{
    ResolveSelf<SkinnedMeshRenderer>(self).SetUpdateWhenOffscreen(FromManagedBool(update));
}

void SkinnedMeshRenderer_INTERNAL_get_localBounds(MonoObject* self, AABB* value)
{
    // Read before the pointer is tested, so a missing renderer raises even when there is nowhere
    // to write the bounds.
    const AABB bounds = ResolveSelf<SkinnedMeshRenderer>(self).GetLocalBounds();
    if (value != nullptr)
        *value = bounds;
}

void SkinnedMeshRenderer_INTERNAL_set_localBounds(MonoObject* self, const AABB* value)
{
    // The renderer is resolved first here as well. A null pointer then leaves the bounds as they
    // were.
    SkinnedMeshRenderer& renderer = ResolveSelf<SkinnedMeshRenderer>(self);
    if (value != nullptr)
        renderer.SetLocalBounds(*value);
}

// Writes the baked result into a mesh the script supplies; no mesh is created here.
void SkinnedMeshRenderer_BakeMesh(MonoObject* self, MonoObject* mesh)
{
    // Both objects are required, and the target is resolved first, so a missing mesh raises before
    // the renderer is looked at.
    Mesh& out = ResolveSelf<Mesh>(mesh);
    ResolveSelf<SkinnedMeshRenderer>(self).BakeMesh(out);
}

// The blend-shape index goes to the renderer unchecked, and the same holds for the setter below.
float SkinnedMeshRenderer_GetBlendShapeWeight(MonoObject* self, int index)
{
    return ResolveSelf<SkinnedMeshRenderer>(self).GetBlendShapeWeight(index);
}

void SkinnedMeshRenderer_SetBlendShapeWeight(MonoObject* self, int index, float value)
{
    ResolveSelf<SkinnedMeshRenderer>(self).SetBlendShapeWeight(index, value);
}
} // namespace

// Pairs the script-side names with the functions above. The two INTERNAL entries pass the bounds
// by pointer, so their arguments differ from those of the plain properties.
#define SKINNED_MESH_RENDERER_CALLS(CALL)                                                                        \
    CALL("MorvoEngine.SkinnedMeshRenderer::get_bones", SkinnedMeshRenderer_get_bones)                           \
    CALL("MorvoEngine.SkinnedMeshRenderer::set_bones", SkinnedMeshRenderer_set_bones)                           \
    CALL("MorvoEngine.SkinnedMeshRenderer::get_rootBone", SkinnedMeshRenderer_get_rootBone)                     \
    CALL("MorvoEngine.SkinnedMeshRenderer::set_rootBone", SkinnedMeshRenderer_set_rootBone)                     \
    CALL("MorvoEngine.SkinnedMeshRenderer::get_quality", SkinnedMeshRenderer_get_quality)                       \
    CALL("MorvoEngine.SkinnedMeshRenderer::set_quality", SkinnedMeshRenderer_set_quality)                       \
    CALL("MorvoEngine.SkinnedMeshRenderer::get_sharedMesh", SkinnedMeshRenderer_get_sharedMesh)                 \
    CALL("MorvoEngine.SkinnedMeshRenderer::set_sharedMesh", SkinnedMeshRenderer_set_sharedMesh)                 \
    CALL("MorvoEngine.SkinnedMeshRenderer::get_updateWhenOffscreen", SkinnedMeshRenderer_get_updateWhenOffscreen) \
    CALL("MorvoEngine.SkinnedMeshRenderer::set_updateWhenOffscreen", SkinnedMeshRenderer_set_updateWhenOffscreen) \
    CALL("MorvoEngine.SkinnedMeshRenderer::INTERNAL_get_localBounds", SkinnedMeshRenderer_INTERNAL_get_localBounds) \
    CALL("MorvoEngine.SkinnedMeshRenderer::INTERNAL_set_localBounds", SkinnedMeshRenderer_INTERNAL_set_localBounds) \
    CALL("MorvoEngine.SkinnedMeshRenderer::BakeMesh", SkinnedMeshRenderer_BakeMesh)                             \
    CALL("MorvoEngine.SkinnedMeshRenderer::GetBlendShapeWeight", SkinnedMeshRenderer_GetBlendShapeWeight)       \
    CALL("MorvoEngine.SkinnedMeshRenderer::SetBlendShapeWeight", SkinnedMeshRenderer_SetBlendShapeWeight)

// SkinnedBoneTransform has no entry: it serves the getters for bones and root bone and cannot be
// called by scripts.
MORVO_DEFINE_BINDING_TABLE(g_SkinnedMeshRendererBindings, SKINNED_MESH_RENDERER_CALLS)
