/*
 * Works out which transform a renderer is drawn with and derives its matrices and boxes from it. A
 * statically batched renderer uses its batch root, or a shared identity transform when the root
 * cannot be found; other renderers use their game object's transform. UpdateTransformInfo turns
 * that transform and the local box into the cached world matrix and world box, and
 * RenderableBase::GetWorldBounds calls it when something is dirty. The free functions at the end
 * answer bounds questions for a whole game object, trying its renderer first and then the
 * installed rendering services.
 */
#include "Runtime/Objects/AwakeQueue.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"
#include "Runtime/Objects/Scene/Transform.h"

namespace
{
// Stands in for the root of a static batch that is gone. Made the first time one is needed, so
// that games without static batching carry no hidden object; clean-up only forgets it (it is
// deleted with every other object).
PPtr<Transform> gSharedIdentityTransform;

// Makes the static_cast valid by checking the class first; null or an object of another class
// gives null.
Transform* AsTransform(Object* object)
{
    return object != nullptr && object->IsDerivedFromClass(ClassID::Transform) ? static_cast<Transform*>(object)
                                                                              : nullptr;
}

// Hidden from scripts and never saved.
constexpr int kSharedTransformHideFlags = 13;

Transform* CreateSharedIdentityTransform()
{
    Object* gameObjectObject = ProduceObject(ClassID::GameObject, 0, kMemBaseObject, kCreateObjectDefault);
    Object* transformObject = ProduceObject(ClassID::Transform, 0, kMemBaseObject, kCreateObjectDefault);
    if (gameObjectObject == nullptr || transformObject == nullptr)
    {
        // Both objects are needed, so if one could not be produced the other is not kept.
        DeleteObject(gameObjectObject);
        DeleteObject(transformObject);
        return nullptr;
    }
    auto* gameObject = static_cast<Morvo::GameObject*>(gameObjectObject);
    auto* transform = static_cast<Transform*>(transformObject);
    gameObject->Reset();
    transform->Reset();
    gameObject->AwakeAfterLoad(kAwakeCreatedAtRuntime);
    transform->AwakeAfterLoad(kAwakeCreatedAtRuntime);
    gameObject->AttachComponent(transform);
    gameObject->SetHideFlags(kSharedTransformHideFlags);
    gSharedIdentityTransform = transform;
    return transform;
}
} // namespace

void ForgetSharedIdentityTransform()
{
    gSharedIdentityTransform = PPtr<Transform>();
}

// Falls back in order: batch root, existing shared transform, newly created one. The result can
// still be null, when creation fails or when an unbatched renderer has no game object or
// transform.
Transform* Renderer::GetRenderingTransform() const
{
    if (IsPartOfStaticBatch())
    {
        // A stored link may name an object of any class: looked up untyped, then checked.
        if (Transform* root = AsTransform(InstanceIDToObject(m_StaticBatchRoot.GetInstanceID())))
            return root;
        // The reference may name an object that has been deleted since; the lookup then gives null
        // and a new shared transform is made.
        if (Transform* shared = AsTransform(gSharedIdentityTransform.Dereference()))
            return shared;
        return CreateSharedIdentityTransform();
    }
    Morvo::GameObject* gameObject = GetGameObject();
    return gameObject != nullptr ? AsTransform(gameObject->GetTransformComponent()) : nullptr;
}

Matrix4x4f Renderer::GetLocalToWorldMatrix() const
{
    Transform* transform = GetRenderingTransform();
    Matrix4x4f matrix;
    return transform != nullptr ? transform->GetLocalToWorldMatrix() : matrix.SetIdentity();
}

Matrix4x4f Renderer::GetWorldToLocalMatrix() const
{
    Transform* transform = GetRenderingTransform();
    Matrix4x4f matrix;
    return transform != nullptr ? transform->GetWorldToLocalMatrix() : matrix.SetIdentity();
}

void Renderer::TakeFullWorldMatrix(Transform& transform)
{
    int transformType = 0;
    m_WorldMatrix = transform.GetCachedLocalToWorldMatrix(transformType);
    m_TransformType = transformType;
    // The scale is still inside the full matrix here, so no separate scale has to be undone.
    m_InvScale = 1.0f;
}

