#pragma once
// Records that one step hands to the island, contact and joint solvers.

#include "Runtime/Physics2D/Solver/Core/SolverMath.h"

// Milliseconds spent in the phases of the last step.
struct p2Profile
{
    float step = 0.0f;
    float collide = 0.0f;
    float solve = 0.0f;
    float solveInit = 0.0f;
    float solveVelocity = 0.0f;
    float solvePosition = 0.0f;
    float broadphase = 0.0f;
    float solveTOI = 0.0f;
};

struct p2TimeStep
{
    float dt = 0.0f;
    // 0 when dt is not positive.
    float inv_dt = 0.0f;
    // This step's dt relative to the previous positive one; scales warm starts.
    float dtRatio = 0.0f;
    int32 velocityIterations = 0;
    int32 positionIterations = 0;
    bool warmStarting = false;
};

// Solver position of a body: centre of mass and angle.
struct p2Position
{
    p2Vec2 c;
    float a = 0.0f;
};

// Solver velocity of a body's centre of mass.
struct p2Velocity
{
    p2Vec2 v;
    float w = 0.0f;
};

// What the joints read and write during an island solve; both arrays are
// indexed by the bodies' island index.
struct p2SolverData
{
    p2TimeStep step;
    p2Position* positions = nullptr;
    p2Velocity* velocities = nullptr;
};
