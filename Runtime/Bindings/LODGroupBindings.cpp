// MorvoEngine.LODGroup: a group's reference point, size, switch and levels as scripts set them,
// its bounds recomputed from its renderers, and a level forced for every camera.
#include "Runtime/Bindings/BindingConventions.h"
#include "Runtime/Bindings/BindingRegistration.h"
#include "Runtime/Camera/Culling/LODGroup.h"
#include "Runtime/Camera/Culling/LODRegistry.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
// A script's LOD as it lies in the managed array: the height, then the renderer array.
struct ManagedLOD
{
    // LODGroup_SetLODS steps through the array by the size of this struct, so it must match the
    // script's layout: with 8-byte pointers the height takes bytes 0 to 3, the array reference
    // starts at byte 8 and an element spans 16.
    float screenRelativeTransitionHeight;
    // May be null; LODGroup_SetLODS then reads the level as having no renderers.
    MonoArray* renderers;
};

// Hands back a reference, so the bindings that use it have no null case to handle.
// LODGroup_SetLODS resolves its group differently because it still holds vectors at that point.
LODGroup& LODGroupSelf(MonoObject* self) { return ResolveSelf<LODGroup>(self); }

// The file and line are those of this function, so all warnings from these bindings report the
// same position; only the text tells them apart.
void ScriptWarning(const char* message) { ReportLogEntry(message, 0, __FILE__, __LINE__, kLogModeScriptWarning); }

// The group's reference point and size from the bounds of its renderers in the group's space;
// without any, the origin and a size of one world unit.
void RecalculateLODGroupBounds(LODGroup& group)
{
    Morvo::GameObject* gameObject = group.GetGameObject();
    Transform* transform =
        gameObject != nullptr ? static_cast<Transform*>(gameObject->GetTransformComponent()) : nullptr;
    // Without a transform the identity makes the group's space the same as world space.
    const Matrix4x4f worldToLocal = transform != nullptr ? transform->GetWorldToLocalMatrix() : Matrix4x4f::identity;
    MinMaxBounds bounds;
    for (const LOD& lod : group.GetLODs())
        for (const LODRenderer& entry : lod.renderers)
        {
            // Levels hold instance IDs, not pointers, so the renderer is looked up afresh. One
            // that is gone, or an ID naming an object of another class, gives null and is passed
            // over.
            auto* renderer = static_cast<Renderer*>(
                InstanceIDToObjectOfClass(entry.renderer.GetInstanceID(), ClassID::Renderer));
            Morvo::GameObject* owner = renderer != nullptr ? renderer->GetGameObject() : nullptr;
            AABB local;
            // The owner is tested first because the right side dereferences it. A renderer whose
            // object has no local bounds adds nothing, rather than a point at the origin.
            if (owner == nullptr || !CalculateLocalAABB(*owner, local))
                continue;
            // One matrix takes the renderer's local box to the world and from there into the
            // group's space.
            Matrix4x4f toGroup = worldToLocal;
            toGroup.Multiply(renderer->GetLocalToWorldMatrix());
            AABB placed;
            TransformAABBGeneral(local, toGroup, placed);
            bounds.Encapsulate(placed);
        }
    Vector3f center(0.0f, 0.0f, 0.0f);
    float size = 1.0f;
    if (bounds.IsValid())
    {
        center = bounds.GetCenter();
        const Vector3f full = bounds.GetMax() - bounds.GetMin();
        // The longest side counts: a box of 2 by 5 by 3 gives 5.
        size = std::max(full.x, std::max(full.y, full.z));
    }
    const float scale = group.GetWorldSpaceScale();
    group.SetLocalReferencePoint(center);
    // Stored in the group's own units: with no renderers and a world scale of 4, the size of 1
    // becomes 0.25. A scale of 0.0001 or less is not divided by, which would blow the size up or
    // divide by zero.
    group.SetSize(scale > 0.0001f ? size / scale : size);
}

void LODGroup_INTERNAL_get_localReferencePoint(MonoObject* self, Vector3f* output)
{
    *output = LODGroupSelf(self).GetLocalReferencePoint();
}
void LODGroup_INTERNAL_set_localReferencePoint(MonoObject* self, const Vector3f* point)
{
    LODGroupSelf(self).SetLocalReferencePoint(*point);
}
float LODGroup_get_size(MonoObject* self) { return LODGroupSelf(self).GetSize(); }
void LODGroup_set_size(MonoObject* self, float size) { LODGroupSelf(self).SetSize(size); }
int LODGroup_get_lodCount(MonoObject* self) { return LODGroupSelf(self).GetLODCount(); }
ManagedBool LODGroup_get_enabled(MonoObject* self) { return ToManagedBool(LODGroupSelf(self).GetEnabled()); }
void LODGroup_set_enabled(MonoObject* self, ManagedBool enabled)
{
    LODGroupSelf(self).SetEnabled(FromManagedBool(enabled));
}
// LODGroup_SetLODS already does this by itself; scripts need the call when renderers move or
// change afterwards.
void LODGroup_RecalculateBounds(MonoObject* self) { RecalculateLODGroupBounds(LODGroupSelf(self)); }

