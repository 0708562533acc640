/*
 * Holds the solver's process-wide tunables and routes its raw memory and log text. Writing the
 * tunables turns three angles from degrees into radians and derives both squares, so comparisons
 * on squared lengths agree with the plain caps. Allocation goes through two function pointers that
 * change together, because a block must return to the family it came from. Nothing here takes a
 * lock, so callers must keep changes apart from a running step.
 */
#include "Runtime/Physics2D/Solver/Core/SolverSettings.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace
{
// The degree factor the settings use for their angles.
constexpr float kTunableDegreesToRadians = 0.0174532925f;

void* DefaultSolverAlloc(std::size_t size)
{
    return std::malloc(size);
}

void DefaultSolverFree(void* memory)
{
    std::free(memory);
}

// Initialised with constant addresses, so p2Alloc works even from constructors of globals in other
// source files.
p2AllocFunction g_SolverAllocFunction = &DefaultSolverAlloc;
p2FreeFunction g_SolverFreeFunction = &DefaultSolverFree;
}

float p2_velocityThreshold = 1.0f;
float p2_maxLinearCorrection = 0.2f;
float p2_maxAngularCorrection = 8.0f * kTunableDegreesToRadians;
float p2_maxTranslation = 100.0f;
float p2_maxTranslationSquared = 100.0f * 100.0f;
// 9000 degrees: 9000 * 0.0174532925 is about 157.0796, matching the default in p2TunableValues.
float p2_maxRotation = 157.0796f;
float p2_maxRotationSquared = 157.0796f * 157.0796f;
float p2_baumgarte = 0.2f;
float p2_toiBaumgarte = 0.75f;
float p2_timeToSleep = 0.5f;
float p2_linearSleepTolerance = 0.01f;
float p2_angularSleepTolerance = 2.0f * kTunableDegreesToRadians;

void p2SetTunables(const p2TunableValues& values)
{
    p2_velocityThreshold = values.velocityThreshold;
    p2_maxLinearCorrection = values.maxLinearCorrection;
    p2_maxAngularCorrection = values.maxAngularCorrectionDegrees * kTunableDegreesToRadians;
    p2_maxTranslation = values.maxTranslationSpeed;
    // Taken from the cap just stored, so it must follow that line; a stale square would let the
    // two limits disagree.
    p2_maxTranslationSquared = p2_maxTranslation * p2_maxTranslation;
    p2_maxRotation = values.maxRotationSpeedDegrees * kTunableDegreesToRadians;
    p2_maxRotationSquared = p2_maxRotation * p2_maxRotation;
    p2_baumgarte = values.baumgarteScale;
    p2_toiBaumgarte = values.baumgarteTimeOfImpactScale;
    p2_timeToSleep = values.timeToSleep;
    p2_linearSleepTolerance = values.linearSleepTolerance;
    p2_angularSleepTolerance = values.angularSleepToleranceDegrees * kTunableDegreesToRadians;
}

void p2ResetTunables()
{
    p2_velocityThreshold = 1.0f;
    p2_maxLinearCorrection = 0.2f;
    p2_maxAngularCorrection = 8.0f * kTunableDegreesToRadians;
    p2_maxTranslation = 100.0f;
    p2_maxTranslationSquared = p2_maxTranslation * p2_maxTranslation;
    p2_maxRotation = 157.0796f;
    p2_maxRotationSquared = p2_maxRotation * p2_maxRotation;
    p2_baumgarte = 0.2f;
    p2_toiBaumgarte = 0.75f;
    p2_timeToSleep = 0.5f;
    p2_linearSleepTolerance = 0.01f;
    p2_angularSleepTolerance = 2.0f * kTunableDegreesToRadians;
}

void* p2Alloc(std::size_t size)
{
    return g_SolverAllocFunction(size);
}

void p2Free(void* memory)
{
    g_SolverFreeFunction(memory);
}

void p2SetAllocatorFunctions(p2AllocFunction allocFunction, p2FreeFunction freeFunction)
{
    // One null rejects both, as mixing a custom allocator with the default free would hand blocks
    // to the wrong heap.
    if (allocFunction == nullptr || freeFunction == nullptr)
    {
        g_SolverAllocFunction = &DefaultSolverAlloc;
        g_SolverFreeFunction = &DefaultSolverFree;
        return;
    }
    g_SolverAllocFunction = allocFunction;
    g_SolverFreeFunction = freeFunction;
}

void p2Log(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
}
