#pragma once

// The records that messages of the pseudo parameter classes (MessageIdentifier.h) carry by pointer,
// for those whose record is not a module's own type.

#include "Runtime/Foundation/Math/Quaternion.h"
#include "Runtime/Foundation/Math/Vector3.h"

// The parameter of kMessageParameterAnimatorMove: what an animator's root motion asks of a body for
// one frame. Move by the position delta, turn to the target rotation; the gravity weight blends the
// vertical velocity the body had. The first receiver that applies it sets handled, so one frame's
// motion is never applied twice.
struct AnimatorMoveBuiltinData
{
    Vector3f deltaPosition{0.0f, 0.0f, 0.0f};
    Quaternionf rotation = Quaternionf::Identity();
    float gravityWeight = 0.0f;
    bool handled = false;
};
