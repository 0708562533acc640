// Runs the engine core's life from start to end in one process and prints a short summary:
// static initialisers, the runtime start, class registration, message numbering, the manager
// table, the global managers read from a generated start-up data file, quit, the final clean-up
// and the static destructors. It stands in for the player until the player executable exists.
// Any step that fails ends the run with exit status 1.
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Tools/EngineResources/EngineResourceWriter.h"
#include "Runtime/Camera/Classes/CameraClasses.h"
#include "Runtime/Camera/Classes/GraphicsSettings.h"
#include "Runtime/Foundation/Hardware/CpuFeatures.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Foundation/Utilities/EngineVersion.h"
#include "Runtime/Audio/AudioClasses.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/ManagerLoading.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/PreloadManager.h"
#include "Runtime/Player/PlayerClasses.h"
#include "Runtime/Player/PlayerRuntimeCallbacks.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Player/ProjectSettings.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Serialization/TestWriter/SerializedFileWriter.h"

#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <filesystem>
#include <fstream>
#include <string>

namespace
{
// Built by a static initialiser before main; its destructor is the last word of the run.
struct StaticLifeMarker
{
    // A constructor with a body and a printing destructor give the object work at both ends of the
    // process, which is what the run wants to observe.
    StaticLifeMarker() : built(true) {}
    ~StaticLifeMarker()
    {
        if (reportAtExit)
            std::printf("static destructors: ok\n");
    }
    // Run checks this first. It reads false if the constructor has not run, since static storage
    // starts out zeroed.
    bool built;
    // main sets this only on its success path, so a failed run ends without the "static
    // destructors" line.
    bool reportAtExit = false;
};
StaticLifeMarker gStaticLife;

// Filled by TraceRuntimeCallback during both phases and read by Run, which prints the two counts
// and checks inOrder after the start and again after the clean-up.
struct RuntimeTrace
{
    int initialised = 0;
    int cleanedUp = 0;
    // Registration positions; clean-ups must come in strictly falling order.
    int lastIndex = -1;
    // Once false it stays false, because each update is joined with the old value by a logical
    // and. One misplaced callback therefore still shows at the end.
    bool inOrder = true;
};
RuntimeTrace gRuntimeTrace;

void TraceRuntimeCallback(void*, int index, bool initialize)
{
    if (initialize)
    {
        // Indexes must rise but may skip rows. With lastIndex starting at -1, row 0 is accepted as
        // the first call, and a later 3 after 1 is fine while 1 after 3 is not.
        gRuntimeTrace.inOrder = gRuntimeTrace.inOrder && index > gRuntimeTrace.lastIndex;
        gRuntimeTrace.initialised++;
    }
    else
    {
        // The first clean-up resets the bound to one past the last row, since the start phase left
        // lastIndex at the last row it initialised. A clean-up of a row above that one, with no
        // initialiser of its own, would otherwise count as out of order.
        if (gRuntimeTrace.cleanedUp == 0)
            gRuntimeTrace.lastIndex = kPlayerRuntimeCallbackCount;
        gRuntimeTrace.inOrder = gRuntimeTrace.inOrder && index < gRuntimeTrace.lastIndex;
        gRuntimeTrace.cleanedUp++;
    }
    gRuntimeTrace.lastIndex = index;
}

// Hands the condition back, so calls can be chained with || and && and the first failing step is
// the one named on stderr.
bool Check(bool condition, const char* what)
{
    if (!condition)
        std::fprintf(stderr, "core smoke: %s failed\n", what);
    return condition;
}

// A fresh private folder under the temporary folder.
std::filesystem::path MakeTemporaryFolder()
{
    // Only an absolute TMPDIR is used; an unset, empty or relative one falls back to /tmp. With
    // TMPDIR set to /var/tmp the folder becomes /var/tmp/morvo-smoke- followed by six generated
    // characters.
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/morvo-smoke-XXXXXX";
    // mkdtemp writes the chosen name over the six X characters, so it needs the string's own
    // writable buffer, and pattern holds the real path afterwards. On failure the empty path tells
    // main to stop.
    if (::mkdtemp(pattern.data()) == nullptr)
        return {};
    return pattern;
}

// Turns one live manager into an object entry and a type entry of the file description. The values
// are written into entry.data here, so the manager may be deleted before the file itself is
// written.
void AddManager(TestSerializedFile& file, Object& manager)
{
    TestFileObject entry;
    // Local IDs start at 1 and follow the order of the calls: the first manager gets 1, the sixth
    // gets 6.
    entry.localID = static_cast<std::int32_t>(file.objects.size() + 1);
    entry.classID = static_cast<std::int16_t>(manager.GetClassID());
    entry.typeID = manager.GetClassID();
    WriteObjectToMemory(entry.data, manager, 0);
    file.objects.push_back(std::move(entry));
    TestFileType type;
    // The key equals the typeID stored in the object entry above, which ties the object to its
    // type. A type is added on each call without looking for an existing one, so WriteMainData
    // passes one object per class.
    type.key = manager.GetClassID();
    GenerateTypeTree(manager, type.tree, 0);
    file.types.push_back(std::move(type));
}

// The start-up data of a small game: player, input, graphics, quality and build settings.
bool WriteMainData(const std::filesystem::path& folder)
{
    auto* player = static_cast<PlayerSettings*>(
        ProduceObject(ClassID::PlayerSettings, 0, kMemBaseObject, kCreateObjectDefault));
    auto* quality = static_cast<QualitySettings*>(
        ProduceObject(ClassID::QualitySettings, 0, kMemBaseObject, kCreateObjectDefault));
    auto* build = static_cast<BuildSettings*>(
        ProduceObject(ClassID::BuildSettings, 0, kMemBaseObject, kCreateObjectDefault));
    Object* input = ProduceObject(ClassID::InputManager, 0, kMemBaseObject, kCreateObjectDefault);
    Object* graphics = ProduceObject(ClassID::GraphicsSettings, 0, kMemBaseObject, kCreateObjectDefault);
    AudioManager* audio = Audio::ProduceGameDataAudioManager();
    if (player == nullptr || quality == nullptr || build == nullptr || input == nullptr || graphics == nullptr ||
        audio == nullptr)
        return false;
    // LoadGlobalManagers looks for this product name and for two levels after reading the file
    // back, so the values here and the checks there have to change together.
    player->companyName = "Smoke Co";
    player->productName = "Smoke Game";
    quality->Reset();
    // The position in this list is the build index: "First" is 0 and "Second" is 1.
    // LoadSecondLevel later finds the second by its bare name.
    build->levels = {EngineString("Scenes/First.scene"), EngineString("Scenes/Second.scene")};
    TestSerializedFile file;
    AddManager(file, *player);
    AddManager(file, *quality);
    AddManager(file, *build);
    AddManager(file, *input);
    AddManager(file, *graphics);
    AddManager(file, *audio);
    // The managers' bytes are already in the file description, so the sources can go. With them
    // gone, what the preload check finds later has come from mainData and not from these objects.
    DeleteObject(audio);
    DeleteObject(graphics);
    DeleteObject(input);
    DeleteObject(player);
    DeleteObject(quality);
    DeleteObject(build);
    const ByteArray bytes = WriteSerializedFile(file);
    std::ofstream out(folder / "mainData", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

void DestroyAllObjects()
{
    // The pointers are collected into a separate array before the first deletion, so the loop does
    // not walk the engine's own object records while they change.
    dynamic_array<Object*> objects(kMemBaseObject);
    Object::FindAllDerivedObjectPointers(ClassID::Object, &objects, true);
    for (Object* object : objects)
        DeleteObject(object);
}

// The modules hand over their implementations first, then the callbacks and the classes are
// registered. The result depends only on the two derivation checks; the class count is printed for
// the summary.
bool RegisterClasses()
{
    SceneObjects::SupplyClassImplementations();
    PlayerClasses::SupplyClassImplementations();
    ProjectSettings::SupplyClassImplementations();
    MonoBridge::SupplyClassImplementations();
    CameraClasses::SupplyClassImplementations();
    Audio::SupplyClassImplementations();
    ShaderAssets::SupplyClassImplementations();
    Materials::SupplyClassImplementations();
    RegisterAllClassCallbacks();
    RegisterAllClasses();
    dynamic_array<int> classes(kMemTempAlloc);
    FindAllDerivedClasses(ClassID::Object, classes, false);
    std::printf("classes: %d registered\n", static_cast<int>(classes.size()));
    // Asked in both directions, because a table that answered yes to everything would pass the
    // first check and fail the second.
    return Check(IsDerivedFrom(ClassID::PlayerSettings, ClassID::GlobalGameManager), "derivation table") &&
           Check(!IsDerivedFrom(ClassID::GlobalGameManager, ClassID::PlayerSettings), "derivation direction");
}

bool LoadGlobalManagers(const std::filesystem::path& dataFolder)
{
    // Both files have to be on disk before the preload below. The || stops at the first failure,
    // so the engine resources are not written when mainData could not be.
    if (!Check(WriteMainData(dataFolder), "writing mainData") ||
        !Check(WriteEngineResourceFile(dataFolder.string()), "writing the engine resources"))
        return false;
    CreatePersistentObjectManager();
    // The folder is set before the preload, which is given the bare name "mainData" without a
    // path.
    GetPersistentObjectManager().SetDataFolder(dataFolder.string());
    // The preload places the player, input, build, graphics and quality settings in that order.
    const EngineString answer = PreloadGlobalManagers("mainData");
    // An empty answer means success. Otherwise the text says what went wrong and is printed after
    // the name of the failed step.
    if (!Check(answer.empty(), "preloading the global managers"))
    {
        std::fprintf(stderr, "%s\n", answer.CStr());
        return false;
    }
    if (!Check(GetManagerFromContext(kInputManagerSlot) != nullptr, "input manager from mainData") ||
        !Check(GraphicsSettings::Get() != nullptr, "graphics settings from mainData") ||
        !Check(QualitySettings::Get() != nullptr, "quality settings from mainData"))
        return false;
    std::printf("global managers: preloaded (player, input, build, graphics and quality settings)\n");
    const PlayerSettings* settings = PlayerSettings::Get();
    const BuildSettings* build = BuildSettings::Get();
    // The pointer tests come first in each condition, so a missing manager is reported as a failed
    // check and is not dereferenced.
    if (!Check(settings != nullptr && settings->productName == "Smoke Game", "player settings from mainData") ||
        !Check(build != nullptr && build->levels.size() == 2, "build settings from mainData"))
        return false;
    std::printf("mainData: %s by %s, %d levels\n", settings->productName.CStr(), settings->companyName.CStr(),
                static_cast<int>(build->levels.size()));
    return true;
}

// The second level of the build ("level0"): one game object with its transform.
bool WriteLevel(const std::filesystem::path& folder)
{
    // The game object goes first in the list and its components follow. The transform comes with
    // the game object from CreateGameObject, so nothing is attached by hand.
    Morvo::GameObject* gameObject = Morvo::CreateGameObject("Smoke Level Root");
    std::vector<Object*> sources = {gameObject};
    for (int i = 0; i < gameObject->GetComponentCount(); ++i)
        sources.push_back(gameObject->GetComponentAtIndex(i));
    const TestSerializedFile file = DescribeObjectsAsFile(sources);
    // The sources are deleted before the level is loaded, so the single "Smoke Level Root" that
    // LoadSecondLevel counts can only be the one read from the file.
    for (Object* source : sources)
        DeleteObject(source);
    const ByteArray bytes = WriteSerializedFile(file);
    std::ofstream out(folder / "level0", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// Counts live game objects with exactly this name. LoadSecondLevel wants 1, so a level loaded
// twice fails just as a level not loaded at all.
int CountGameObjects(const char* name)
{
    dynamic_array<Object*> objects(kMemBaseObject);
    Object::FindAllDerivedObjectPointers(ClassID::GameObject, &objects, true);
    int count = 0;
    for (Object* object : objects)
        count += std::strcmp(object->GetName(), name) == 0 ? 1 : 0;
    return count;
}

// Loads the second level on the background loading thread, replacing the (empty) scene; the
// main thread integrates it step by step as the player loop would. Unused assets are collected
// by the load itself.
bool LoadSecondLevel(const std::filesystem::path& dataFolder)
{
    if (!Check(WriteLevel(dataFolder), "writing level0"))
        return false;
    // Set before the level is resolved, since ResolveLevel receives no folder and has to build the
    // paths.
    SetLevelDataFolder(dataFolder.string());
    std::string levelPath;
    std::string sharedAssetsPath;
    int levelIndex = -1;
    // Looks the level up by name, with -1 given for the index. The call fills in both paths and
    // the build index, which the load operation below takes over.
    if (!Check(ResolveLevel("Second", -1, levelPath, sharedAssetsPath, levelIndex), "resolving the level"))
        return false;
    PreloadOperation* operation =
        CreateLevelLoadOperation(levelPath, sharedAssetsPath, levelIndex, kLoadLevelReplacingScene, false);
    // The limit turns a load that never finishes into a failed check after 30 seconds. A steady
    // clock keeps changes of the system time from moving it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!operation->IsDone() && std::chrono::steady_clock::now() < deadline)
    {
        // Integration happens in this call on the main thread, so the loop has to keep calling it
        // for the operation to finish. The millisecond of sleep leaves time to the loading thread.
        PreloadScheduler::Get().UpdatePreloadingSingleStep(false);
        Thread::SleepSeconds(0.001);
    }
    // Read before Release, because the operation must not be touched once this reference has been
    // given up.
    const bool done = operation->IsDone();
    // Only chooses the word in the summary line. A load done on the main thread still passes.
    const bool background = PreloadScheduler::Get().IsThreadRunning();
    operation->Release();
    if (!Check(done, "loading the level") || !Check(CountGameObjects("Smoke Level Root") == 1, "level contents"))
        return false;
    std::printf("level: %s loaded on the %s thread, unused assets collected\n", levelPath.c_str(),
                background ? "loading" : "main");
    return true;
}

// What the player does once the graphics are up: the classes' post-initialisers, then the table of
// which class answers which message (scene objects load and send messages only after it).
bool RunPostInitializers()
{
    // Runs after the global managers are loaded and before the level is, the order in which Run
    // chains the three steps.
    PostInitializeAllClasses();
    BuildMessageHandlerTable();
    // Class IDs serve as row numbers, so a row for Transform needs a count greater than its ID.
    const MessageHandler& handler = GetMessageHandler();
    // The table has a row for every registered class up to the highest ID.
    if (!Check(handler.GetClassCount() > ClassID::Transform, "the message support table"))
        return false;
    std::printf("post-initialisers: run; message support table: %d classes\n", handler.GetClassCount());
    return true;
}

// Quit: the scene's and the managers' objects go, then the engine's tables.
void Quit()
{
    // The scheduler goes first, so no load is still making objects while the rest is taken down.
    // The objects go while the class tables still exist, and the class and message tables and the
    // supplied implementations follow last.
    DestroyPreloadScheduler();
    SetLevelDataFolder("");
    DestroyAllObjects();
    ClearManagerContext();
    DestroyPersistentObjectManager();
    CleanupAllClasses();
    CleanupMessageHandler();
    ClearClassImplementations();
}

// Takes the engine through its whole life in a fixed order: runtime, classes, messages, manager
// slots, class initialisation, data, then everything down again. A failed check before the loading
// step returns at once.
bool Run(const std::filesystem::path& dataFolder)
{
    // The processor-feature record is filled by a static initialiser before main.
    if (!Check(gStaticLife.built && GetCpuFeatures().initialized, "static initialisers") ||
        !Check(GetCpuFeatures().sse2, "the SSE2 requirement"))
        return false;
    std::printf("static initialisers: ok (processor features detected, SSE2 present)\n");
    RegisterPlayerRuntimeCallbacks();
    // Installed before the start so that the first callback is already recorded; it stays in place
    // until both clean-up calls are over.
    SetRuntimeCallbackTrace(&TraceRuntimeCallback, nullptr);
    InitializeRuntime();
    // The first number may be smaller than the second, because a registered row need not have an
    // initialiser.
    std::printf("runtime start: %d of %d registrations initialised\n", gRuntimeTrace.initialised,
                kPlayerRuntimeCallbackCount);
    if (!Check(IsRuntimeStarted() && gRuntimeTrace.inOrder, "runtime start") || !RegisterClasses())
        return false;
    InitializeMessageHandler();
    std::printf("messages: %d numbered\n", GetMessageHandler().GetMessageCount());
    InitializeManagerContextClassIDs();
    if (!Check(GetManagerClassIDFromContext(kPlayerSettingsSlot) == ClassID::PlayerSettings, "manager class IDs"))
        return false;
    InitializeAllClasses();
    // The three steps stop at the first failure, but the outcome is only stored. Quit and the
    // final clean-up below therefore run after a failed load as well.
    const bool loaded = LoadGlobalManagers(dataFolder) && RunPostInitializers() && LoadSecondLevel(dataFolder);
    Quit();
    std::printf("quit: ok\n");
    PlayerFinalCleanup();
    // The second call must do nothing. If it ran the clean-ups again, the first index would not
    // lie below the last one recorded, and inOrder would turn false for the check at the end.
    PlayerFinalCleanup();
    SetRuntimeCallbackTrace(nullptr, nullptr);
    std::printf("final clean-up: %d clean-ups\n", gRuntimeTrace.cleanedUp);
    return loaded && Check(!IsRuntimeStarted() && gRuntimeTrace.inOrder, "final clean-up");
}
} // namespace

int main()
{
    std::printf("Morvo core smoke run, engine version %s\n", morvo::kEngineVersion);
    const std::filesystem::path dataFolder = MakeTemporaryFolder();
    if (dataFolder.empty())
    {
        std::fprintf(stderr, "core smoke: no temporary folder\n");
        return 1;
    }
    const bool ok = Run(dataFolder);
    std::error_code ignored;
    // Removed after failed runs too. This overload reports through the error code instead of
    // throwing, and a folder that cannot be removed does not change the exit status.
    std::filesystem::remove_all(dataFolder, ignored);
    if (!ok)
        return 1;
    std::printf("core life: ok\n");
    // Set last, after the run has passed, because the destructor reads it once main has returned.
    gStaticLife.reportAtExit = true;
    return 0;
}
