/*
 * Draws canvases from their prepared batches along two paths. Root canvases in render mode 0 go
 * straight to the graphics device, while those in mode 1 become intermediate mesh renderers for
 * the cameras. Both paths set a global shader value first and then share one walk, which prepares
 * a canvas's batches before reading them and hands each mesh batch to a callback with its running
 * number. Because callbacks can lead to script, the walk checks that its canvases still exist
 * before it goes on.
 */
#include "Runtime/Camera/Culling/IntermediateRenderer.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Player/ScreenManager.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/Properties/MaterialPropertyBlock.h"
#include "Runtime/Shaders/Properties/ShaderPropertySheet.h"
#include "Runtime/UI/Canvas.h"

#include <algorithm>

namespace
{
void SetGUIZTestMode(float mode)
{
    if (ShaderPropertySheet* globals = GetGlobalProperties())
        globals->SetFloat(FastPropertyName("morvo_GUIZTestMode"), mode);
}

// The child canvas a child-canvas batch stands for, when it is still this canvas's child.
Canvas* ChildOfBatch(Canvas& canvas, const CanvasBatch& batch)
{
    const CanvasBatches& batches = canvas.GetBatches();
    if (batch.firstEntry < 0 || batch.firstEntry >= static_cast<int>(batches.sortedEntries.size()))
        return nullptr;
    // The entry holds an instance ID rather than a pointer, so a child destroyed since the batches
    // were built comes back as null.
    auto* child = static_cast<Canvas*>(
        InstanceIDToObjectOfClass(batches.sortedEntries[batch.firstEntry].canvas, ClassID::Canvas));
    // A child that was re-parented or disabled after the build is skipped here, or it would still
    // be drawn at its old place.
    return child != nullptr && child->GetParentCanvas() == &canvas && child->IsActiveCanvas() ? child : nullptr;
}

// Walks the canvas's batches in order, entering child canvases where their batch stands, with an
// explicit stack (nesting follows the hierarchy, whose depth the data decides). Every batch takes
// the next running number, a child canvas's batch before the child's own.
// A draw or a preparation may report, and the script's log handler run by the report may destroy
// any canvas of the walk: the walk then ends.
template <typename DrawMeshBatch>
void WalkBatches(Canvas& root, DrawMeshBatch&& drawMeshBatch)
{
    struct Frame
    {
        // The pointer is used only while the ID beside it still resolves to it.
        Canvas* canvas;
        std::int32_t canvasID;
        int next;
    };
    dynamic_array<Frame> stack(kMemTempAlloc);
    // Tests the whole stack, not just the top, because the walk returns to every canvas below it.
    const auto walkAlive = [&stack] {
        for (const Frame& frame : stack)
            if (!IsAlive(frame.canvasID, frame.canvas))
                return false;
        return true;
    };
    std::uint64_t unregistered = GetUnregisteredObjectCount();
    // Each call answers for the time since the previous call, so the stack is searched only after
    // something was destroyed.
    const auto destroyedSince = [&unregistered] {
        const std::uint64_t now = GetUnregisteredObjectCount();
        const bool destroyed = now != unregistered;
        unregistered = now;
        return destroyed;
    };
    // Pushed before it is prepared, so that the check on the next line covers the root too.
    stack.push_back({&root, root.GetInstanceID(), 0});
    if (!root.PrepareBatches() || (destroyedSince() && !walkAlive()))
        return;
    int runningNumber = 0;
    while (!stack.empty())
    {
        Frame& frame = stack.back();
        Canvas& canvas = *frame.canvas;
        if (frame.next >= static_cast<int>(canvas.GetBatches().batches.size()))
        {
            stack.pop_back();
            continue;
        }
        // Advanced before a child is pushed: the push may move the stack's storage and leave the
        // frame reference dangling.
        const int index = frame.next++;
        const CanvasBatch& batch = canvas.GetBatches().batches[index];
        // With a mesh batch, a child canvas holding one batch, and another mesh batch, the
        // callback sees 0, 2 and 3; number 1 goes to the child-canvas batch.
        const int number = runningNumber++;
        if (!batch.isChildCanvas)
        {
            drawMeshBatch(canvas, index, number);
            if (destroyedSince() && !walkAlive())
                return;
            continue;
        }
        if (Canvas* child = ChildOfBatch(canvas, batch))
        {
            stack.push_back({child, child->GetInstanceID(), 0});
            const bool prepared = child->PrepareBatches();
            if (destroyedSince() && !walkAlive())
                return;
            // A child with nothing to draw is dropped and its parent goes on with the next batch.
            if (!prepared)
                stack.pop_back();
        }
    }
}

Matrix4x4f CanvasLocalToWorld(Canvas& canvas)
{
    Transform* transform = canvas.GetTransform();
    return transform != nullptr ? transform->GetLocalToWorldMatrix() : Matrix4x4f::identity;
}
} // namespace