void Renderer::UpdateTransformInfo()
{
    Transform* transform = GetRenderingTransform();
    if (transform == nullptr)
        return;
    // A non-uniformly scaled renderer keeps a split world matrix (translation and rotation only)
    // after the update below; a bounds change alone must start again from the full matrix, or the
    // fresh local box would miss the scale.
    const bool heldSplitMatrix = (m_TransformType & 2) != 0;
    if (m_TransformInfoDirty != 0 || (m_BoundsDirty != 0 && heldSplitMatrix))
        TakeFullWorldMatrix(*transform);
    if (m_BoundsDirty != 0)
        UpdateLocalAABB();
    // Must come before the split below, which overwrites m_WorldMatrix with a matrix that may have
    // lost its scale.
    TransformAABBAffine(m_LocalAABB, m_WorldMatrix, m_WorldAABB);
    if (m_TransformType == 0)
        return;
    Matrix4x4f scaleMatrix;
    float uniformScale = 1.0f;
    const int splitType = transform->GetLocalToWorldMatrixAndScale(m_WorldMatrix, scaleMatrix, uniformScale);
    // A uniform scale of 3 gives 1/3 here.
    m_InvScale = 1.0f / uniformScale;
    if ((splitType & 2) != 0)
    {
        // Starts from the unscaled box again, because scaling an already scaled one would
        // compound: at scale 2 an extent of 2 would become 4. With scale (2, 1, 1), a box centred
        // at (1, 0, 0) with extent 1 becomes centre (2, 0, 0) and extent (2, 1, 1).
        UpdateLocalAABB();
        AABB scaled;
        TransformAABBAffine(m_LocalAABB, scaleMatrix, scaled);
        m_LocalAABB = scaled;
    }
}

namespace
{
Renderer* ActiveVisibleRenderer(Morvo::GameObject& gameObject)
{
    Renderer* renderer = AsRenderer(gameObject.FindComponentDerivedFrom(ClassID::Renderer));
    if (renderer == nullptr || !renderer->IsActive() || !renderer->GetVisible())
        return nullptr;
    return renderer;
}

Transform* CheckedTransformOf(Morvo::GameObject& gameObject)
{
    return AsTransform(gameObject.GetTransformComponent());
}
} // namespace

// Tries the renderer, then the mesh filter, then the sprite renderer. On failure the output is
// reset to a default box, so the caller's old value does not survive.
bool GetObjectWorldBounds(Morvo::GameObject& gameObject, AABB& bounds)
{
    if (Renderer* renderer = ActiveVisibleRenderer(gameObject))
    {
        bounds = renderer->GetWorldBounds();
        return true;
    }
    RenderingServices* services = GetRenderingServices();
    Transform* transform = CheckedTransformOf(gameObject);
    if (services != nullptr && transform != nullptr)
    {
        AABB local;
        bool found = false;
        if (Component* meshFilter = gameObject.FindComponentDerivedFrom(ClassID::MeshFilter))
            found = services->GetMeshFilterLocalBounds(*meshFilter, local);
        if (!found)
        {
            if (Component* spriteRenderer = gameObject.FindComponentDerivedFrom(ClassID::SpriteRenderer))
                found = services->GetSpriteRendererLocalBounds(*spriteRenderer, local);
        }
        if (found)
        {
            TransformAABBAffine(local, transform->GetLocalToWorldMatrix(), bounds);
            return true;
        }
    }
    bounds = AABB();
    return false;
}

AABB GetObjectWorldBoundsValue(Morvo::GameObject& gameObject)
{
    AABB bounds;
    GetObjectWorldBounds(gameObject, bounds);
    return bounds;
}

bool CalculateLocalAABB(Morvo::GameObject& gameObject, AABB& bounds)
{
    Transform* transform = CheckedTransformOf(gameObject);
    Renderer* renderer = ActiveVisibleRenderer(gameObject);
    if (renderer != nullptr && transform != nullptr)
    {
        // Called for its side effect: it brings the world matrix and local box read below up to
        // date.
        renderer->GetWorldBounds();
        Matrix4x4f toLocal;
        // The renderer's local box may already carry a non-uniform scale, and a batched renderer
        // may use another transform. Going through world space corrects both: at scale (2, 1, 1)
        // the stored extent 2 is halved back to 1.
        MatrixProduct4x4(transform->GetWorldToLocalMatrix(), renderer->GetWorldMatrix(), toLocal);
        TransformAABBAffine(renderer->GetLocalAABB(), toLocal, bounds);
        return true;
    }
    RenderingServices* services = GetRenderingServices();
    Component* meshFilter = gameObject.FindComponentDerivedFrom(ClassID::MeshFilter);
    // Mesh bounds are already local and need no matrix. Sprites are not consulted here, unlike in
    // GetObjectWorldBounds.
    if (services != nullptr && meshFilter != nullptr && services->GetMeshFilterLocalBounds(*meshFilter, bounds))
        return true;
    bounds = AABB();
    return false;
}
