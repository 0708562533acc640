#pragma once
// Fixed constants, run-time tunables and the raw memory and log entries of the
// 2D rigid-body solver. The solver includes nothing from the engine; the
// engine reaches in only through the functions declared here.

#include <cstddef>
#include <cstdint>

typedef std::int8_t int8;
typedef std::int16_t int16;
typedef std::int32_t int32;
typedef std::uint8_t uint8;
typedef std::uint16_t uint16;
typedef std::uint32_t uint32;
typedef float float32;
typedef double float64;

// Largest finite float and the float epsilon.
constexpr float p2_maxFloat = 3.402823466e+38f;
constexpr float p2_epsilon = 1.1920929e-7f;
constexpr float p2_pi = 3.14159265359f;

// Collision and constraint tolerance in length units.
constexpr float p2_linearSlop = 0.005f;
// Angular tolerance: 2 degrees in radians.
constexpr float p2_angularSlop = 2.0f / 180.0f * p2_pi;
// Skin radius of polygons, edges and chains.
constexpr float p2_polygonRadius = 2.0f * p2_linearSlop;
// Polygon vertex limit; also the push-back round limit of the time of impact.
constexpr int32 p2_maxPolygonVertices = 8;
constexpr int32 p2_maxManifoldPoints = 2;
// Fat-box margin and motion prediction factor of the dynamic tree.
constexpr float p2_aabbExtension = 0.1f;
constexpr float p2_aabbMultiplier = 2.0f;

// The ten run-time tunables. They are process-wide: the 2D physics settings
// write them as a set (p2SetTunables); until then they hold the initial values.
// The squares of the two per-step caps are kept beside them.
extern float p2_velocityThreshold;
extern float p2_maxLinearCorrection;
extern float p2_maxAngularCorrection;
extern float p2_maxTranslation;
extern float p2_maxTranslationSquared;
extern float p2_maxRotation;
extern float p2_maxRotationSquared;
extern float p2_baumgarte;
extern float p2_toiBaumgarte;
extern float p2_timeToSleep;
extern float p2_linearSleepTolerance;
extern float p2_angularSleepTolerance;

// The tunables as the settings hold them: angles in degrees.
struct p2TunableValues
{
    float velocityThreshold = 1.0f;
    float maxLinearCorrection = 0.2f;
    float maxAngularCorrectionDegrees = 8.0f;
    float maxTranslationSpeed = 100.0f;
    float maxRotationSpeedDegrees = 9000.0f;
    float baumgarteScale = 0.2f;
    float baumgarteTimeOfImpactScale = 0.75f;
    float timeToSleep = 0.5f;
    float linearSleepTolerance = 0.01f;
    float angularSleepToleranceDegrees = 2.0f;
};

// Writes all ten tunables (degrees become radians) and the two squares.
void p2SetTunables(const p2TunableValues& values);
// Restores the initial values (start-up state).
void p2ResetTunables();

// Raw memory of the solver. By default the C runtime's malloc and free; the
// engine may install its own pair once, before any world exists.
typedef void* (*p2AllocFunction)(std::size_t size);
typedef void (*p2FreeFunction)(void* memory);

void* p2Alloc(std::size_t size);
void p2Free(void* memory);
// Installs the allocation pair; null for either restores malloc and free.
// Memory must be freed by the pair that allocated it.
void p2SetAllocatorFunctions(p2AllocFunction allocFunction, p2FreeFunction freeFunction);

// Formatted text to standard output (the player redirects it to its log).
void p2Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
