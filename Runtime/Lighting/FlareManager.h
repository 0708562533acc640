#pragma once

#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Lighting/Flare.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Objects/Scene/Behaviour.h"

#include <cstdint>
#include <map>
#include <vector>

class Camera;
class Material;

// One source of a flare: a lens flare component or a light with a flare.
struct FlareEntry
{
    ColorRGBA color{0.0f, 0.0f, 0.0f, 0.0f};
    // World position, or for a directional source its world forward direction.
    Vector3f position{0.0f, 0.0f, 0.0f};
    PPtr<Flare> flare;
    // 1 << the source's game-object layer.
    std::uint32_t layerMask = 0xFFFFFFFFu;
    // Layers the occlusion raycast ignores.
    std::uint32_t ignoreLayers = 0xFFFFFFFFu;
    float brightness = 0.0f;
    float fadeSpeed = 3.0f;
    bool directional = false;
    bool used = true;
};

// Every flare source of the process, and per camera that draws flares one fade value per source
// that rises while the source is on screen and unoccluded and falls otherwise. Cameras are kept by
// instance ID, so a camera destroyed before its flare layer leaves only an unused array behind.
// Main thread only.
class FlareManager
{
public:
    // Made on first use, never destroyed.
    static FlareManager& Get();

    // A handle for a new source; freed entries are reused first.
    int AddFlare();
    void UpdateFlare(int handle, PPtr<Flare> flare, const Vector3f& position, bool directional, float brightness,
                     const ColorRGBA& color, float fadeSpeed, std::uint32_t layerMask, std::uint32_t ignoreLayers);
    void DeleteFlare(int handle);
    void AddCamera(std::int32_t cameraInstanceID);
    void RemoveCamera(std::int32_t cameraInstanceID);
    // Advances the camera's fades by one frame of the time (RenderFlares does it with the frame's
    // delta time before drawing); nothing when the camera has no fade array.
    void UpdateFades(Camera& camera, float deltaTime);
    // Draws every flare for the current camera of the camera registry.
    void RenderFlares();
    // The same for the given camera.
    void RenderFlares(Camera& camera);

    // The flare material, made from the built-in flare shader when it does not exist yet; null
    // without that shader.
    Material* GetFlareMaterial();

    int GetEntryCount() const { return static_cast<int>(m_Entries.size()); }
    const FlareEntry& GetEntry(int handle) const { return m_Entries[static_cast<std::size_t>(handle)]; }
    // The camera's fade of the source, or -1 when the camera has no fade array or no such source.
    float GetFade(std::int32_t cameraInstanceID, int handle) const;
    // Empties every list (subsystem clean-up, tests).
    void Clear();

private:
    bool IsValidHandle(int handle) const { return handle >= 0 && handle < static_cast<int>(m_Entries.size()); }

    std::vector<FlareEntry> m_Entries;
    std::map<std::int32_t, std::vector<float>> m_CameraFades;
    std::int32_t m_MaterialID = 0;
};

// A flare source on its own (class 123): the flare drawn at the transform's position, or for a
// directional one infinitely far along its forward axis.
class LensFlare : public Behaviour
{
public:
    LensFlare(MemoryLabel label, ObjectCreationMode mode);
    // Leaves the flare manager, also when destroyed while active.
    ~LensFlare() override;

    int GetClassIDVirtual() const override { return ClassID::LensFlare; }
    void Reset() override;
    void AwakeAfterLoad(int awakeMode) override;
    void EnterActiveState() override;
    void LeaveActiveState() override;

    static void InitializeClass();
    static void CleanupClass();

    // Hands the current values to the manager when registered.
    void UpdateLensFlare();

    PPtr<Flare> GetFlare() const { return m_Flare; }
    void SetFlare(PPtr<Flare> flare);
    ColorRGBA GetColor() const { return m_Color; }
    void SetColor(const ColorRGBA& color);
    float GetBrightness() const { return m_Brightness; }
    void SetBrightness(float brightness);
    float GetFadeSpeed() const { return m_FadeSpeed; }
    void SetFadeSpeed(float speed);
    std::uint32_t GetIgnoreLayers() const { return m_IgnoreLayers; }
    void SetIgnoreLayers(std::uint32_t layers) { m_IgnoreLayers = layers; }
    bool GetDirectional() const { return m_Directional; }
    void SetDirectional(bool directional) { m_Directional = directional; }
    int GetHandle() const { return m_Handle; }

    static constexpr int kClassID = ClassID::LensFlare;
    MORVO_DECLARE_OBJECT_SERIALIZE();

private:
    PPtr<Flare> m_Flare;
    ColorRGBA m_Color{0.0f, 0.0f, 0.0f, 0.0f};
    float m_Brightness = 0.0f;
    float m_FadeSpeed = 3.0f;
    std::uint32_t m_IgnoreLayers = 0;
    int m_Handle = -1;
    bool m_Directional = false;
};

// Its presence, enabled, on a camera's game object makes that camera draw flares (class 124).
class FlareLayer : public Behaviour
{
public:
    FlareLayer(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode) {}
    ~FlareLayer() override;

    int GetClassIDVirtual() const override { return ClassID::FlareLayer; }
    void EnterActiveState() override;
    void LeaveActiveState() override;

    static constexpr int kClassID = ClassID::FlareLayer;
    MORVO_DECLARE_OBJECT_SERIALIZE();

private:
    // The camera it gave a fade array, so that array goes even when the camera went first.
    std::int32_t m_CameraInstanceID = 0;
};

Object* ProduceLensFlare(MemoryLabel label, ObjectCreationMode mode);
Object* ProduceFlareLayer(MemoryLabel label, ObjectCreationMode mode);

// The camera's flare drawing after its scene: the flares when its game object has an enabled flare
// layer.
void RenderCameraFlares(Camera& camera);