void Canvas::RenderDirect()
{
    ScreenManager* screen = ScreenManager::Get();
    const float width = screen != nullptr ? static_cast<float>(screen->GetWidth()) : 0.0f;
    const float height = screen != nullptr ? static_cast<float>(screen->GetHeight()) : 0.0f;
    WalkBatches(*this, [&](Canvas& canvas, int index, int) {
        Matrix4x4f ortho;
        ortho.SetOrtho(0.0f, width, 0.0f, height, -1000.0f, 1000.0f);
        Matrix4x4f projection;
        // The canvas's own matrix is folded into the projection, so world and view stay identity.
        // It is worked out for each batch because a child canvas has a different matrix from its
        // parent.
        MatrixProduct4x4(ortho, CanvasLocalToWorld(canvas), projection);
        GfxDevice& device = GetGfxDevice();
        device.SetProjectionMatrix(projection);
        device.SetWorldMatrix(Matrix4x4f::identity.GetPtr());
        device.SetViewMatrix(Matrix4x4f::identity.GetPtr());
        DrawCanvasBatch(canvas.GetBatches(), index, canvas);
    });
}

int Canvas::QueueForCameras()
{
    int queued = 0;
    WalkBatches(*this, [&](Canvas& canvas, int index, int number) {
        const CanvasBatches& batches = canvas.GetBatches();
        const CanvasBatch& batch = batches.batches[index];
        // One mesh holds all batches of a canvas, a submesh each, so the batch index is passed
        // along with it.
        auto* mesh = static_cast<Mesh*>(InstanceIDToObjectOfClass(batches.mesh, ClassID::Mesh));
        GameObject* gameObject = canvas.GetGameObject();
        const int layer = gameObject != nullptr ? static_cast<int>(gameObject->GetLayer()) : 0;
        MeshIntermediateRenderer* renderer = AddMeshIntermediateRenderer(
            CanvasLocalToWorld(canvas), mesh, PPtr<Material>(batch.material), layer, false, false, index, nullptr);
        if (renderer != nullptr)
        {
            // Clamped to what 16 signed bits hold: number 40000 becomes 32767, where a plain cast
            // would wrap to -25536 and sort it before the others.
            renderer->SetSortingOrder(static_cast<std::int16_t>(std::min(number, 32767)));
            if (batch.properties != nullptr)
                renderer->SetPropertyBlock(*batch.properties);
        }
        ++queued;
    });
    return queued;
}

void RenderOverlayCanvases()
{
    SetGUIZTestMode(8.0f);
    const dynamic_array<Canvas*>& roots = Canvas::GetRootCanvases();
    // The size is read again on each turn, since script run during a draw may destroy canvases and
    // shorten this live list.
    for (std::size_t i = 0; i < roots.size(); ++i)
        if (roots[i]->GetRootCanvas()->GetRenderMode() == 0)
            roots[i]->RenderDirect();
}

void QueueCanvasesForCameras()
{
    SetGUIZTestMode(4.0f);
    const dynamic_array<Canvas*>& roots = Canvas::GetRootCanvases();
    for (std::size_t i = 0; i < roots.size(); ++i)
        if (roots[i]->GetRenderMode() == 1)
            roots[i]->QueueForCameras();
}
