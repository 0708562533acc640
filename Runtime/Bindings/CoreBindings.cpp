/*
 * Gathers the binding tables of the script API into one registration pass at managed start-up.
 * Each small function hands over the tables of one binding file, and a fixed array of those
 * functions sets the order in which they run. InstallCoreBindingRegistration has to come before
 * the runtime starts, since start-up reaches the pass only through the pointer it sets. The pass
 * walks the array first and then turns to the modules. A second array, generated from a class
 * list, pairs class names with the same tables and plays no part in the pass.
 */
#include "Runtime/Bindings/CoreBindings.h"

#include "Runtime/Bindings/BindingTables.h"
#include "Runtime/Mono/ManagedRuntimeStartup.h"
#include "Runtime/Objects/ModuleRegistry.h"

namespace Bindings
{
// The tables are globals that the binding files define with MORVO_DEFINE_BINDING_TABLE, as the
// Cursor file does for g_CursorBindings. A table missing from these lists still links, but its
// calls are never handed over by this pass.
void RegisterScriptingFile()
{
    RegisterBindingTables({&g_LayerMaskBindings, &g_SystemInfoBindings, &g_CoroutineBindings,
                           &g_ScriptableObjectBindings, &g_ResourcesBindings, &g_ProfilerBindings,
                           &g_ReproductionBindings});
}
// Stands twice in the order table, so one pass hands g_CrashReportBindings over twice. Whatever is
// added here must bear being run a second time.
void RegisterCrashReportFile() { RegisterBindingTables({&g_CrashReportBindings}); }
void RegisterAssetBundleFile() { RegisterBindingTables({&g_AssetBundleCreateRequestBindings, &g_AssetBundleBindings}); }
void RegisterGradientFile() { RegisterBindingTables({&g_GradientBindings}); }
void RegisterGraphicsFile()
{
    // The largest batch, 26 tables in one call. Look here for classes that have no registration
    // function of their own, such as Screen, GL or Mesh.
    RegisterBindingTables(
        {&g_OcclusionAreaBindings, &g_OcclusionPortalBindings, &g_RenderSettingsBindings, &g_QualitySettingsBindings,
         &g_MeshFilterBindings, &g_CombineInstanceBindings, &g_MeshBindings, &g_SkinnedMeshRendererBindings,
         &g_LensFlareBindings, &g_RendererBindings, &g_ProjectorBindings, &g_SkyboxBindings, &g_TextMeshBindings,
         &g_ParticleEmitterBindings, &g_ParticleAnimatorBindings, &g_TrailRendererBindings,
         &g_ParticleRendererBindings, &g_LineRendererBindings, &g_MaterialPropertyBlockBindings, &g_GraphicsBindings,
         &g_LightProbesBindings, &g_LightmapSettingsBindings, &g_GeometryUtilityBindings, &g_ScreenBindings,
         &g_GLBindings, &g_StaticBatchingUtilityBindings});
}
void RegisterTexturesFile()
{
    RegisterBindingTables({&g_TextureBindings, &g_Texture2DBindings, &g_CubemapBindings, &g_Texture3DBindings,
                           &g_SparseTextureBindings, &g_RenderTextureBindings});
}
void RegisterGUIFile() { RegisterBindingTables({&g_GUIBindings}); }
void RegisterGUIElementFile()
{
    RegisterBindingTables({&g_GUIElementBindings, &g_GUITextureBindings, &g_GUITextBindings, &g_FontBindings,
                           &g_TextGeneratorBindings, &g_GUILayerBindings});
}
void RegisterGUIUtilityFile() { RegisterBindingTables({&g_GUIUtilityBindings, &g_GUIClipBindings}); }
void RegisterGUILayoutUtilityFile() { RegisterBindingTables({&g_GUILayoutUtilityBindings}); }
void RegisterGUISettingsFile() { RegisterBindingTables({&g_GUISettingsBindings}); }
void RegisterGUIStyleFile()
{
    RegisterBindingTables({&g_GUIStyleStateBindings, &g_RectOffsetBindings, &g_GUIStyleBindings});
}
void RegisterEventFile() { RegisterBindingTables({&g_EventBindings}); }
void RegisterGizmosFile() { RegisterBindingTables({&g_GizmosBindings}); }
void RegisterMathFile()
{
    RegisterBindingTables({&g_Vector3Bindings, &g_QuaternionBindings, &g_Matrix4x4Bindings, &g_BoundsBindings,
                           &g_MathfBindings});
}
void RegisterParticleSystemFile()
{
    RegisterBindingTables({&g_ParticleSystemBindings, &g_ParticleSystemRendererBindings});
}
void RegisterAsyncOperationFile() { RegisterBindingTables({&g_AsyncOperationBindings}); }
void RegisterObjectFile() { RegisterBindingTables({&g_ObjectBindings}); }
void RegisterCameraFile() { RegisterBindingTables({&g_CameraBindings}); }
void RegisterComponentFile() { RegisterBindingTables({&g_ComponentBindings}); }
// Buffers travel with the shaders that use them: there is no separate function for ComputeBuffer.
void RegisterComputeShaderFile() { RegisterBindingTables({&g_ComputeShaderBindings, &g_ComputeBufferBindings}); }
void RegisterGameObjectFile() { RegisterBindingTables({&g_GameObjectBindings}); }
void RegisterMonoBehaviourFile() { RegisterBindingTables({&g_MonoBehaviourBindings}); }
void RegisterTransformFile() { RegisterBindingTables({&g_TransformBindings}); }
void RegisterLODGroupFile() { RegisterBindingTables({&g_LODGroupBindings}); }
// Material has no function of its own; its table is registered here, after the shader's.
void RegisterShaderFile() { RegisterBindingTables({&g_ShaderBindings, &g_MaterialBindings}); }
void RegisterTimeFile() { RegisterBindingTables({&g_TimeBindings}); }
void RegisterBehaviourFile() { RegisterBindingTables({&g_BehaviourBindings}); }
void RegisterDebugFile() { RegisterBindingTables({&g_DebugBindings}); }
void RegisterDisplayFile() { RegisterBindingTables({&g_DisplayBindings}); }
void RegisterLightFile() { RegisterBindingTables({&g_LightBindings}); }
void RegisterRandomFile() { RegisterBindingTables({&g_RandomBindings}); }
void RegisterInputFile()
{
    RegisterBindingTables({&g_GyroscopeBindings, &g_LocationServiceBindings, &g_CompassBindings, &g_InputBindings});
}
// The doubled ending of g_WeakListenerBindingsBindings is no slip: tables are named g_, class
// name, Bindings, and this class name already ends in Bindings.
void RegisterApplicationFile() { RegisterBindingTables({&g_WeakListenerBindingsBindings, &g_ApplicationBindings}); }
void RegisterSpriteFile()
{
    RegisterBindingTables({&g_SpriteBindings, &g_SpriteRendererBindings, &g_SpritesDataUtilityBindings});
}
void RegisterLightProbeGroupFile() { RegisterBindingTables({&g_LightProbeGroupBindings}); }
void RegisterCursorFile() { RegisterBindingTables({&g_CursorBindings}); }
void RegisterPlayerPrefsFile() { RegisterBindingTables({&g_PlayerPrefsBindings}); }
void RegisterNetworkFile()
{
    RegisterBindingTables({&g_NetworkPlayerBindings, &g_NetworkViewIDBindings, &g_PingBindings,
                           &g_NetworkViewBindings, &g_NetworkBindings, &g_BitStreamBindings,
                           &g_MasterServerBindings, &g_NetworkMessageInfoBindings});
}
void RegisterTextAssetFile() { RegisterBindingTables({&g_TextAssetBindings}); }
// Caching and the log writer are registered with WWW, so removing this entry would silence three
// classes, not one.
void RegisterWWWFile() { RegisterBindingTables({&g_WWWBindings, &g_CachingBindings, &g_MorvoLogWriterBindings}); }
void RegisterProceduralFile() { RegisterBindingTables({&g_ProceduralMaterialBindings, &g_ProceduralTextureBindings}); }
} // namespace Bindings

