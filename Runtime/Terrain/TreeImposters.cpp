/*
 * Draws a picture of each tree prototype into a strip of one shared render texture, seen from the
 * pitch and yaw of the camera that is drawing. The constructor lays out the strips and makes the
 * texture and a hidden camera. UpdateImposters compares the view angles with the stored ones and,
 * when they differ enough, turns the hidden camera and has RenderPrototype fill the strips one
 * after another. Strip i belongs to render prototype i, in the order the database had at
 * construction. The stored pitch also yields the two billboard values.
 */
#include "Runtime/Terrain/TreeImposters.h"

#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Cameras/CameraRegistry.h"
#include "Runtime/Camera/Classes/QualityPassChecks.h"
#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshDrawing.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Player/EngineInitialization.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/FastPropertyName.h"
#include "Runtime/Shaders/ShaderDefinition.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Terrain/TreeDatabase.h"
#include "Runtime/Textures/Classes/RenderTexture.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// The component's game object's transform, null when either is missing.
Transform* TransformOf(const Morvo::Component& component)
{
    Morvo::GameObject* gameObject = component.GetGameObject();
    return gameObject != nullptr ? static_cast<Transform*>(gameObject->GetTransformComponent()) : nullptr;
}

constexpr float kAngleThreshold = 0.001745329238474369f; // 0.1 degree
constexpr float kPi = 3.14159265358979323846f;

// b - a brought into (-pi, pi].
float DeltaAngle(float a, float b)
{
    // std::fmod keeps the sign of b - a and stays within one full turn, so a single correction is
    // enough. In degrees, going from 350 to 10 gives -340, which is below -180 and becomes 20.
    float delta = std::fmod(b - a, 2.0f * kPi);
    if (delta > kPi)
        delta -= 2.0f * kPi;
    else if (delta <= -kPi)
        delta += 2.0f * kPi;
    return delta;
}

// Used both when a texture is made and on each update, so a texture whose sRGB setting no longer
// fits the colour space is noticed and replaced.
bool WantsLinearTexture()
{
    return CurrentColorSpace() == 1;
}

// min(aspect, 1); an aspect that is no positive number (a broken mesh) takes a square strip.
float StripAspect(float aspect)
{
    // Written as a negation so that not-a-number takes this branch too. An aspect of 0.5 stays
    // 0.5, while 2.5 is cut to 1.
    if (!(aspect > 0.0f))
        return 1.0f;
    return std::min(aspect, 1.0f);
}
// Passes that ask for soft vegetation are left out while the quality level has it off.
bool ShouldRenderPass(int pass, Material& material)
{
    Shader* shader = material.GetShader();
    ShaderDefinition* definition = shader != nullptr ? shader->GetShaderDefinition() : nullptr;
    if (definition == nullptr)
        return false;
    const int subShader = shader->GetActiveSubShaderIndex();
    // An index outside the definition means there is no pass to look up, so the pass is skipped
    // instead of read out of range.
    if (subShader < 0 || subShader >= definition->GetSubShaderCount())
        return false;
    const SubShader& passes = definition->GetSubShader(subShader);
    if (pass < 0 || pass >= passes.GetTotalPassCount() || passes.GetPass(pass) == nullptr)
        return false;
    return IsPassRequirementMetForQuality(std::uint32_t(passes.GetPass(pass)->GetLightModeWord()) & 0xFFFFu);
}
} // namespace

// Null when the object cannot be produced. The texture belongs to the caller, which ends it with
// DeleteObject.
RenderTexture* CreateImposterTexture(int width, int height)
{
    auto* texture = static_cast<RenderTexture*>(ProduceObject(ClassID::RenderTexture, 0, kMemBaseObject,
                                                              kCreateObjectDefault));
    if (texture == nullptr)
        return nullptr;
    // Reset comes first so that it cannot overwrite the settings made after it.
    texture->Reset();
    texture->SetHideFlags(4);
    texture->SetName("Tree Imposter Texture");
    texture->SetWidth(width);
    texture->SetHeight(height);
    texture->SetColorFormat(0);
    texture->SetDepthFormat(1);
    texture->SetSRGB(WantsLinearTexture());
    texture->SetMipMap(true);
    // A negative bias samples a larger mip level than the distance asks for, which keeps the small
    // billboard images sharper.
    texture->SetMipMapBias(-1.0f);
    texture->AwakeAfterLoad(4);
    return texture;
}

