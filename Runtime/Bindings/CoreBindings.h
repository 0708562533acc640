#pragma once

// Registers every internal call of the script API: the 43 core binding files in their fixed order,
// then the binding files of the built-in modules. Runs once, as the last step of the managed
// runtime's start-up, after the root domain exists and before any assembly loads.
void RegisterCoreBindingFiles();

// Points the runtime start-up's registration cell at RegisterCoreBindingFiles. The player calls it
// once before it starts the managed runtime.
void InstallCoreBindingRegistration();

// The core binding file table: 43 registration functions in registration order (the CrashReport
// file stands at entries 2 and 4).
constexpr int kCoreBindingFileCount = 43;
typedef void (*BindingFileRegistration)();
const BindingFileRegistration* CoreBindingFileTable();

namespace Bindings
{
// The registration function of each binding file, by the name of its first class.
void RegisterScriptingFile();
void RegisterCrashReportFile();
void RegisterAssetBundleFile();
void RegisterGradientFile();
void RegisterGraphicsFile();
void RegisterTexturesFile();
void RegisterGUIFile();
void RegisterGUIElementFile();
void RegisterGUIUtilityFile();
void RegisterGUILayoutUtilityFile();
void RegisterGUISettingsFile();
void RegisterGUIStyleFile();
void RegisterEventFile();
void RegisterGizmosFile();
void RegisterMathFile();
void RegisterParticleSystemFile();
void RegisterAsyncOperationFile();
void RegisterObjectFile();
void RegisterCameraFile();
void RegisterComponentFile();
void RegisterComputeShaderFile();
void RegisterGameObjectFile();
void RegisterMonoBehaviourFile();
void RegisterTransformFile();
void RegisterLODGroupFile();
void RegisterShaderFile();
void RegisterTimeFile();
void RegisterBehaviourFile();
void RegisterDebugFile();
void RegisterDisplayFile();
void RegisterLightFile();
void RegisterRandomFile();
void RegisterInputFile();
void RegisterApplicationFile();
void RegisterSpriteFile();
void RegisterLightProbeGroupFile();
void RegisterCursorFile();
void RegisterPlayerPrefsFile();
void RegisterNetworkFile();
void RegisterTextAssetFile();
void RegisterWWWFile();
void RegisterProceduralFile();
} // namespace Bindings