namespace
{
using namespace Bindings;

// Position is registration order: entry 0 is Scripting, entry 42 Procedural. The explicit size
// guards one direction only. With 44 entries and a count of 43 the file does not compile, but with
// 43 entries and a count of 44 the last slot becomes a null pointer, which the loop in
// RegisterCoreBindingFiles would call. Change the count and the list together.
const BindingFileRegistration kCoreBindingFiles[kCoreBindingFileCount] = {
    &RegisterScriptingFile,       &RegisterCrashReportFile,     &RegisterAssetBundleFile,
    &RegisterCrashReportFile,     &RegisterGradientFile,        &RegisterGraphicsFile,
    &RegisterTexturesFile,        &RegisterGUIFile,             &RegisterGUIElementFile,
    &RegisterGUIUtilityFile,      &RegisterGUILayoutUtilityFile, &RegisterGUISettingsFile,
    &RegisterGUIStyleFile,        &RegisterEventFile,           &RegisterGizmosFile,
    &RegisterMathFile,            &RegisterParticleSystemFile,  &RegisterAsyncOperationFile,
    &RegisterObjectFile,          &RegisterCameraFile,          &RegisterComponentFile,
    &RegisterComputeShaderFile,   &RegisterGameObjectFile,      &RegisterMonoBehaviourFile,
    &RegisterTransformFile,       &RegisterLODGroupFile,        &RegisterShaderFile,
    &RegisterTimeFile,            &RegisterBehaviourFile,       &RegisterDebugFile,
    &RegisterDisplayFile,         &RegisterLightFile,           &RegisterRandomFile,
    &RegisterInputFile,           &RegisterApplicationFile,     &RegisterSpriteFile,
    &RegisterLightProbeGroupFile, &RegisterCursorFile,          &RegisterPlayerPrefsFile,
    &RegisterNetworkFile,         &RegisterTextAssetFile,       &RegisterWWWFile,
    &RegisterProceduralFile,
};

// Each line of the included list becomes one entry: a name X gives the text "X", the address of
// g_XBindings and the call count stated in the list. A listed class without a table of that name
// fails to build.
const BindingClassEntry kCoreBindingClasses[] = {
#define MORVO_BINDING_CLASS(name, calls) {#name, &g_##name##Bindings, calls},
#include "Runtime/Bindings/BindingClasses.inc"
#undef MORVO_BINDING_CLASS
};
} // namespace

