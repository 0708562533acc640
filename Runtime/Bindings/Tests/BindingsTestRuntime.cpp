#include "Runtime/Bindings/Tests/BindingsTestRuntime.h"

#include "Runtime/Animation/Motion.h"
#include "Runtime/Humanoid/Avatar.h"
#include "Runtime/Audio/AudioClasses.h"
#include "Runtime/Bindings/CoreBindings.h"
#include "Runtime/Bindings/Modules/BuiltinModuleBindings.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Lighting/LightingClasses.h"
#include "Runtime/Mono/ManagedExceptions.h"
#include "Runtime/Mono/ManagedRuntimeLoader.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Navigation/Classes/NavigationClasses.h"
#include "Runtime/Terrain/TerrainClasses.h"
#include "Runtime/Meshes/Renderers/MeshRendererClasses.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/DelayedCallManager.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/LifecycleHooks.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/Scene/TagsAndLayers.h"
#include "Runtime/Objects/Tests/ObjectsTestSupport.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Particles/Legacy/ParticleEmitter.h"
#include "Runtime/Physics/PhysicsClasses.h"
#include "Runtime/Physics/Scripting/PhysicsScripting.h"
#include "Runtime/Physics2D/Physics2DClasses.h"
#include "Runtime/Physics2D/Scripting/Physics2DScripting.h"
#include "Runtime/Player/PlayerClasses.h"
#include "Runtime/Player/ProjectSettings.h"
#include "Runtime/Procedural/ProceduralHooks.h"
#include "Runtime/Camera/Cameras/Cameras.h"
#include "Runtime/Camera/Culling/LODGroup.h"
#include "Runtime/Camera/Culling/OcclusionComponents.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Text/Font.h"
#include "Runtime/Text/GUIElement.h"
#include "Runtime/Text/GUITexture.h"
#include "Runtime/Textures/Classes/TextureClasses.h"
#include "Runtime/Textures/Sprites/Sprite.h"
#include "Runtime/Web/AssetBundle.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Serialization/SafeBinaryRead.h"

