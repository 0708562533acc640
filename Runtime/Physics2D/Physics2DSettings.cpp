/*
 * Keeps the 2D physics settings and hands them on to where they take effect. Transfer and
 * CheckConsistency work on the members alone; AwakeAfterLoad then sends gravity to the current
 * world and the tunables to the solver, and SetGravity and SetTunable do so for later changes. The
 * layer matrix is not sent anywhere: LayersCollide reads it in place without checking its size, so
 * loading, resetting and editing first bring it to 32 rows.
 */
#include "Runtime/Physics2D/Physics2DSettings.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Physics2D/Physics2DManager.h"
#include "Runtime/Physics2D/Physics2DValues.h"
#include "Runtime/Physics2D/Solver/World/World.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <algorithm>
#include <cstdio>

namespace
{
const Vector2f kDefaultGravity(0.0f, -9.81f);
// Indexed by Tunable, so the order must match the enum: entry 3, 100, is the default of
// kMaxTranslationSpeed.
constexpr float kDefaultTunables[Physics2DSettings::kTunableCount] = {1.0f, 0.2f, 8.0f, 100.0f, 360.0f,
                                                                        0.2f, 0.75f, 0.5f, 0.01f, 2.0f};
// Also in enum order. Transfer stores the values under these names, and SetTunable cuts its error
// text from them.
const char* const kTunableNames[Physics2DSettings::kTunableCount] = {
    "m_VelocityThreshold", "m_MaxLinearCorrection",        "m_MaxAngularCorrection", "m_MaxTranslationSpeed",
    "m_MaxRotationSpeed",  "m_BaumgarteScale",             "m_BaumgarteTimeOfImpactScale",
    "m_TimeToSleep",       "m_LinearSleepTolerance",       "m_AngularSleepTolerance"};

// For loaded values: NaN becomes the tunable's default, 0 becomes 0.0001 and 5000000 becomes
// 1000000.
float ClampTunable(float value, float fallback)
{
    return Physics2DValues::ClampStored(value, Physics2DValues::kMinimumSize, Physics2DValues::kMaximumValue, fallback);
}

// A layer serves both as a row index and as a shift count, and shifting a 32-bit value by 32 or
// more is undefined, so this test comes before either use.
bool LayerInRange(int layer)
{
    return layer >= 0 && layer < Physics2DSettings::kLayerCount;
}
} // namespace

// Fills the members without touching the solver or the world. With all matrix bits set, every pair
// of layers collides at first.
Physics2DSettings::Physics2DSettings(MemoryLabel label, ObjectCreationMode mode)
    : GlobalGameManager(label, mode),
      m_Gravity(kDefaultGravity),
      m_VelocityIterations(8),
      m_PositionIterations(3),
      m_RaycastsHitTriggers(true),
      m_DeleteStopsCallbacks(true),
      m_LayerCollisionMatrix(kLayerCount, 0xFFFFFFFFu)
{
    std::copy(std::begin(kDefaultTunables), std::end(kDefaultTunables), m_Tunables);
}

Physics2DSettings::~Physics2DSettings() = default;

Physics2DSettings* Physics2DSettings::Get()
{
    Object* manager = GetManagerFromContext(kPhysics2DSettingsSlot);
    // The class is tested before the cast, so an object of another class in the slot gives null.
    return manager != nullptr && manager->IsDerivedFromClass(ClassID::Physics2DSettings)
               ? static_cast<Physics2DSettings*>(manager)
               : nullptr;
}

void Physics2DSettings::Reset()
{
    GlobalGameManager::Reset();
    m_Gravity = kDefaultGravity;
    m_VelocityIterations = 8;
    m_PositionIterations = 3;
    std::copy(std::begin(kDefaultTunables), std::end(kDefaultTunables), m_Tunables);
    m_RaycastsHitTriggers = true;
    m_DeleteStopsCallbacks = true;
    // The solver reads its own tunables, not these members, so the defaults have to be sent to it.
    ApplySolverSettings();
    NormalizeLayerMatrix();
}

void Physics2DSettings::CheckConsistency()
{
    GlobalGameManager::CheckConsistency();
    m_VelocityIterations = std::max(m_VelocityIterations, 1);
    m_PositionIterations = std::max(m_PositionIterations, 1);
    for (int i = 0; i < kTunableCount; ++i)
        m_Tunables[i] = ClampTunable(m_Tunables[i], kDefaultTunables[i]);
    // One bad component replaces the whole vector: (NaN, -5) becomes (0, -9.81).
    if (!std::isfinite(m_Gravity.x) || !std::isfinite(m_Gravity.y))
        m_Gravity = kDefaultGravity;
    NormalizeLayerMatrix();
}

void Physics2DSettings::AwakeAfterLoad(int awakeMode)
{
    GlobalGameManager::AwakeAfterLoad(awakeMode);
    NormalizeLayerMatrix();
    ApplyGravity();
    ApplySolverSettings();
}

void Physics2DSettings::NormalizeLayerMatrix()
{
    // Rows already there keep their bits; a matrix loaded with 20 rows gains 12.
    m_LayerCollisionMatrix.resize(kLayerCount, 0xFFFFFFFFu);
}

void Physics2DSettings::SetGravity(const Vector2f& gravity)
{
    if (Physics2DValues::RefuseNonFinite(gravity, "gravity"))
        return;
    m_Gravity = gravity;
    ApplyGravity();
}

