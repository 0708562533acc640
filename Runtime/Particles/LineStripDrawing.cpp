/*
 * Sends one ribbon to the graphics device. DrawLineStrip reserves a chunk of the dynamic vertex
 * buffer, has BuildLineStrip fill it, releases it and then draws it with matching matrices; the
 * helpers supply point storage, the current camera and the channel wiring.
 */
#include "Runtime/Particles/LineStripDrawing.h"

#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Cameras/CameraRegistry.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"

// The pointer belongs to the scratch and is valid until the scratch is destroyed or Acquire is
// called again. 166 points take 1992 bytes of stack.
Vector3f* LinePointScratch::Acquire(std::size_t count)
{
    m_OnHeap = count > kStackPoints;
    if (!m_OnHeap)
        return m_Stack;
    return m_Heap.resize(count) ? m_Heap.data() : nullptr;
}

Camera* GetLineDrawingCamera()
{
    return CameraRegistry::Get().GetCurrentCamera();
}

ChannelBinding ChannelsForMask(UInt32 channelMask)
{
    ChannelBinding channels;
    // The mask 0x0D has bits 0, 2 and 3 set, so three channels are bound.
    for (int channel = kShaderChannelVertex; channel < kShaderChannelCount; ++channel)
        if ((channelMask >> channel) & 1u)
            channels.Bind(channel, channel);
    return channels;
}

bool DrawLineStrip(Renderer& renderer, Camera& camera, LineParameters& parameters, const Vector3f* points,
                   std::size_t count, const ChannelBinding& channels)
{
    // The largest count allowed, 44739242, needs 2147483616 bytes, just under 2^31.
    if (count < 2 || count > kMaxLineStripPoints || points == nullptr || !IsGfxDeviceCreated())
        return false;
    GfxDevice& device = GetGfxDevice();
    DynamicVBO& vbo = device.GetDynamicVBO();
    const UInt32 vertexCount = static_cast<UInt32>(count * 2);
    void* vertices = nullptr;
    if (!vbo.GetChunk(kLineStripChannelMask, vertexCount, 0, kDrawTriangleStrip, &vertices, nullptr) ||
        vertices == nullptr)
        return false;
    parameters.output = static_cast<LineStripVertex*>(vertices);
    parameters.worldToCamera = camera.GetWorldToCameraMatrix();
    BuildLineStrip(parameters, points, count);
    // The chunk's memory may be written only until ReleaseChunk, so the pointer is dropped first.
    parameters.output = nullptr;
    vbo.ReleaseChunk(vertexCount, 0);
    // The vertices are in camera space: the camera-to-world matrix as the world matrix cancels
    // the camera's view.
    const Matrix4x4f cameraToWorld = camera.GetCameraToWorldMatrix();
    device.SetWorldMatrix(cameraToWorld.GetPtr());
    if (const MaterialPropertyBlock* block = renderer.GetCustomProperties())
        device.SetMaterialPropertyBlock(block);
    vbo.DrawChunk(channels);
    return true;
}