#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace
{
MonoManager* g_Manager = nullptr;

bool Start()
{
    InitializeRuntime();
    RegisterDefaultTypeConversions();
    SceneObjects::SupplyClassImplementations();
    PlayerClasses::SupplyClassImplementations();
    // The quality and player settings, for the tests that put them in place as the player does.
    ProjectSettings::SupplyClassImplementations();
    // The camera with its registry (no render hooks: scripts' renders only set up and clear).
    Cameras::SupplyClassImplementations();
    // Level-of-detail groups with their registry, and the occlusion components (the rest of the
    // camera classes stay out: they hook culling into the player loop the tests step).
    SetClassImplementation(ClassID::LODGroup, {static_cast<int>(sizeof(LODGroup)), &ProduceLODGroup,
                                               &LODGroup::InitializeClass, nullptr, &LODGroup::CleanupClass});
    SetClassImplementation(ClassID::OcclusionPortal, {static_cast<int>(sizeof(OcclusionPortal)),
                                                      &ProduceOcclusionPortal, nullptr, nullptr, nullptr});
    SetClassImplementation(ClassID::OcclusionArea,
                           {static_cast<int>(sizeof(OcclusionArea)), &ProduceOcclusionArea, nullptr, nullptr, nullptr});
    MonoBridge::SupplyClassImplementations();
    // The real component classes of the modules, so that the shortcuts and type queries meet
    // real subclasses (colliders, the rigidbody, the audio listener), not only Transform.
    Physics::SupplyClassImplementations();
    // The 2D physics settings (with their manager and world), bodies, colliders and materials.
    Physics2D::SupplyClassImplementations();
    Audio::SupplyClassImplementations();
    // The navigation components and the scene's navigation manager (with the navigation manager).
    NavigationClasses::SupplyClassImplementations();
    // Clips and the legacy animation component (its frame step runs when tests step frames).
    AnimationClasses::SupplyClassImplementations();
    // Avatars, controllers and the animator (its frame step runs when tests step frames).
    Humanoid::SupplyClassImplementations();
    TextureClasses::SupplyClassImplementations();
    // Fonts, the screen GUI elements and text meshes (made without a graphics device, as the
    // component sweeps here do).
    TextClasses::SupplyClassImplementations();
    GUIClasses::SupplyClassImplementations();
    Sprites::SupplyClassImplementations();
    AssetBundles::SupplyClassImplementations();
    Meshes::SupplyClassImplementations();
    MeshRenderers::SupplyClassImplementations();
    Particles::SupplyClassImplementations();
    // The legacy emitter, animator and collider (their frame pass is not installed: tests step
    // emitters through scripts).
    LegacyParticles::SupplyClassImplementations();
    Lighting::SupplyClassImplementations();
    // The terrain asset and the tree component (their class start-up installs the terrain module).
    TerrainClasses::SupplyClassImplementations();
    // Shaders and materials: scripts make them from shader text.
    ShaderAssets::SupplyClassImplementations();
    Materials::SupplyClassImplementations();
    Procedural::SupplyClassImplementations();
    StartTestObjectRuntime();
    ShaderAssets::InstallHooks();
    // Objects of files load on demand when a binding resolves them.
    CreatePersistentObjectManager();
    InitializeAllClasses();
    PostInitializeAllClasses();
    BuildMessageHandlerTable();
    Morvo::CreateGameObjectManager();
    // The time bindings read the time manager of the context.
    SetManagerInContext(kTimeManagerSlot, ProduceObject(ClassID::TimeManager, 0, kMemBaseObject, kCreateObjectDefault));
    CreateTagAndLayerTables();
    ResetTagsAndLayersToBuiltins();

    char pattern[] = "/tmp/morvo-bindings-test-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        return false;
    static std::string folder = pattern;
    // The same tests run in several processes at once (the small-nursery entries): each keeps its
    // player preferences in its own folder, or one process's writes land in another's checks.
    ::setenv("XDG_CONFIG_HOME", (folder + "/config").c_str(), 1);
    std::atexit([] {
        std::error_code error;
        std::filesystem::remove_all(folder, error);
    });
    namespace fs = std::filesystem;
    fs::create_directories(folder + "/Managed");
    fs::copy_file(std::string(MORVO_TEST_MANAGED_DIR) + "/MorvoEngine.dll", folder + "/Managed/MorvoEngine.dll");
    fs::copy_file(MORVO_BINDING_CHECKS_DLL, folder + "/Managed/BindingChecks.dll");
    if (chdir(folder.c_str()) != 0)
        return false;

    InstallCoreBindingRegistration();
    InstallBuiltinModuleBindings();
    PhysicsScripting::Install();
    Physics2DScripting::Install();
    dynamic_array<EngineString> folders;
    folders.push_back(EngineString((folder + "/Managed").c_str()));
    folders.push_back(EngineString((folder + "/Mono").c_str()));
    const EngineString library = ChooseManagedRuntimeLibrary((folder + "/Mono").c_str());
    if (!LoadManagedRuntime(folders, (folder + "/Mono/etc").c_str(), library.c_str(), "", 0))
        return false;
    g_Manager = new MonoManager();
    g_Manager->SetAssemblyNames({EngineString("MorvoEngine.dll"), EngineString(), EngineString("BindingChecks.dll")});
    return g_Manager->ReloadAssembly() == 0;
}

// Only a string result is read as text: anything else (a boxed number, an object) would be read
// past its end by the string reader, so it is named instead, and null stays apart from "".
std::string CheckResultText(MonoObject* result)
{
    if (result == nullptr)
        return "<null>";
    MonoClass* klass = MONO(mono_object_get_class)(result);
    if (klass != MONO(mono_get_string_class)())
        return std::string("<not a string: ") + MONO(mono_class_get_namespace)(klass) + "." +
               MONO(mono_class_get_name)(klass) + ">";
    return EngineStringFromManaged(reinterpret_cast<MonoString*>(result)).c_str();
}
} // namespace

bool StartBindingsTestRuntime()
{
    static const bool started = Start();
    return started;
}

std::string RunCheck(const char* methodName)
{
    return RunCheckOf("BindingChecks", methodName);
}

std::string RunCheckOf(const char* className, const char* methodName)
{
    return RunCheckWith(className, methodName, nullptr, 0);
}

std::string RunCheckWith(const char* className, const char* methodName, void** arguments, int argumentCount)
{
    if (!StartBindingsTestRuntime())
        return "<no runtime>";
    MonoClass* klass = g_Manager->FindClass("", className);
    MonoMethod* method = klass != nullptr ? MONO(mono_class_get_method_from_name)(klass, methodName, argumentCount) : nullptr;
    if (method == nullptr)
        return "<no method>";
    MonoObject* exception = nullptr;
    MonoObject* result = MONO(mono_runtime_invoke)(method, nullptr, arguments, &exception);
    if (exception != nullptr)
        return "<exception> " + std::string(ExtractManagedExceptionInfo(exception).message.c_str());
    return CheckResultText(result);
}

