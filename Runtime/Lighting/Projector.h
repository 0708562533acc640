#pragma once

#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Lighting/QueueRenderCallback.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/Behaviour.h"

#include <cstdint>

class Material;
class Shader;

// What one draw of a projector works with: the three matrices the material reads (world to
// projector texture space, to depth over far, to depth between the planes), the matrix its
// volume is culled with, and the material's shader and pass count.
struct ProjectorRenderContext
{
    Matrix4x4f matrices[3];
    Matrix4x4f viewProjection;
    Material* material = nullptr;
    Shader* shader = nullptr;
    int subShaderIndex = 0;
    int passCount = 0;
};

// Projects a material onto the renderers inside its frustum like a slide projector (class 119):
// every visible renderer its volume touches is drawn again with the projector's material. It
// draws at a render queue of every camera, chosen when it becomes active.
class Projector : public Behaviour, public QueueRenderCallback
{
public:
    Projector(MemoryLabel label, ObjectCreationMode mode);
    // Leaves the camera registry, also when destroyed without being deactivated first.
    ~Projector() override;

    int GetClassIDVirtual() const override { return ClassID::Projector; }
    void Reset() override;
    void CheckConsistency() override;
    void EnterActiveState() override;
    void LeaveActiveState() override;
    void DrawAtQueue(const CullingOutput& output) override;

    static void InitializeClass();

    Matrix4x4f GetProjectionMatrix() const;
    // Fills the context for the material; false when the projector has no usable material.
    bool BuildRenderContext(ProjectorRenderContext& context);
    // The queue it was registered at, -1 while not registered.
    int GetRegisteredQueue() const { return m_RegisteredQueue; }

    // The script members: plain stores, no validation and no new registration.
    float GetNearClipPlane() const { return m_NearClipPlane; }
    void SetNearClipPlane(float value) { m_NearClipPlane = value; }
    float GetFarClipPlane() const { return m_FarClipPlane; }
    void SetFarClipPlane(float value) { m_FarClipPlane = value; }
    float GetFieldOfView() const { return m_FieldOfView; }
    void SetFieldOfView(float value) { m_FieldOfView = value; }
    float GetAspectRatio() const { return m_AspectRatio; }
    void SetAspectRatio(float value) { m_AspectRatio = value; }
    bool GetOrthographic() const { return m_Orthographic; }
    void SetOrthographic(bool value) { m_Orthographic = value; }
    float GetOrthographicSize() const { return m_OrthographicSize; }
    void SetOrthographicSize(float value) { m_OrthographicSize = value; }
    std::uint32_t GetIgnoreLayers() const { return m_IgnoreLayers; }
    void SetIgnoreLayers(std::uint32_t layers) { m_IgnoreLayers = layers; }
    PPtr<Material> GetMaterial() const { return m_Material; }
    void SetMaterial(PPtr<Material> material) { m_Material = material; }

    static constexpr int kClassID = ClassID::Projector;
    MORVO_DECLARE_OBJECT_SERIALIZE();

private:
    Material* ResolveMaterial() const;

    float m_NearClipPlane = 0.1f;
    float m_FarClipPlane = 100.0f;
    float m_FieldOfView = 60.0f;
    float m_AspectRatio = 1.0f;
    bool m_Orthographic = false;
    float m_OrthographicSize = 10.0f;
    std::uint32_t m_IgnoreLayers = 0;
    PPtr<Material> m_Material;
    int m_RegisteredQueue = -1;
};

Object* ProduceProjector(MemoryLabel label, ObjectCreationMode mode);
