/*
 * Writes a small game data folder that a player can start from. Settings objects are produced by
 * the engine's own class registry, filled from the options, described, deleted again and turned
 * into the bytes of mainData. WriteGameDataFolder puts those bytes beside a copy of the engine
 * assembly and then adds the engine's resource file. Producing and describing objects needs the
 * classes registered first, so the builders call the registration themselves. File errors come
 * back as false, and what was already written stays on disk.
 */
#include "Platform/Windows/Main/Tests/GameDataWriter.h"

#include "Runtime/Audio/AudioClasses.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Camera/Classes/CameraClasses.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/EventManager.h"
#include "Runtime/Objects/SharedName.h"
#include "Runtime/Objects/MessageHandler.h"
#include "Runtime/Objects/Scene/GameManager.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/PlayerClasses.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Player/ProjectSettings.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Serialization/TestWriter/SerializedFileWriter.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Tools/EngineResources/EngineResourceWriter.h"

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

void EnsureTestClassesRegistered()
{
    static bool registered = false;
    if (registered)
        return;
    // Set before the work starts, so a call made from within one of the steps below would return
    // at once.
    registered = true;
    // The registries the classes need, without the runtime start (whose clean-up at exit would
    // release memory that the test process's static tables still hold).
    CreateObjectRegistry();
    CreateEventManager();
    CommonStrings::Create();
    // The implementations are supplied before RegisterAllClasses, and InitializeAllClasses comes
    // last, once the registries, message handler and manager class ids are in place. Keep this
    // order when adding a module.
    SceneObjects::SupplyClassImplementations();
    PlayerClasses::SupplyClassImplementations();
    ProjectSettings::SupplyClassImplementations();
    CameraClasses::SupplyClassImplementations();
    Audio::SupplyClassImplementations();
    ShaderAssets::SupplyClassImplementations();
    Materials::SupplyClassImplementations();
    Meshes::SupplyClassImplementations();
    RegisterAllClassCallbacks();
    RegisterAllClasses();
    InitializeMessageHandler();
    InitializeManagerContextClassIDs();
    InitializeAllClasses();
}

// The settings objects live just for this call and are not put in the manager context, so building
// the data leaves the process's current managers alone.
std::vector<unsigned char> BuildMainData(const GameDataOptions& options)
{
    EnsureTestClassesRegistered();
    auto* player = static_cast<PlayerSettings*>(
        ProduceObject(ClassID::PlayerSettings, 0, kMemBaseObject, kCreateObjectDefault));
    auto* quality = static_cast<QualitySettings*>(
        ProduceObject(ClassID::QualitySettings, 0, kMemBaseObject, kCreateObjectDefault));
    auto* build = static_cast<BuildSettings*>(
        ProduceObject(ClassID::BuildSettings, 0, kMemBaseObject, kCreateObjectDefault));
    Object* input = ProduceObject(ClassID::InputManager, 0, kMemBaseObject, kCreateObjectDefault);
    Object* graphics = ProduceObject(ClassID::GraphicsSettings, 0, kMemBaseObject, kCreateObjectDefault);
    player->companyName = "Morvo Tests";
    player->productName = options.productName.c_str();
    player->usePlayerLog = options.usePlayerLog;
    player->defaultIsFullScreen = options.defaultIsFullScreen;
    player->displayResolutionDialog = options.displayResolutionDialog;
    // Width and height are tested separately: with 0 and 600 the width stays at the settings' own
    // default and the height becomes 600.
    if (options.defaultScreenWidth > 0)
        player->defaultScreenWidth = options.defaultScreenWidth;
    if (options.defaultScreenHeight > 0)
        player->defaultScreenHeight = options.defaultScreenHeight;
    quality->Reset();
    // Any levels the new object came with are dropped, so the list holds the options' levels in
    // their order.
    build->levels.clear();
    for (const std::string& level : options.levels)
        build->levels.push_back(EngineString(level.c_str()));
    Object* audio = Audio::ProduceGameDataAudioManager();
    const std::vector<Object*> managers = {player, quality, build, input, graphics, audio};
    const TestSerializedFile file = DescribeMainDataWithScriptMapper(managers);
    // The managers go before the bytes are written, so the description must not refer back to
    // them.
    for (Object* manager : managers)
        DeleteObject(manager);
    const ByteArray bytes = WriteSerializedFile(file);
    return std::vector<unsigned char>(bytes.begin(), bytes.end());
}

// Replaces an existing file. If the open fails, the write does nothing and the stream stays
// failed, so that case also returns false.
bool WriteBytes(const std::string& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool WriteGameDataFolder(const std::string& dataFolder, const GameDataOptions& options)
{
    // With an error_code the file system calls report failure here instead of throwing. The call
    // makes the data folder along with Managed, and folders that already exist are no error.
    std::error_code error;
    fs::create_directories(dataFolder + "/Managed", error);
    if (error)
        return false;
    fs::copy_file(std::string(MORVO_TEST_MANAGED_DIR) + "/MorvoEngine.dll", dataFolder + "/Managed/MorvoEngine.dll",
                  fs::copy_options::overwrite_existing, error);
    // A failed copy stops here, before mainData is built.
    if (error || !WriteBytes(dataFolder + "/mainData", BuildMainData(options)))
        return false;
    // Returns at once, as BuildMainData has already registered the classes.
    EnsureTestClassesRegistered();
    return WriteEngineResourceFile(dataFolder);
}