void Physics2DSettings::SetVelocityIterations(int count)
{
    m_VelocityIterations = count < 2 ? 1 : count;
}

void Physics2DSettings::SetPositionIterations(int count)
{
    m_PositionIterations = count < 2 ? 1 : count;
}

void Physics2DSettings::SetTunable(Tunable which, float value)
{
    // The range test must stay first, since the name lookup indexes with which; a bad index
    // returns without a log. The + 2 skips "m_", so the message reads "TimeToSleep must be a
    // finite number".
    if (which < 0 || which >= kTunableCount || Physics2DValues::RefuseNonFinite(value, kTunableNames[which] + 2))
        return;
    m_Tunables[which] = std::clamp(value, Physics2DValues::kMinimumSize, Physics2DValues::kMaximumValue);
    ApplySolverSettings();
}

PhysicsMaterial2D* Physics2DSettings::GetDefaultMaterial() const
{
    return static_cast<PhysicsMaterial2D*>(
        InstanceIDToObjectOfClass(m_DefaultMaterial.GetInstanceID(), ClassID::PhysicsMaterial2D));
}

void Physics2DSettings::IgnoreLayerCollision(int layerA, int layerB, bool ignore)
{
    if (!LayerInRange(layerA) || !LayerInRange(layerB))
    {
        char text[128];
        std::snprintf(text, sizeof(text), "Failed IgnoreLayerCollision : layer numbers must be between 0 and %d",
                      kLayerCount - 1);
        ErrorString(text);
        return;
    }
    NormalizeLayerMatrix();
    // Both halves are written so that LayersCollide answers the same in either order: for layers 3
    // and 5, bit 5 of row 3 and bit 3 of row 5. With equal layers both lines change the same bit.
    const std::uint32_t bitA = 1u << layerA;
    const std::uint32_t bitB = 1u << layerB;
    if (ignore)
    {
        m_LayerCollisionMatrix[layerA] &= ~bitB;
        m_LayerCollisionMatrix[layerB] &= ~bitA;
    }
    else
    {
        m_LayerCollisionMatrix[layerA] |= bitB;
        m_LayerCollisionMatrix[layerB] |= bitA;
    }
}

bool Physics2DSettings::GetIgnoreLayerCollision(int layerA, int layerB) const
{
    if (!LayerInRange(layerA) || !LayerInRange(layerB))
    {
        char text[128];
        std::snprintf(text, sizeof(text), "Failed GetIgnoreLayerCollision : layer numbers must be between 0 and %d",
                      kLayerCount - 1);
        ErrorString(text);
        return false;
    }
    // Reads layerA's row alone, relying on both halves agreeing.
    return !LayersCollide(static_cast<unsigned>(layerA), static_cast<unsigned>(layerB));
}

// Sends the full set even when one tunable changed. The three angles stay in degrees here.
void Physics2DSettings::ApplySolverSettings()
{
    p2TunableValues values;
    values.velocityThreshold = m_Tunables[kVelocityThreshold];
    values.maxLinearCorrection = m_Tunables[kMaxLinearCorrection];
    values.maxAngularCorrectionDegrees = m_Tunables[kMaxAngularCorrection];
    values.maxTranslationSpeed = m_Tunables[kMaxTranslationSpeed];
    values.maxRotationSpeedDegrees = m_Tunables[kMaxRotationSpeed];
    values.baumgarteScale = m_Tunables[kBaumgarteScale];
    values.baumgarteTimeOfImpactScale = m_Tunables[kBaumgarteTimeOfImpactScale];
    values.timeToSleep = m_Tunables[kTimeToSleep];
    values.linearSleepTolerance = m_Tunables[kLinearSleepTolerance];
    values.angularSleepToleranceDegrees = m_Tunables[kAngularSleepTolerance];
    p2SetTunables(values);
}

void Physics2DSettings::ApplyGravity()
{
    // Without a world the value just stays in m_Gravity until a later call finds one.
    if (p2World* world = Physics2DManager::GetWorld())
        world->SetGravity(p2Vec2(m_Gravity.x, m_Gravity.y));
}

template <typename TransferFunction>
void Physics2DSettings::Transfer(TransferFunction& transfer)
{
    GlobalGameManager::Transfer(transfer);
    transfer.Transfer(m_Gravity, "m_Gravity");
    transfer.Transfer(m_DefaultMaterial, "m_DefaultMaterial");
    transfer.Transfer(m_VelocityIterations, "m_VelocityIterations");
    transfer.Transfer(m_PositionIterations, "m_PositionIterations");
    // Ten separate named fields, not one array.
    for (int i = 0; i < kTunableCount; ++i)
        transfer.Transfer(m_Tunables[i], kTunableNames[i]);
    transfer.Transfer(m_RaycastsHitTriggers, "m_RaycastsHitTriggers");
    transfer.Transfer(m_DeleteStopsCallbacks, "m_DeleteStopsCallbacks");
    // Pads the stream after the two flags so that the matrix starts aligned.
    transfer.Align();
    transfer.Transfer(m_LayerCollisionMatrix, "m_LayerCollisionMatrix", TransferMetaFlags::StringArrayFlag);
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(Physics2DSettings)

Object* ProducePhysics2DSettings(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(Physics2DSettings, label)(label, mode);
}
