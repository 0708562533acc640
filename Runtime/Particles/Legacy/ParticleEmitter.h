#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/Foundation/Math/Color.h"
#include "Runtime/Foundation/Math/Matrix3x3.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/Scene/Component.h"

#include <cstdint>

struct Rand;
class Transform;

// One particle of the simple per-game-object particle model: position and velocity in world space,
// or in the emitter's space when the emitter does not simulate in world space.
struct EmitterParticle
{
    Vector3f position;
    Vector3f velocity;
    float size;
    // Radians, and radians per second.
    float rotation;
    float angularVelocity;
    // Seconds of life left, and the life it started with.
    float energy;
    float startEnergy;
    ColorRGBA8 color;
};

// What the emitter shares with the components that animate, collide and draw its particles.
struct EmitterParticleInfo
{
    MinMaxBounds bounds;
    float emitterMaxSize = 0.0f;
    // The largest size a particle can reach (the animator grows it).
    float maxParticleSize = 0.0f;
    float maxEnergy = 0.0f;
    bool useWorldSpace = true;
    bool hadEverEmitted = false;
    bool isEmitting = false;
};

// A particle as scripts read and write it (60 bytes): rotation in degrees, angular velocity in
// degrees per second, colour channels in [0, 1].
struct LegacyScriptParticle
{
    Vector3f position;
    Vector3f velocity;
    float size;
    float rotation;
    float angularVelocity;
    float energy;
    float startEnergy;
    ColorRGBA color;
};
static_assert(sizeof(LegacyScriptParticle) == 60, "the script particle record");

// No emitter holds more particles than this.
constexpr int kMaxLegacyParticles = 16250;

// The emitter base (class 88, abstract): holds the particles, emits new ones at a random rate each
// frame and drives the animator, collider and renderer of its game object. Main thread only.
class ParticleEmitter : public Morvo::Component
{
public:
    ParticleEmitter(MemoryLabel label, ObjectCreationMode mode);
    ~ParticleEmitter() override;

    void AwakeAfterLoad(int awakeMode) override;
    void Deactivate(int deactivateMode) override;
    void CheckConsistency() override;

    // One frame of emission and of the components that follow the emitter.
    void UpdateEmitter(float deltaTime);
    // Emits count particles at once (script emission: none of the emitter's own motion).
    void EmitFromScript(int count);
    // Appends one particle unless the emitter is full.
    void EmitOne(const Vector3f& position, const Vector3f& velocity, float size, float energy, const ColorRGBA8& color,
                 float rotationRadians, float angularVelocityRadians);
    void ClearParticles();
    // Copies count particles from start into out; a range outside the array is reported and
    // copies nothing.
    bool CopyParticlesToScript(LegacyScriptParticle* out, int start, int count) const;
    // Replaces the particles with the records (at most the limit; more are reported); records
    // without energy left are dropped.
    void SetParticlesFromScript(const LegacyScriptParticle* records, int count);

    dynamic_array<EmitterParticle>& GetParticles() { return m_Particles; }
    const dynamic_array<EmitterParticle>& GetParticles() const { return m_Particles; }
    EmitterParticleInfo& GetInfo() { return m_Info; }
    int GetParticleCount() const { return static_cast<int>(m_Particles.size()); }

    bool GetEnabled() const { return m_Enabled; }
    void SetEnabled(bool enabled) { m_Enabled = enabled; }
    bool GetEmit() const { return m_Emit; }
    // Switching emission also joins or leaves the frame update by the game object's activity.
    void SetEmit(bool emit);
    bool GetOneShot() const { return m_OneShot; }
    void SetOneShot(bool oneShot) { m_OneShot = oneShot; }
    bool GetUseWorldSpace() const { return m_UseWorldSpace; }
    void SetUseWorldSpace(bool world) { m_UseWorldSpace = world; }

