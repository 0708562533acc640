/*
 * Compares a pass's requirement bits with a mask built from the current quality level.
 */
#include "Runtime/Camera/Classes/QualityPassChecks.h"

#include "Runtime/Player/QualitySettings.h"

bool GetSoftVegetationEnabled()
{
    const QualitySettings* settings = QualitySettings::Get();
    return settings != nullptr && settings->GetCurrent().softVegetation;
}

bool IsPassRequirementMetForQuality(std::uint32_t requirementBits)
{
    const std::uint32_t available = GetSoftVegetationEnabled() ? 1u : 0u;
    // Bits 3 against available 1 leave 1, which is not 3, so such a pass is refused.
    return (available & requirementBits) == requirementBits;
}