MonoImage* EngineAssemblyImage()
{
    if (!StartBindingsTestRuntime())
        return nullptr;
    MonoClass* object = g_Manager->FindClass("MorvoEngine", "Object");
    return object != nullptr ? MONO(mono_class_get_image)(object) : nullptr;
}

MonoClass* CheckClass(const char* className)
{
    return StartBindingsTestRuntime() ? g_Manager->FindClass("", className) : nullptr;
}

void* LookupInternalCall(MonoMethod* method)
{
    typedef void* (*Lookup)(MonoMethod*);
    static const Lookup lookup = reinterpret_cast<Lookup>(dlsym(RTLD_DEFAULT, "mono_lookup_internal_call"));
    return lookup != nullptr ? lookup(method) : nullptr;
}

std::uint32_t MethodImplementationFlags(MonoMethod* method)
{
    typedef std::uint32_t (*Flags)(MonoMethod*, std::uint32_t*);
    static const Flags flags = reinterpret_cast<Flags>(dlsym(RTLD_DEFAULT, "mono_method_get_flags"));
    std::uint32_t implementation = 0;
    if (flags != nullptr)
        flags(method, &implementation);
    return implementation;
}

namespace
{
int g_SteppedFrames = 0;
double g_SteppedTime = 0.0;

double SteppedTime()
{
    return g_SteppedTime;
}

int SteppedFrame()
{
    return g_SteppedFrames;
}

const GameTimeSource kSteppedClock = {&SteppedTime, &SteppedFrame};
} // namespace

void StepFrames(int count)
{
    if (!StartBindingsTestRuntime())
        return;
    static const bool prepared = [] {
        if (GetManagerFromContext(kDelayedCallManagerSlot) == nullptr)
            SetManagerInContext(kDelayedCallManagerSlot,
                                ProduceObject(ClassID::DelayedCallManager, 0, kMemBaseObject, kCreateObjectDefault));
        SetGameTimeSource(&kSteppedClock);
        ResetPlayerLoopState();
        return true;
    }();
    (void)prepared;
    for (int i = 0; i < count; ++i)
    {
        ++g_SteppedFrames;
        g_SteppedTime += 0.5;
        PlayerLoop(true, true, nullptr);
    }
}

int SteppedFrameCount()
{
    return g_SteppedFrames;
}

bool StepFramesUntil(const char* className, const char* doneCheck)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (RunCheckOf(className, doneCheck) != "True")
    {
        if (std::chrono::steady_clock::now() > limit)
            return false;
        StepFrames(1);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

namespace
{
std::vector<CapturedLogEntry> g_CapturedEntries;
LogEntryRewriteHook g_HookBeforeCapture = nullptr;

void CaptureWholeEntry(const EngineString& message, EngineString& stackTrace, EngineString& strippedStackTrace,
                       int errorNumber, EngineString& file, long& line, LogEntryMode mode, int instanceID)
{
    if (g_HookBeforeCapture != nullptr)
        g_HookBeforeCapture(message, stackTrace, strippedStackTrace, errorNumber, file, line, mode, instanceID);
    g_CapturedEntries.push_back({message.c_str(), mode, file.c_str(), line, instanceID});
}
} // namespace

LogEntryCapture::LogEntryCapture()
{
    g_CapturedEntries.clear();
    g_HookBeforeCapture = GetLogEntryRewriteHook();
    SetLogEntryRewriteHook(&CaptureWholeEntry);
}

LogEntryCapture::~LogEntryCapture()
{
    SetLogEntryRewriteHook(g_HookBeforeCapture);
    g_HookBeforeCapture = nullptr;
}

const std::vector<CapturedLogEntry>& LogEntryCapture::Entries() const
{
    return g_CapturedEntries;
}

std::vector<CapturedLogEntry> LogEntryCapture::Containing(const std::string& text) const
{
    std::vector<CapturedLogEntry> found;
    for (const CapturedLogEntry& entry : g_CapturedEntries)
        if (entry.message.find(text) != std::string::npos)
            found.push_back(entry);
    return found;
}

// The leak checker of the sanitizer build: the managed runtime keeps its own metadata (classes,
// methods, dynamic methods) until the process ends, which the checker reports as leaks of the
// runtime's library; so does fontconfig its configuration, which only the font engine's shut-down
// lets go and this process never shuts down. The engine's own blocks are still checked.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libmonosgen-2.0\nleak:libfontconfig\n";
}