// Levels must get smaller on screen from one to the next; a list that does not is refused whole.
void LODGroup_SetLODS(MonoObject* self, MonoArray* lods)
{
    // Lives outside the block so that the outcome is still known once the levels have been
    // destroyed.
    LODGroup* group = nullptr;
    {
        // A null array counts as no levels and clears the group's list instead of raising.
        std::uint32_t count = lods != nullptr ? ManagedArrayLength(lods) : 0;
        if (count > std::uint32_t(kMaximumLODLevels))
        {
            char message[128];
            std::snprintf(message, sizeof(message),
                          "SetLODs: Attempting to set more then the maximum number of LODS (%i) clamping",
                          kMaximumLODLevels);
            ScriptWarning(message);
            count = kMaximumLODLevels;
        }
        // Built aside from the group, so that a list refused halfway leaves the old levels as they
        // were.
        std::vector<LOD> levels(count);
        for (std::uint32_t i = 0; i < count; ++i)
        {
            const auto* element = static_cast<const ManagedLOD*>(ManagedArrayElementAddress(lods, i, sizeof(ManagedLOD)));
            // Clamped before the comparison, so 1.5 followed by 1.2 becomes 1 and 1 and is
            // refused.
            const float height = std::clamp(element->screenRelativeTransitionHeight, 0.0f, 1.0f);
            // Equal heights are refused too: 0.6, 0.3, 0.3 fails at the third level.
            if (i > 0 && levels[i - 1].screenRelativeHeight <= height)
            {
                ErrorString("SetLODs: Attempting to set LOD where the screen relative size is greater then or equal to "
                            "a higher detail LOD level.");
                // An ordinary return destroys the levels built so far. The group has not been
                // resolved yet, so a faulty list is reported even when the group itself is
                // missing.
                return;
            }
            levels[i].screenRelativeHeight = height;
            const std::uint32_t rendererCount = element->renderers != nullptr ? ManagedArrayLength(element->renderers) : 0;
            levels[i].renderers.resize(rendererCount);
            for (std::uint32_t r = 0; r < rendererCount; ++r)
            {
                Renderer* renderer = ResolveOptional<Renderer>(ManagedArrayGetReference(element->renderers, r));
                // A missing renderer keeps its slot with instance ID 0, so the level has as many
                // entries as the script's array.
                levels[i].renderers[r].renderer = PPtr<Renderer>(renderer != nullptr ? renderer->GetInstanceID() : 0);
            }
        }
        group = ResolveOptional<LODGroup>(self);
        if (group != nullptr)
        {
            // The levels go in first, because the recalculation reads the renderers back from the
            // group.
            group->SetLODs(levels);
            RecalculateLODGroupBounds(*group);
        }
    }
    // Raised only once the levels are gone: raising skips native destructors.
    if (group == nullptr)
        RaiseManagedNullReference();
}

// Every camera draws the level (a negative index lets the group choose again).
void LODGroup_ForceLOD(MonoObject* self, int index)
{
    LODGroup& group = LODGroupSelf(self);
    LODRegistry* registry = LODRegistry::Get();
    // The mask has one bit per level: index 2 gives 4, and a negative index gives 0, which forces
    // nothing. With three levels, index 3 is refused. The registry keeps the mask under the
    // group's index, so an index of -1 or a missing registry ends in the same warning.
    if (index < group.GetLODCount() && group.GetLODGroupIndex() != -1 && registry != nullptr)
        registry->SetForcedLODMask(group.GetLODGroupIndex(), index < 0 ? 0 : std::int32_t(1u << index));
    else
        ScriptWarning("SetLODs: Attempting to force a LOD outside the number available LODs");
}
} // namespace

#define LOD_GROUP_CALLS(CALL)                                                                             \
    CALL("MorvoEngine.LODGroup::INTERNAL_get_localReferencePoint", LODGroup_INTERNAL_get_localReferencePoint) \
    CALL("MorvoEngine.LODGroup::INTERNAL_set_localReferencePoint", LODGroup_INTERNAL_set_localReferencePoint) \
    CALL("MorvoEngine.LODGroup::get_size", LODGroup_get_size)                                            \
    CALL("MorvoEngine.LODGroup::set_size", LODGroup_set_size)                                            \
    CALL("MorvoEngine.LODGroup::get_lodCount", LODGroup_get_lodCount)                                    \
    CALL("MorvoEngine.LODGroup::get_enabled", LODGroup_get_enabled)                                      \
    CALL("MorvoEngine.LODGroup::set_enabled", LODGroup_set_enabled)                                      \
    CALL("MorvoEngine.LODGroup::RecalculateBounds", LODGroup_RecalculateBounds)                          \
    CALL("MorvoEngine.LODGroup::SetLODS", LODGroup_SetLODS)                                              \
    CALL("MorvoEngine.LODGroup::ForceLOD", LODGroup_ForceLOD)

MORVO_DEFINE_BINDING_TABLE(g_LODGroupBindings, LOD_GROUP_CALLS)
