/*
 * Holds the value rules for procedural inputs: how many scalars a type carries, which types are
 * whole numbers, and how a value is brought into its allowed form. Clamping uses the first two to
 * decide which scalars to touch and how.
 */
#include "Runtime/Procedural/ProceduralInput.h"

#include "Runtime/Foundation/Threads/Mutex.h"

#include <algorithm>
#include <cmath>

int GetProceduralComponentCount(int internalType)
{
    switch (internalType)
    {
    case 0: return 1;
    case 1: return 2;
    case 2: return 3;
    case 3: return 4;
    case 4: return 1;
    case 8: return 2;
    case 9: return 3;
    case 10: return 4;
    default: return 0;
    }
}

bool IsProceduralIntegerType(int internalType)
{
    return internalType == 4 || (internalType >= 8 && internalType <= 10);
}

namespace
{
// Truncation toward zero into the int range: stored minima, maxima and values may be anything.
float TruncateToInt(float value)
{
    // Clamping lets NaN through, and converting it to an integer is undefined.
    if (std::isnan(value))
        return 0.0f;
    // Done in double because float cannot hold 2147483647 and would round it up, out of range.
    const double clamped = std::clamp(static_cast<double>(value), -2147483648.0, 2147483647.0);
    return static_cast<float>(static_cast<std::int32_t>(clamped));
}
} // namespace

void ClampInputValue(const ProceduralInput& input, float scalars[4])
{
    // With items 0, 1 and 2, a value of 7 becomes 0, the first item. An enumeration without items
    // follows the numeric rules below.
    if (input.type == kProceduralPropertyEnum && !input.enumValues.empty())
    {
        const float current = TruncateToInt(scalars[0]);
        for (const ProceduralEnumItem& item : input.enumValues)
            if (static_cast<float>(item.value) == current)
                return;
        scalars[0] = static_cast<float>(input.enumValues.front().value);
        return;
    }
    const int count = GetProceduralComponentCount(input.internalType);
    const bool integer = IsProceduralIntegerType(input.internalType);
    for (int index = 0; index < count; ++index)
    {
        if (integer)
        {
            // 2.5 becomes 3, while -2.5 becomes -2.
            float rounded = TruncateToInt(scalars[index] + 0.5f);
            if (input.HasFlag(ProceduralInputFlags::Clamped))
                rounded = std::max(TruncateToInt(input.minimum), std::min(rounded, TruncateToInt(input.maximum)));
            scalars[index] = rounded;
        }
        else if (input.HasFlag(ProceduralInputFlags::Clamped))
            scalars[index] = std::max(input.minimum, std::min(scalars[index], input.maximum));
    }
}

Mutex& GetProceduralInputsLock()
{
    static Mutex lock;
    return lock;
}
