#pragma once

#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Lighting/QueueRenderCallback.h"
#include "Runtime/Objects/Scene/Behaviour.h"
#include "Runtime/Objects/Scene/GameManager.h"

#include <cstdint>
#include <vector>

class Material;

// One glowing disc of the scene.
struct HaloEntry
{
    Vector3f position{0.0f, 0.0f, 0.0f};
    ColorRGBA8 color{0, 0, 0, 255};
    float size = 1.0f;
    int handle = 0;
    // 1 << the owner's game-object layer.
    std::uint32_t layerMask = 1;
};

// The scene's halos (class 127, manager slot 19): halo components and lights with a halo, drawn for
// every camera in one batch at the start of the transparent queue. Main thread only.
class HaloManager : public LevelGameManager, public QueueRenderCallback
{
public:
    static constexpr int kMaxDrawnHalos = 3120;
    static constexpr int kVerticesPerHalo = 21;

    HaloManager(MemoryLabel label, ObjectCreationMode mode);
    // Leaves the camera registry.
    ~HaloManager() override;

    int GetClassIDVirtual() const override { return ClassID::HaloManager; }
    void AwakeAfterLoad(int awakeMode) override;
    void DrawAtQueue(const CullingOutput& output) override;

    static void InitializeClass();
    static void CleanupClass();

    // 1 for the first halo, else one more than the last entry's handle.
    int AddHalo();
    void UpdateHalo(int handle, const Vector3f& position, ColorRGBA8 color, float size, std::uint32_t layerMask);
    void RemoveHalo(int handle);
    const std::vector<HaloEntry>& GetEntries() const { return m_Entries; }

    static constexpr int kClassID = ClassID::HaloManager;
    MORVO_DECLARE_OBJECT_SERIALIZE();

private:
    std::vector<HaloEntry> m_Entries;
    bool m_Registered = false;
};

// The scene's halo manager, or null.
HaloManager* GetHaloManager();
// The built-in halo material, made from the built-in halo shader when it does not exist yet; null
// without that shader.
Material* GetHaloMaterial();

// A soft glowing disc around the game object's position (class 122).
class Halo : public Behaviour
{
public:
    Halo(MemoryLabel label, ObjectCreationMode mode);
    // Leaves its manager, also when destroyed while active.
    ~Halo() override;

    int GetClassIDVirtual() const override { return ClassID::Halo; }
    void Reset() override;
    void AwakeAfterLoad(int awakeMode) override;
    void EnterActiveState() override;
    void LeaveActiveState() override;

    static void InitializeClass();

    // Hands position, colour, size and layer to the manager when registered.
    void UpdateHalo();

    ColorRGBA8 GetColor() const { return m_Color; }
    void SetColor(ColorRGBA8 color) { m_Color = color; }
    float GetSize() const { return m_Size; }
    void SetSize(float size) { m_Size = size; }
    int GetHandle() const { return m_Handle; }

    static constexpr int kClassID = ClassID::Halo;
    MORVO_DECLARE_OBJECT_SERIALIZE();

private:
    // The manager the handle belongs to (a later scene's manager has handles of its own).
    HaloManager* RegisteredManager() const;

    ColorRGBA8 m_Color{128, 128, 128, 255};
    float m_Size = 5.0f;
    int m_Handle = 0;
    std::int32_t m_ManagerInstanceID = 0;
};

// Its presence changes nothing: every camera draws halos (class 125).
class HaloLayer : public Behaviour
{
public:
    HaloLayer(MemoryLabel label, ObjectCreationMode mode) : Behaviour(label, mode) {}
    int GetClassIDVirtual() const override { return ClassID::HaloLayer; }
    void EnterActiveState() override {}
    void LeaveActiveState() override {}
    static constexpr int kClassID = ClassID::HaloLayer;
    MORVO_DECLARE_OBJECT_SERIALIZE();
};

Object* ProduceHaloManager(MemoryLabel label, ObjectCreationMode mode);
Object* ProduceHalo(MemoryLabel label, ObjectCreationMode mode);
Object* ProduceHaloLayer(MemoryLabel label, ObjectCreationMode mode);
