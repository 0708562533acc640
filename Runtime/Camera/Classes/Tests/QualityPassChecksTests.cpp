/*
 * Checks the soft-vegetation switch and the requirement test, first with no quality settings in
 * the slot, then for both switch states with bits 0 to 3.
 */
#include "Runtime/Camera/Classes/QualityPassChecks.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Player/QualitySettings.h"

#include <gtest/gtest.h>

TEST(QualityPassChecksTest, OnlySoftVegetationRequirementsCanBeMet)
{
    // Without quality settings soft vegetation counts as off.
    EXPECT_FALSE(GetSoftVegetationEnabled());
    EXPECT_TRUE(IsPassRequirementMetForQuality(0));
    EXPECT_FALSE(IsPassRequirementMetForQuality(1));

    QualitySettings settings(kMemBaseObject, kCreateObjectDefault);
    settings.Reset();
    SetManagerInContext(kQualitySettingsSlot, &settings);
    struct Row
    {
        bool softVegetation;
        std::uint32_t requirementBits;
        bool usable;
    };
    // Bits 3 fail even with soft vegetation on: bit 0 is met but bit 1 is not.
    const Row rows[] = {
        {false, 0, true}, {false, 1, false}, {false, 2, false}, {false, 3, false},
        {true, 0, true},  {true, 1, true},   {true, 2, false},  {true, 3, false},
    };
    for (const Row& row : rows)
    {
        settings.SetSoftVegetation(row.softVegetation);
        EXPECT_EQ(GetSoftVegetationEnabled(), row.softVegetation);
        EXPECT_EQ(IsPassRequirementMetForQuality(row.requirementBits), row.usable)
            << "soft vegetation " << row.softVegetation << ", bits " << row.requirementBits;
    }
    // The settings live on the stack, so the slot is emptied before they go out of scope;
    // otherwise it would keep a dangling pointer.
    SetManagerInContext(kQualitySettingsSlot, nullptr);
}