    // The stored settings, read and written directly by scripts and tests.
    float minSize = 0.1f;
    float maxSize = 0.1f;
    float minEnergy = 3.0f;
    float maxEnergy = 3.0f;
    float minEmission = 50.0f;
    float maxEmission = 50.0f;
    Vector3f worldVelocity{0.0f, 0.0f, 0.0f};
    Vector3f localVelocity{0.0f, 0.0f, 0.0f};
    Vector3f rndVelocity{0.0f, 0.0f, 0.0f};
    float emitterVelocityScale = 0.05f;
    Vector3f tangentVelocity{0.0f, 0.0f, 0.0f};
    // Degrees per second.
    float angularVelocity = 0.0f;
    float rndAngularVelocity = 0.0f;
    bool rndRotation = false;

    // Removes particle index: the last takes its place.
    void RemoveParticle(int index);

    // The emitters in the frame update, and the frame pass over them (nothing for a delta time
    // below 0.0001).
    static void UpdateAll(float deltaTime);
    static int GetUpdateListCount();
    bool IsInUpdateList() const { return m_UpdateListIndex >= 0; }

    static constexpr int kClassID = ClassID::ParticleEmitter;

    template <typename TransferFunction>
    void TransferEmitter(TransferFunction& transfer);

protected:
    // Each kind places the new particles [first, end) with the emitter's velocity and rotation.
    virtual void SetupParticles(dynamic_array<EmitterParticle>& particles, int first, const Vector3f& velocity,
                                const Matrix3x3f& rotation) = 0;

    // The start values every kind shares: startEnergy, and energy that this frame's animator step
    // brings back to startEnergy.
    void SetupCommon(EmitterParticle& particle, Rand& rand, float deltaTime) const;
    // Settings that no emission can use (NaN, infinite) become 0: after a read, and before each
    // emission for what scripts wrote since.
    virtual void SanitizeStoredValues();
    Transform* GetTransform() const;
    bool IsGameObjectActive() const;

    Vector3f m_EmitterPos{0.0f, 0.0f, 0.0f};
    Vector3f m_PrevEmitterPos{0.0f, 0.0f, 0.0f};

private:
    void TimedEmit(float deltaTime);
    void Emit(int count, float invDeltaTime);
    void RefreshPositions();
    void JoinUpdateListByActivity();
    void JoinUpdateList();
    void LeaveUpdateList();

    dynamic_array<EmitterParticle> m_Particles;
    EmitterParticleInfo m_Info;
    float m_EmissionFraction = 0.0f;
    bool m_FirstUpdate = true;
    bool m_Enabled = true;
    bool m_Emit = true;
    bool m_UseWorldSpace = true;
    bool m_OneShot = false;
    int m_UpdateListIndex = -1;
};

// The ellipsoid emitter (class 15): particles start inside the ellipsoid's shell between
// m_MinEmitterRange and 1 of its size.
class EllipsoidParticleEmitter : public ParticleEmitter
{
public:
    EllipsoidParticleEmitter(MemoryLabel label, ObjectCreationMode mode);

    int GetClassIDVirtual() const override { return ClassID::EllipsoidParticleEmitter; }
    void Reset() override;

    Vector3f ellipsoid{1.0f, 1.0f, 1.0f};
    float minEmitterRange = 0.0f;

    static constexpr int kClassID = ClassID::EllipsoidParticleEmitter;
    MORVO_DECLARE_OBJECT_SERIALIZE();

protected:
    void SetupParticles(dynamic_array<EmitterParticle>& particles, int first, const Vector3f& velocity,
                        const Matrix3x3f& rotation) override;
    void SanitizeStoredValues() override;
};

namespace LegacyParticles
{
// The generators behind emission rates, ellipsoid emitters, mesh emitters and animators; restarted
// from their seeds after every scene load so identical scenes move identically.
Rand& EmissionRandom();
Rand& EllipsoidRandom();
Rand& MeshRandom();
Rand& AnimatorRandom();
void ReseedRandoms();

// The frame's delta time; by default the time manager's.
typedef float (*DeltaTimeSource)();
void SetDeltaTimeSource(DeltaTimeSource source);
float GetDeltaTime();

// The player loop's pass over every emitter in the frame update.
void UpdateLegacyParticles();

void SupplyClassImplementations();
void InstallPlayerLoop();
} // namespace LegacyParticles

Object* ProduceEllipsoidParticleEmitter(MemoryLabel label, ObjectCreationMode mode);