// Each strip is 256 texels times its aspect (at most 1) plus one spare texel. The texture gets the
// power of two nearest to the sum, up to kMaximumWidth, and the rectangles are fractions of it.
void TreeImposter::LayOut(const std::vector<float>& aspectRatios, std::vector<Rectf>& rectangles, int& width)
{
    rectangles.assign(aspectRatios.size(), Rectf());
    float total = 0.0f;
    for (const float aspect : aspectRatios)
        total += float(kCellHeight) * StripAspect(aspect) + 1.0f;
    // Aspects of 0.5 and 1 add up to 129 + 257 = 386, which is 130 above 256 but 126 below 512, so
    // the width is 512. A single square strip (257) gets 256. A tie takes the larger power.
    const int wanted = int(total + 0.5f);
    int power = 1;
    while (power < wanted && power < (1 << 30))
        power <<= 1;
    width = (wanted - power / 2 < power - wanted) ? power / 2 : power;
    width = std::max(1, std::min(width, int(kMaximumWidth)));
    // Only an empty list gets here, since a strip adds at least 1 to the total. It keeps a width
    // of 1, and the division by the total below is never reached with zero.
    if (total <= 0.0f)
        return;
    const float texel = 1.0f / float(width);
    float x = 0.0f;
    for (std::size_t i = 0; i < aspectRatios.size(); ++i)
    {
        // The spare texels count in the total but not here, so the strips end a little before 1.
        // In the example above the first strip is 128 / 386 = 0.332 wide; its rectangle starts at
        // 1 / 512 and is 0.328 wide, because one texel is left free on either side to keep
        // neighbouring images apart.
        const float strip = float(kCellHeight) * StripAspect(aspectRatios[i]) / total;
        rectangles[i] = Rectf(x + texel, 0.0f, strip - 2.0f * texel, 1.0f);
        x += strip;
    }
}

// The angles start out infinite, which NeedsRedraw takes as "nothing drawn yet", so the first
// update always draws if it has its camera and texture.
TreeImposter::TreeImposter(TreeDatabase& database)
    : m_Database(&database), m_Pitch(std::numeric_limits<float>::infinity()),
      m_Yaw(std::numeric_limits<float>::infinity())
{
    m_CameraMatrix.SetIdentity();
    if (!RenderTexture::IsEnabled())
        return;
    // Set before the camera exists: if making the camera fails, UpdateImposters finds none and
    // returns false without drawing.
    m_Available = true;
    std::vector<float> aspects;
    for (const TreeDatabase::Prototype& record : database.GetRenderPrototypes())
        aspects.push_back(record.treeAspectRatio);
    LayOut(aspects, m_Rectangles, m_TextureWidth);

    RenderTexture* texture = CreateImposterTexture(m_TextureWidth, kCellHeight);
    m_Texture = PPtr<RenderTexture>(texture);
    Morvo::GameObject* gameObject = Morvo::CreateGameObject("Imposter Camera");
    if (gameObject == nullptr)
        return;
    gameObject->SetHideFlags(13);
    m_CameraObject = PPtr<Morvo::GameObject>(gameObject);
    EngineString error;
    auto* camera = static_cast<Camera*>(Morvo::AddComponent(*gameObject, ClassID::Camera, nullptr, &error));
    if (camera == nullptr)
        return;
    m_Camera = PPtr<Camera>(camera);
    camera->SetTargetTexture(m_Texture);
    camera->SetClearFlags(2);
    camera->SetBackgroundColor(ColorRGBA(0.2f, 0.2f, 0.2f, 0.0f));
    camera->SetOrthographic(true);
    // With an empty mask the camera's own rendering brings in no scene objects; the trees come
    // from DrawMeshNow in RenderPrototype.
    camera->SetCullingMask(0);
    // Only ever rendered on demand, never in the camera loop.
    camera->SetEnabled(false);
}