// The pointer carries no length; callers bound their walk with kCoreBindingFileCount, so the last
// valid index is 42.
const BindingFileRegistration* CoreBindingFileTable()
{
    return kCoreBindingFiles;
}

// The count comes from the array's size in bytes divided by that of one entry, so it follows the
// included list without a constant to maintain. Whatever count held before is overwritten, and the
// array lives as long as the program.
const BindingClassEntry* CoreBindingClasses(int& count)
{
    count = static_cast<int>(sizeof(kCoreBindingClasses) / sizeof(kCoreBindingClasses[0]));
    return kCoreBindingClasses;
}

void RegisterCoreBindingFiles()
{
    for (BindingFileRegistration registration : kCoreBindingFiles)
        registration();
    // The runtime starts before the engine registers its classes, so the module table is usually
    // still empty here; the later class registration then finds it filled.
    if (GetRegisteredModuleCount() == 0)
        RegisterBuiltinModules();
    // Has to stay last: it works from the module table, which the check above fills when it is
    // empty. Run earlier, it could find no modules and leave their calls unregistered.
    CallModuleInternalCallRegistrations();
}

void InstallCoreBindingRegistration()
{
    // Only the address is handed over here; no table is registered until start-up calls back.
    SetCoreBindingRegistration(&RegisterCoreBindingFiles);
}
