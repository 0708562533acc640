#pragma once
// Every joint kind, for the factory and for owners that create joints.

#include "Runtime/Physics2D/Solver/Joint/DistanceJoint.h"
#include "Runtime/Physics2D/Solver/Joint/FrictionJoint.h"
#include "Runtime/Physics2D/Solver/Joint/GearJoint.h"
#include "Runtime/Physics2D/Solver/Joint/PrismaticJoint.h"
#include "Runtime/Physics2D/Solver/Joint/PulleyJoint.h"
#include "Runtime/Physics2D/Solver/Joint/RevoluteJoint.h"
#include "Runtime/Physics2D/Solver/Joint/WeldJoint.h"
#include "Runtime/Physics2D/Solver/Joint/WheelJoint.h"