TreeImposter::~TreeImposter()
{
    // The camera component goes with its game object. It is ended before the texture it renders
    // into.
    if (Object* gameObject = InstanceIDToObjectOfClass(m_CameraObject.GetInstanceID(), ClassID::GameObject))
        DestroyObjectImmediate(gameObject);
    if (RenderTexture* texture = GetTexture())
        DeleteObject(texture);
}

RenderTexture* TreeImposter::GetTexture() const
{
    return static_cast<RenderTexture*>(InstanceIDToObjectOfClass(m_Texture.GetInstanceID(), ClassID::RenderTexture));
}

Camera* TreeImposter::GetCamera() const
{
    return static_cast<Camera*>(InstanceIDToObjectOfClass(m_Camera.GetInstanceID(), ClassID::Camera));
}

// The finite check on the pitch covers the yaw as well, because both are stored together. A new
// angle that is not-a-number fails the comparison and so asks for drawing.
bool TreeImposter::NeedsRedraw(float storedPitch, float storedYaw, float pitch, float yaw, bool textureCreated)
{
    return !(textureCreated && std::isfinite(storedPitch) && std::fabs(DeltaAngle(storedPitch, pitch)) < kAngleThreshold &&
             std::fabs(DeltaAngle(storedYaw, yaw)) < kAngleThreshold);
}

void TreeImposter::GetBillboardValues(float& first, float& second) const
{
    BillboardValuesForPitch(m_Pitch, first, second);
}

void TreeImposter::BillboardValuesForPitch(float radians, float& first, float& second)
{
    // Before the first rendering there is no pitch: a level view.
    float pitch = std::isfinite(radians) ? radians * 0.5f / kPi * 360.0f : 0.0f;
    // Euler angles may come as 0 to 360: a pitch of 350 means 10 degrees the other way and becomes
    // -10, so that the steepness below is 10.
    if (pitch > 90.0f)
        pitch -= 360.0f;
    first = 1.0f - std::cos(pitch * kPi / 180.0f);
    const float steep = std::fabs(pitch);
    if (steep < 40.0f)
        second = 0.0f;
    else
    {
        // A smooth step from 40 to 90 degrees: at 65 degrees t is 0.5 and so is the result. At 45
        // degrees t is 0.1 and the result 0.028, which the lower limit below raises to 0.1.
        const float t = std::clamp((steep - 40.0f) / 50.0f, 0.0f, 1.0f);
        second = t * t * (3.0f - 2.0f * t);
    }
    if (!(second > 0.1f))
        second = 0.1f;
}

bool TreeImposter::UpdateImposters(Camera& drawingCamera)
{
    Camera* camera = GetCamera();
    RenderTexture* texture = GetTexture();
    if (camera == nullptr || texture == nullptr)
        return false;
    bool changed = false;
    if (texture->GetSRGB() != WantsLinearTexture())
    {
        RenderTexture* replacement = CreateImposterTexture(texture->GetWidth(), texture->GetHeight());
        if (replacement != nullptr)
        {
            // The camera is pointed at the new texture before the old one is deleted, so it never
            // targets a deleted one. The true result tells the caller to hand the new texture to
            // whatever still uses the old one.
            m_Texture = PPtr<RenderTexture>(replacement);
            camera->SetTargetTexture(m_Texture);
            DeleteObject(texture);
            texture = replacement;
            changed = true;
        }
    }

    Transform* viewTransform = TransformOf(drawingCamera);
    Vector3f euler(0.0f, 0.0f, 0.0f);
    if (viewTransform != nullptr)
        QuaternionToEulerRad(euler, viewTransform->GetRotation());
    // The created state is that of the replacement, if there was one. The early returns from here
    // on still report a replacement.
    if (!NeedsRedraw(m_Pitch, m_Yaw, euler.x, euler.y, texture->IsCreated()))
        return changed;

    // Roll is left out: only pitch and yaw turn the hidden camera, so the trees stand upright in
    // their strips even when the view is tilted sideways.
    m_Pitch = euler.x;
    m_Yaw = euler.y;
    Transform* transform = TransformOf(*camera);
    if (transform == nullptr)
        return changed;
    Quaternionf rotation;
    // The camera takes the angles as degrees (pitch and yaw times 57.2957763671875), which is the
    // same rotation as the radians.
    QuaternionFromEulerRad(rotation, Vector3f(m_Pitch, m_Yaw, 0.0f));
    transform->SetRotation(rotation);
    m_CameraMatrix = camera->GetCameraToWorldMatrix();

    CameraRegistry& registry = CameraRegistry::Get();
    // Held by reference rather than by pointer, since a camera may be destroyed while the images
    // are drawn.
    const PPtr<Camera> previous(registry.GetCurrentCamera());
    // RenderPrototype leaves the camera with the last strip's viewport and with clear flags 4, so
    // both are set back for the rendering that covers the whole texture.
    camera->SetNormalizedViewportRect(Rectf(0.0f, 0.0f, 1.0f, 1.0f));
    camera->SetClearFlags(2);
    camera->RenderImmediate(2 | 8, nullptr, 0, nullptr);
    for (std::size_t i = 0; i < m_Rectangles.size(); ++i)
        RenderPrototype(m_Rectangles[i], int(i));
    registry.SetCurrentCamera(previous.Dereference());
    return changed;
}

