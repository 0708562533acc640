#pragma once

#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/Behaviour.h"
#include "Runtime/Objects/Scene/Rendering/RenderingServices.h"

class Camera;
class Material;
struct ChannelBinding;

// Overrides the scene's sky material for the camera on the same game object (class 45).
class Skybox : public Behaviour
{
public:
    Skybox(MemoryLabel label, ObjectCreationMode mode);

    int GetClassIDVirtual() const override { return ClassID::Skybox; }
    static constexpr int kClassID = ClassID::Skybox;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    // The component only holds its reference: being active changes nothing.
    void EnterActiveState() override {}
    void LeaveActiveState() override {}

    PPtr<Material> GetMaterialReference() const { return m_CustomSkybox; }
    // The material when the reference resolves to one, else null.
    PPtr<Material> GetMaterial() const;
    void SetMaterial(PPtr<Material> material) { m_CustomSkybox = material; }

private:
    PPtr<Material> m_CustomSkybox;
};

Object* ProduceSkybox(MemoryLabel label, ObjectCreationMode mode);

// The camera's sky: its game object's enabled Skybox when that names a material, else the scene's
// render settings' material (null when neither has one).
PPtr<Material> GetCameraSkyboxMaterial(Camera& camera);

// What drawing the sky needs of materials: the pass count of the active sub-shader of the
// material's shader, and applying one pass with the material's shader and sub-shader 0 (answering
// the channel binding to draw with, null when the pass cannot be applied). They are only handed
// references that resolve to a live material. The material class's own are used unless a caller
// (a test) sets others; null puts those back.
struct SkyboxMaterialHooks
{
    int (*getPassCount)(PPtr<Material> material);
    const ChannelBinding* (*setPass)(PPtr<Material> material, int pass);
};
void SetSkyboxMaterialHooks(const SkyboxMaterialHooks* hooks);

// Draws the sky around the camera into the current target with the current view and viewport;
// the device's world, view and projection matrices are as they were afterwards. A material with
// six passes draws one cube face per pass, any other draws the whole cube once per pass.
void RenderSkybox(PPtr<Material> material, Camera& camera);

// The world and projection matrices the sky is drawn with: the projection pushes the far plane to
// infinity (an orthographic camera gets a unit perspective), the world matrix scales the unit cube
// far beyond the far plane; in stereo the cube stays just inside the far plane and the projection
// is the device's current one.
struct SkyboxMatrices
{
    Matrix4x4f world;
    Matrix4x4f projection;
    bool setsProjection;
};
SkyboxMatrices CalculateSkyboxMatrices(Camera& camera, bool stereo);
