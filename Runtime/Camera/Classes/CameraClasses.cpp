#include "Runtime/Camera/Classes/CameraClasses.h"

#include "Runtime/Camera/Classes/GraphicsSettings.h"
#include "Runtime/Camera/Classes/SceneSettings.h"
#include "Runtime/Camera/Culling/CullingScene.h"
#include "Runtime/Camera/Culling/LODGroup.h"
#include "Runtime/Camera/Culling/OcclusionComponents.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/QualitySettings.h"

namespace CameraClasses
{
namespace
{
void EndFrameVisibility()
{
    if (CullingScene* scene = CullingScene::Get())
        scene->EndFrameVisibility();
}

void ClearSceneIntermediates()
{
    if (CullingScene* scene = CullingScene::Get())
        scene->ClearSceneIntermediates();
}

// The culling scene lives from the scene settings' class initialisation to its clean-up; the
// player loop ages its visibility early in every frame and drops the frame's script draws at the
// end.
void InitializeSceneSettingsClass()
{
    CullingScene::Create();
    PlayerLoopServices& services = GetPlayerLoopServices();
    services.cullingSceneUpdate = &EndFrameVisibility;
    services.cullingSceneEndOfFrame = &ClearSceneIntermediates;
}

void CleanupSceneSettingsClass()
{
    PlayerLoopServices& services = GetPlayerLoopServices();
    if (services.cullingSceneUpdate == &EndFrameVisibility)
        services.cullingSceneUpdate = nullptr;
    if (services.cullingSceneEndOfFrame == &ClearSceneIntermediates)
        services.cullingSceneEndOfFrame = nullptr;
    CullingScene::Destroy();
}

// The level-of-detail registry lives as long as the group class; every applied quality level
// writes its bias and maximum level into it.
void InitializeLODGroupClass()
{
    LODGroup::InitializeClass();
    QualityApplyTargets targets = GetQualityApplyTargets();
    targets.setLODValues = &SetLODRegistryValues;
    SetQualityApplyTargets(targets);
}

void CleanupLODGroupClass()
{
    QualityApplyTargets targets = GetQualityApplyTargets();
    if (targets.setLODValues == &SetLODRegistryValues)
    {
        targets.setLODValues = nullptr;
        SetQualityApplyTargets(targets);
    }
    LODGroup::CleanupClass();
}
} // namespace

void SupplyClassImplementations()
{
    SetClassImplementation(ClassID::GraphicsSettings, {static_cast<int>(sizeof(GraphicsSettings)),
                                                       &ProduceGraphicsSettings, nullptr, nullptr, nullptr});
    // The class's callbacks own the culling scene.
    SetClassImplementation(ClassID::SceneSettings, {static_cast<int>(sizeof(SceneSettings)), &ProduceSceneSettings,
                                                    &InitializeSceneSettingsClass, nullptr, &CleanupSceneSettingsClass});
    SetClassImplementation(ClassID::LODGroup, {static_cast<int>(sizeof(LODGroup)), &ProduceLODGroup,
                                               &InitializeLODGroupClass, nullptr, &CleanupLODGroupClass});
    SetClassImplementation(ClassID::OcclusionPortal, {static_cast<int>(sizeof(OcclusionPortal)),
                                                      &ProduceOcclusionPortal, nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::OcclusionArea,
                           {static_cast<int>(sizeof(OcclusionArea)), &ProduceOcclusionArea, nullptr, nullptr, nullptr});
}
} // namespace CameraClasses