void TreeImposter::RenderPrototype(const Rectf& rectangle, int prototype)
{
    const std::vector<TreeDatabase::Prototype>& records = m_Database->GetRenderPrototypes();
    Camera* camera = GetCamera();
    if (camera == nullptr || prototype < 0 || prototype >= int(records.size()))
        return;
    const TreeDatabase::Prototype& record = records[std::size_t(prototype)];
    Mesh* mesh = static_cast<Mesh*>(InstanceIDToObjectOfClass(record.mesh.GetInstanceID(), ClassID::Mesh));
    if (record.imposterMaterials.empty() || mesh == nullptr)
        return;
    Transform* transform = TransformOf(*camera);
    if (transform == nullptr)
        return;
    // The tree stands at the origin and the camera moves around it. With a height of 10, a visible
    // height of 9 and a width of 6, the camera looks at y = 4 from 32 units back along its view
    // direction.
    const Vector3f centre(0.0f, record.treeVisibleHeight - record.treeHeight * 0.5f, 0.0f);
    const Quaternionf rotation = transform->GetRotation();
    transform->SetPosition(centre + Quaternionf::RotateVector(rotation, Vector3f(0.0f, 0.0f,
                                                                           -2.0f * (record.treeHeight + record.treeWidth))));
    camera->SetClearFlags(4);
    camera->SetNormalizedViewportRect(rectangle);
    camera->SetAspect(StripAspect(record.treeAspectRatio));
    // The size is half the height of the view. A tree 12 wide and 8 high gets 6, so with a strip
    // aspect of 1 the view is 12 by 12 and the full width fits.
    camera->SetOrthographicSize(std::max(record.treeWidth, record.treeHeight) * 0.5f);
    camera->RenderImmediate(2 | 8, nullptr, 0, nullptr);

    const FastPropertyName color("_Color");
    const FastPropertyName halfOverCutoff("_HalfOverCutoff");
    const FastPropertyName bend("_TerrainEngineBendTree");
    Matrix4x4f identity;
    identity.SetIdentity();
    // Material j draws sub-mesh j; materials beyond the mesh's sub-meshes are skipped.
    for (std::size_t j = 0; j < record.imposterMaterials.size(); ++j)
    {
        auto* material = static_cast<Material*>(
            InstanceIDToObjectOfClass(record.imposterMaterials[j].GetInstanceID(), ClassID::Material));
        if (material == nullptr || j >= mesh->GetSubMeshCount())
            continue;
        // The properties are set before SetPass, which makes the material's state current for the
        // draw. Slots without a stored value use white and 1.
        material->SetColor(color, j < record.originalColors.size() ? record.originalColors[j] : ColorRGBA(1, 1, 1, 1));
        material->SetFloat(halfOverCutoff, j < record.inverseAlphaCutoff.size() ? record.inverseAlphaCutoff[j] : 1.0f);
        material->SetMatrix(bend, identity);
        for (int pass = 0; pass < material->GetPassCount(); ++pass)
        {
            if (!ShouldRenderPass(pass, *material))
                continue;
            if (const ChannelBinding* channels = material->SetPass(pass, 0, true))
                DrawMeshNow(*channels, *mesh, Vector3f(0.0f, 0.0f, 0.0f), Quaternionf::Identity(), int(j));
        }
    }
}
