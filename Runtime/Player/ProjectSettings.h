#pragma once

// The project settings managers read from the start-up data: PlayerSettings, QualitySettings and
// BuildSettings.
namespace ProjectSettings
{
// Sizes, factories and class callbacks of the three classes; set before the classes register.
// Also points the preference store at the player settings' company and product names.
void SupplyClassImplementations();
} // namespace ProjectSettings
