#pragma once

#include <cstdint>

// Checks of the current quality level used when shader passes are chosen.

// The current quality level's soft-vegetation switch; false without quality settings.
bool GetSoftVegetationEnabled();

// Whether a pass with these requirement bits may be drawn at the current quality level: bit 0
// asks for soft vegetation; no other requirement can be met. So 0 is always usable, 1 only with
// soft vegetation on, anything else never. (The material form, which takes the bits of a pass
// of the material's active subshader, comes with the material class.)
bool IsPassRequirementMetForQuality(std::uint32_t requirementBits);
