/*
 * Writes a playable data folder by making real engine objects, describing them as serialized files
 * and deleting them again. WriteDemoDataFolder makes three scene files in turn: mainData with the
 * managers and a boot script, level0 with the scene the options choose, and level1, which is empty
 * except for the soak. Each scene function collects its objects in a FileContents, which WriteFile
 * saves and DeleteAll empties. The script and manager helpers share the game assembly's name, so
 * it is set before any object is made. SupplyDemoBuilderClasses has to run before class
 * registration, and registration before the writing.
 */
#include "Tools/DemoGame/DemoDataBuilder.h"

#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Cameras/Cameras.h"
#include "Runtime/Camera/Classes/CameraClasses.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/NullGfxDevice.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/Renderers/MeshFilter.h"
#include "Runtime/Meshes/Renderers/MeshRenderer.h"
#include "Runtime/Meshes/Renderers/MeshRendererClasses.h"
#include "Runtime/Mono/MonoBehaviour.h"
#include "Runtime/Audio/AudioClasses.h"
#include "Runtime/Audio/AudioClip.h"
#include "Runtime/Audio/AudioManager.h"
#include "Runtime/Audio/AudioSource.h"
#include "Runtime/Mono/MonoManager.h"
#include "Runtime/Mono/MonoScript.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ComponentRequirements.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Objects/Scene/GameObjectCreation.h"
#include "Runtime/Objects/Scene/SceneObjects.h"
#include "Runtime/Objects/Scene/Transform.h"
#include "Runtime/Physics/PhysicsClasses.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/PrimitiveColliders.h"
#include "Runtime/Physics2D/Colliders2D.h"
#include "Runtime/Physics2D/Physics2DClasses.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/PlayerClasses.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Player/ProjectSettings.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Serialization/TestWriter/SerializedFileWriter.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Runtime/Shaders/Properties/ShaderPropertyHooks.h"
#include "Runtime/Textures/Classes/Texture2D.h"
#include "Runtime/Textures/Classes/TextureClasses.h"
#include "Tools/EngineResources/EngineResourceWriter.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

namespace
{
// The game assembly of the folder being written.
std::string g_GameAssembly = "DemoGame.dll";

// The objects of one file, in the order they are written.
struct FileContents
{
    // Holds plain pointers and has no destructor, so the objects stay alive until DeleteAll is
    // called on the collection.
    std::vector<Object*> objects;

    void Add(Object* object) { objects.push_back(object); }
    // Takes the components the game object has at this moment. Attach everything first: a
    // component added afterwards would be missing from the list that is written and deleted.
    void AddGameObject(Morvo::GameObject* gameObject)
    {
        Add(gameObject);
        for (int i = 0; i < gameObject->GetComponentCount(); ++i)
            Add(gameObject->GetComponentAtIndex(i));
    }
};

// Makes the script asset for one class of the game assembly and puts it in the file at once, so
// scripts stand ahead of the game objects that use them. g_GameAssembly must already have its
// final value, since it is copied into the script here.
MonoScript* MakeScript(FileContents& file, const char* className)
{
    auto* script = static_cast<MonoScript*>(ProduceObject(ClassID::MonoScript, 0, kMemBaseObject, kCreateObjectDefault));
    script->Init(EngineString(), EngineString(className), EngineString(), EngineString(g_GameAssembly.c_str()), false);
    script->SetName(className);
    file.Add(script);
    return script;
}

// The result belongs to no file yet. The caller attaches the components and then passes it to
// AddGameObject, without which it would be neither written nor deleted by DeleteAll.
Morvo::GameObject* MakeGameObject(const char* name, const Vector3f& position)
{
    Morvo::GameObject* gameObject = Morvo::CreateGameObject(name);
    static_cast<Transform*>(gameObject->GetTransformComponent())->SetLocalPosition(position);
    return gameObject;
}

// Adds a MonoBehaviour that points to the script by instance ID. The callers keep the script and
// the game object in the same file.
void AttachScript(Morvo::GameObject& gameObject, MonoScript& script)
{
    EngineString error;
    Component* component = AddComponentUnchecked(gameObject, ClassID::MonoBehaviour, nullptr, &error);
    // No managed runtime runs here: the component keeps the script reference without an instance,
    // and trying to make one would only report each script as missing.
    static_cast<MonoBehaviour*>(component)->SetScriptReferenceOnly(script.GetInstanceID());
}

// The main data also holds the script mapper that names the engine resource file's shaders.
bool WriteFile(const std::string& path, FileContents& file, bool mainData = false)
{
    // The description is made from the live objects, so they must still exist here; the callers
    // delete them only after this function returns.
    const TestSerializedFile description =
        mainData ? DescribeMainDataWithScriptMapper(file.objects) : DescribeObjectsAsFile(file.objects);
    const ByteArray bytes = WriteSerializedFile(description);
    // Truncating matters when a folder is built again: a shorter file would otherwise keep the end
    // of the longer one it replaces.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!out)
    {
        std::fprintf(stderr, "demo builder: cannot write %s\n", path.c_str());
        return false;
    }
    return true;
}

// Walks backwards because AddGameObject lists a game object ahead of its components. It is called
// whether or not the file was written, and clearing the list keeps the deleted pointers from being
// used again.
void DeleteAll(FileContents& file)
{
    // Components go with their game objects; delete game objects' components first.
    for (auto it = file.objects.rbegin(); it != file.objects.rend(); ++it)
        DeleteObject(*it);
    file.objects.clear();
}

// One game object at the origin with the boot script on it. The class name comes from the options,
// so another game can start with its own script in the same scene.
void AddBootScene(FileContents& file, const char* bootClass)
{
    MonoScript* boot = MakeScript(file, bootClass);
    Morvo::GameObject* root = MakeGameObject("Boot", Vector3f(0.0f, 0.0f, 0.0f));
    AttachScript(*root, *boot);
    file.AddGameObject(root);
}

// Puts the managers into the main data. levelCount may be at most 3, the number of scene names
// below. unpacedFrames adds quality settings with the display wait switched off; without it no
// quality settings are written.
void AddManagers(FileContents& file, int levelCount, bool unpacedFrames)
{
    auto* player = static_cast<PlayerSettings*>(ProduceObject(ClassID::PlayerSettings, 0, kMemBaseObject, kCreateObjectDefault));
    player->companyName = "Morvo";
    player->productName = "Morvo Demo";
    player->runInBackground = true;
    // The configuration dialog shows when Shift, Ctrl or Alt is held at start or with
    // -show-screen-selector, so windowed runs (and their tests) go straight to the game.
    player->displayResolutionDialog = 2;
    file.Add(player);
    auto* build = static_cast<BuildSettings*>(ProduceObject(ClassID::BuildSettings, 0, kMemBaseObject, kCreateObjectDefault));
    // The position is the build index, which the boot scene and the benchmark load by: 0 is stored
    // in mainData, 1 in level0 and 2 in level1.
    const char* const names[] = {"Scenes/Boot.scene", "Scenes/Demo.scene", "Scenes/Empty.scene"};
    for (int i = 0; i < levelCount; ++i)
        build->levels.push_back(EngineString(names[i]));
    build->isDebugBuild = false;
    file.Add(build);
    file.Add(ProduceObject(ClassID::GraphicsSettings, 0, kMemBaseObject, kCreateObjectDefault));
    file.Add(ProduceObject(ClassID::PhysicsManager, 0, kMemBaseObject, kCreateObjectDefault));
    file.Add(Audio::ProduceGameDataAudioManager());
    auto* scripting = static_cast<MonoManager*>(ProduceObject(ClassID::MonoManager, 0, kMemBaseObject, kCreateObjectDefault));
    // The last entry is the same name MakeScript stores in each script, so scripts and assembly
    // list agree.
    scripting->SetAssemblyNames({EngineString(MonoManager::kEngineAssemblyName), EngineString(), EngineString(g_GameAssembly.c_str())});
    file.Add(scripting);
    if (unpacedFrames)
    {
        // Frames follow each other without waiting for a display refresh, so their time is work.
        auto* quality = static_cast<QualitySettings*>(ProduceObject(ClassID::QualitySettings, 0, kMemBaseObject, kCreateObjectDefault));
        // Reset comes before the loop, so it cannot put back the vSyncCount values the loop sets
        // to 0.
        quality->Reset();
        for (QualitySetting& level : quality->EditQualityLevels())
            level.vSyncCount = 0;
        file.Add(quality);
    }
}

// Three cubes share one Mover script, a director watches over its own game object, and a physics
// pair gives the collision script something to report.
void AddDemoScene(FileContents& file)
{
    MonoScript* mover = MakeScript(file, "Mover");
    MonoScript* director = MakeScript(file, "Director");
    const struct
    {
        const char* name;
        Vector3f start;
    } cubes[] = {{"Cube A", Vector3f(0, 0, 0)}, {"Cube B", Vector3f(1, 0, 0)}, {"Cube C", Vector3f(2, 0, 1)}};
    for (const auto& cube : cubes)
    {
        Morvo::GameObject* gameObject = MakeGameObject(cube.name, cube.start);
        AttachScript(*gameObject, *mover);
        file.AddGameObject(gameObject);
    }
    Morvo::GameObject* directorObject = MakeGameObject("Director", Vector3f(0, 0, 0));
    AttachScript(*directorObject, *director);
    file.AddGameObject(directorObject);

    // A box dropped a little above a static floor; its script reports the landing.
    MonoScript* reporter = MakeScript(file, "CollisionReporter");
    // The floor has a collider but no rigidbody, so it stays where it is. Centred at -10 and one
    // unit high, its top lies at -9.5.
    Morvo::GameObject* floor = MakeGameObject("Floor", Vector3f(0, -10, 0));
    auto* floorCollider = static_cast<BoxCollider*>(AddComponentUnchecked(*floor, ClassID::BoxCollider, nullptr, nullptr));
    floorCollider->SetSize(Vector3f(10, 1, 10));
    file.AddGameObject(floor);
    // A box one unit high centred at -8.9 has its underside at -9.4, which leaves a drop of 0.1 to
    // the floor's top.
    Morvo::GameObject* box = MakeGameObject("Falling Box", Vector3f(0, -8.9f, 0));
    AddComponentUnchecked(*box, ClassID::Rigidbody, nullptr, nullptr);
    AddComponentUnchecked(*box, ClassID::BoxCollider, nullptr, nullptr);
    AttachScript(*box, *reporter);
    file.AddGameObject(box);
}

// The 2D counterpart of the falling box: a fixed ground, a box with a rigidbody and a collision
// script, and a director on a game object of its own.
void AddPhysics2DScene(FileContents& file)
{
    MonoScript* reporter = MakeScript(file, "CollisionCounter2D");
    MonoScript* director = MakeScript(file, "Physics2DDirector");
    Morvo::GameObject* ground = MakeGameObject("Ground 2D", Vector3f(0, -10, 0));
    auto* groundCollider = static_cast<BoxCollider2D*>(AddComponentUnchecked(*ground, ClassID::BoxCollider2D, nullptr, nullptr));
    groundCollider->SetSize(Vector2f(10, 1));
    file.AddGameObject(ground);
    // The ground's top is at -9.5. A box one unit high centred at -7 has its underside at -7.5, so
    // it falls two units before it lands.
    Morvo::GameObject* box = MakeGameObject("Box 2D", Vector3f(0, -7, 0));
    AddComponentUnchecked(*box, ClassID::Rigidbody2D, nullptr, nullptr);
    AddComponentUnchecked(*box, ClassID::BoxCollider2D, nullptr, nullptr);
    AttachScript(*box, *reporter);
    file.AddGameObject(box);
    Morvo::GameObject* directorObject = MakeGameObject("Director 2D", Vector3f(0, 0, 0));
    AttachScript(*directorObject, *director);
    file.AddGameObject(directorObject);
}

// One second of a 440 Hz tone (amplitude 0.5, 16-bit mono at 48 kHz: whole periods, so it loops
// without a seam) as a WAV clip.
AudioClip* MakeToneClip(FileContents& file, const char* name, bool threeD)
{
    // One second at this rate is 48000 samples, in which 440 full periods fit exactly, each about
    // 109.09 samples long. The wave therefore continues at sample 0 as it would have at sample
    // 48000.
    constexpr int kRate = 48000;
    std::vector<std::int16_t> samples(kRate);
    for (int i = 0; i < kRate; ++i)
        samples[std::size_t(i)] = std::int16_t(std::lround(0.5 * 32767.0 * std::sin(2.0 * M_PI * 440.0 * i / kRate)));
    // The length is given in bytes: 48000 samples of two bytes make 96000. The other numbers are
    // one channel, the rate and 16 bits per sample, and they must match how samples was filled.
    const dynamic_array<std::uint8_t> wav = WrapSamplesInWav(reinterpret_cast<const std::uint8_t*>(samples.data()),
                                                             samples.size() * sizeof(std::int16_t), 1, kRate, 16);
    auto* clip = static_cast<AudioClip*>(ProduceObject(ClassID::AudioClip, 0, kMemBaseObject, kCreateObjectDefault));
    // No audio manager runs here: the clip keeps its bytes without making a sound.
    clip->InitWithData(wav.data(), wav.size(), threeD, false, kAudioClipDecompressOnLoad, kAudioSoundTypeWAV,
                       kAudioFormatPCM16);
    clip->SetName(name);
    file.Add(clip);
    return clip;
}

// Adds a looping source for the clip and returns it for further settings. It has to be called
// before the game object goes into the file, and the clip belongs in the same file.
AudioSource& AddAudioSource(Morvo::GameObject& gameObject, AudioClip& clip, bool playOnAwake)
{
    auto* source = static_cast<AudioSource*>(AddComponentUnchecked(gameObject, ClassID::AudioSource, nullptr, nullptr));
    source->SetClip(&clip);
    source->SetPlayOnAwake(playOnAwake);
    source->SetLoop(true);
    return *source;
}

void AddAudioScene(FileContents& file)
{
    MonoScript* recorder = MakeScript(file, "AudioRecorder");
    MonoScript* director = MakeScript(file, "AudioDirector");
    // The same tone is stored twice, differing in name and in the threeD flag, so the scene has
    // one clip placed in space and one that is not.
    AudioClip* tone3D = MakeToneClip(file, "Tone 3D", true);
    AudioClip* tone2D = MakeToneClip(file, "Tone 2D", false);
    Morvo::GameObject* ear = MakeGameObject("Ear", Vector3f(0, 0, 0));
    AddComponentUnchecked(*ear, ClassID::AudioListener, nullptr, nullptr);
    AttachScript(*ear, *recorder);
    file.AddGameObject(ear);
    // Straight ahead of the listener, logarithmic rolloff from a minimum distance of 1.
    Morvo::GameObject* speaker = MakeGameObject("Speaker 3D", Vector3f(0, 0, 10));
    // This source starts by itself when the scene loads; the rolloff settings below apply to it
    // alone.
    AudioSource& stored = AddAudioSource(*speaker, *tone3D, true);
    stored.SetRolloffMode(kRolloffLogarithmic);
    stored.SetMinDistance(1.0f);
    stored.SetMaxDistance(500.0f);
    file.AddGameObject(speaker);
    Morvo::GameObject* holder = MakeGameObject("Clip Holder", Vector3f(0, 0, 0));
    // Does not start by itself. The source keeps the 2D clip referenced from the scene, so a
    // script can reach it there.
    AddAudioSource(*holder, *tone2D, false);
    file.AddGameObject(holder);
    Morvo::GameObject* directorObject = MakeGameObject("Audio Director", Vector3f(0, 0, 0));
    AttachScript(*directorObject, *director);
    file.AddGameObject(directorObject);
}

// The scene starts with the director as its single game object; the other two scripts are present
// only as script assets.
void AddSoakScene(FileContents& file)
{
    MonoScript* director = MakeScript(file, "SoakDirector");
    // The scripts the soak adds by type and by name at run time are listed too, as a built game
    // lists every script it has.
    MakeScript(file, "SoakSpawned");
    MakeScript(file, "SoakLeaf");
    Morvo::GameObject* directorObject = MakeGameObject("Soak Director", Vector3f(0, 0, 0));
    AttachScript(*directorObject, *director);
    file.AddGameObject(directorObject);
}

// Fills level1 for the soak, the file that otherwise holds no objects. The marker carries one
// script of its own.
void AddSoakAdditiveScene(FileContents& file)
{
    MonoScript* additive = MakeScript(file, "SoakAdditive");
    Morvo::GameObject* marker = MakeGameObject("Soak Additive Marker", Vector3f(0, 0, 0));
    AttachScript(*marker, *additive);
    file.AddGameObject(marker);
}

// A camera looking at textured meshes: a quad of two triangles (positions, normals, colours,
// texture coordinates) drawn by two renderers that share its material, so they batch, and a strip
// of two quads drawn by a third. The director reports what it sees and quits after a few frames.
const char kTexturedShaderText[] = R"(Shader "Demo/Textured" {
    Properties {
        _MainTex ("Base", 2D) = "white" {}
    }
    SubShader {
        Pass {
            Lighting Off
            BindChannels {
                Bind "Vertex", vertex
                Bind "Color", color
                Bind "TexCoord", texcoord
            }
            SetTexture [_MainTex] { combine texture * primary }
        }
    }
})";

// Makes a mesh of two-vertex columns running along X. Without quads there are 4 vertices and two
// triangles; with quads there are 8 vertices in four columns, joined by three quads. The mesh goes
// into the file before it is returned, so renderers made later can point to it.
Mesh* MakeTexturedMesh(FileContents& file, const char* name, bool quads)
{
    auto* mesh = static_cast<Mesh*>(ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault));
    mesh->SetName(name);
    const int count = quads ? 8 : 4;
    std::vector<Vector3f> positions, normals;
    std::vector<Vector2f> uvs;
    std::vector<ColorRGBA8> colours;
    for (int i = 0; i < count; ++i)
    {
        // Even indexes lie at the bottom of a column and odd ones at the top. Vertex 5 gives x 2
        // and y 1, so its position becomes (1, 0.5, 0).
        const float x = float(i / 2), y = float(i % 2);
        positions.push_back(Vector3f(x - 1.0f, y - 0.5f, 0.0f));
        normals.push_back(Vector3f(0.0f, 0.0f, -1.0f));
        // Dividing by the last column's number spreads the texture once over the whole width: by 1
        // for the small mesh and by 3 for the strip, so vertex 5 gets u = 2/3. The divisor is
        // never zero, as count is 4 or 8.
        uvs.push_back(Vector2f(x / float(count / 2 - 1), y));
        // The cast keeps the low eight bits, so the green value repeats every four vertices:
        // vertex 3 has 192, vertex 4 has 0 and vertex 5 has 64.
        colours.push_back(ColorRGBA8(255, std::uint8_t(64 * i), 128, 255));
    }
    mesh->SetVertices(positions.data(), std::uint32_t(count));
    mesh->SetNormals(normals.data(), std::uint32_t(count));
    mesh->SetUV(0, uvs.data(), std::uint32_t(count));
    mesh->SetColors32(colours.data(), std::uint32_t(count));
    // Both triangles run clockwise when seen from negative Z, the side the normals point to and
    // where the scene's camera stands.
    const std::uint32_t triangles[] = {0, 1, 3, 0, 3, 2};
    // Each group of four goes round one quad: lower left, upper left, upper right, lower right.
    // The next group adds 2 to each index, so neighbouring quads share a column.
    const std::uint32_t quadCorners[] = {0, 1, 3, 2, 2, 3, 5, 4, 4, 5, 7, 6};
    if (quads)
        mesh->SetIndices(quadCorners, 12, 0, kPrimitiveQuads, 0);
    else
        mesh->SetIndices(triangles, 6, 0, kPrimitiveTriangles, 0);
    // The bounds follow from the positions, so they are computed after the vertices are set and
    // before the mesh is written.
    mesh->RecalculateBounds();
    file.Add(mesh);
    return mesh;
}

Texture2D* MakeCheckerTexture(FileContents& file)
{
    constexpr int kSide = 4;
    auto* texture = static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
    texture->SetName("Checker");
    texture->InitTexture(kSide, kSide, kTexFormatRGBA32, 0, 1, 0);
    std::vector<ColorRGBA8> pixels;
    // Pixels are stored row by row with x running fastest, 16 in all. An odd sum of x and y gives
    // white and an even one blue, so direct neighbours always differ.
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            pixels.push_back((x + y) % 2 != 0 ? ColorRGBA8(255, 255, 255, 255) : ColorRGBA8(40, 80, 160, 255));
    texture->SetPixels32(0, pixels.data(), int(pixels.size()));
    file.Add(texture);
    return texture;
}

// The filter holds the mesh and the renderer the material, both as references. Mesh and material
// must already be in the same file, as AddTexturedMeshScene arranges.
void AddMeshRenderer(FileContents& file, const char* name, const Vector3f& position, Mesh& mesh, Material& material)
{
    Morvo::GameObject* gameObject = MakeGameObject(name, position);
    auto* filter = static_cast<MeshFilter*>(AddComponentUnchecked(*gameObject, ClassID::MeshFilter, nullptr, nullptr));
    filter->SetSharedMesh(PPtr<Mesh>(&mesh));
    auto* renderer = static_cast<MeshRenderer*>(AddComponentUnchecked(*gameObject, ClassID::MeshRenderer, nullptr, nullptr));
    // Reset runs before the material is set, so it cannot undo it. The count of 1 then makes the
    // slot that index 0 refers to.
    renderer->Reset();
    renderer->SetMaterialCount(1);
    renderer->SetMaterial(PPtr<Material>(&material), 0);
    file.AddGameObject(gameObject);
}

// The order follows what each object needs: the shader is parsed, the material takes its
// properties from it, the texture fills one of them, and the renderers point to the finished
// material and meshes. It needs a graphics device and the texture hooks, which WriteDemoDataFolder
// provides.
void AddTexturedMeshScene(FileContents& file)
{
    MonoScript* director = MakeScript(file, "MeshSceneDirector");
    auto* shader = static_cast<Shader*>(ProduceObject(ClassID::Shader, 0, kMemBaseObject, kCreateObjectDefault));
    shader->SetName("Demo-Textured");
    // Parsed here, so the material below gets the shader's properties.
    shader->SetTextChecked(EngineString(kTexturedShaderText), false);
    file.Add(shader);
    Texture2D* checker = MakeCheckerTexture(file);
    auto* material = static_cast<Material*>(ProduceObject(ClassID::Material, 0, kMemBaseObject, kCreateObjectDefault));
    material->SetName("Checker Material");
    material->SetShader(shader);
    // The saved texture entry exists once the properties are built from the shader.
    material->GetPropertySheet();
    // The name must match the property declared in the shader text above, which is also the one
    // its SetTexture line draws with.
    material->SetTexture(FastPropertyName("_MainTex"), checker);
    file.Add(material);
    Mesh* quad = MakeTexturedMesh(file, "Textured Quad", false);
    Mesh* strip = MakeTexturedMesh(file, "Textured Quad Strip", true);

    // Placed at Z -5, on the side the mesh normals face, with the meshes at Z 0 in front of it.
    Morvo::GameObject* cameraObject = MakeGameObject("Camera", Vector3f(0, 0, -5));
    auto* camera = static_cast<Camera*>(AddComponentUnchecked(*cameraObject, ClassID::Camera, nullptr, nullptr));
    // The viewport, field of view and clip planes an added camera starts with.
    camera->Reset();
    camera->SetClearFlags(kCameraClearSolidColor);
    camera->SetBackgroundColor(ColorRGBA(0.1f, 0.1f, 0.1f, 1.0f));
    file.AddGameObject(cameraObject);
    // The small mesh covers X -1 to 0 around its own origin, so the two quads cover -2.5 to -1.5
    // and 0.5 to 1.5, from Y 0.3 to 1.3. The strip reaches from Y -1.5 to -0.5, so none of the
    // three overlap.
    AddMeshRenderer(file, "Quad Left", Vector3f(-1.5f, 0.8f, 0), *quad, *material);
    AddMeshRenderer(file, "Quad Right", Vector3f(1.5f, 0.8f, 0), *quad, *material);
    AddMeshRenderer(file, "Quad Strip", Vector3f(0, -1.0f, 0), *strip, *material);
    Morvo::GameObject* directorObject = MakeGameObject("Mesh Director", Vector3f(0, 0, 0));
    AttachScript(*directorObject, *director);
    file.AddGameObject(directorObject);
}

// Groups of children under a few roots, so the hierarchy is not one flat list.
void AddBenchmarkScene(FileContents& file, const DemoDataOptions& options)
{
    MonoScript* spinner = MakeScript(file, "Spinner");
    std::vector<Morvo::GameObject*> made;
    // Never null when a child uses it, because object 0 is a root and sets it first.
    Transform* parent = nullptr;
    for (int i = 0; i < options.gameObjects; ++i)
    {
        char name[32];
        std::snprintf(name, sizeof(name), "Object %d", i);
        // X repeats every hundred objects: object 113 stands at 13. It becomes a child of object
        // 110 at 10 and, as SetParent keeps the world pose, has a local X of 3.
        Morvo::GameObject* gameObject = MakeGameObject(name, Vector3f(static_cast<float>(i % 100), 0.0f, 0.0f));
        auto* transform = static_cast<Transform*>(gameObject->GetTransformComponent());
        // Every tenth object becomes a root and the next nine its children. With 25 objects the
        // roots are 0, 10 and 20, and the last has the four children 21 to 24.
        if (i % 10 == 0)
            parent = transform;
        else
            transform->SetParent(parent, Transform::kKeepWorldPose);
        // The first objects get the scripts, roots and children alike. Asking for more scripts
        // than objects gives one script each and no more.
        if (i < options.scriptComponents)
            AttachScript(*gameObject, *spinner);
        made.push_back(gameObject);
    }
    // Added once the hierarchy and the scripts are complete. Roots stand ahead of their children
    // in the list, so DeleteAll, going backwards, reaches the children first.
    for (Morvo::GameObject* gameObject : made)
        file.AddGameObject(gameObject);
}
} // namespace

// Supplies every class the folder's objects may need, whichever scene is chosen. Call it before
// the classes are registered.
void SupplyDemoBuilderClasses()
{
    SceneObjects::SupplyClassImplementations();
    PlayerClasses::SupplyClassImplementations();
    ProjectSettings::SupplyClassImplementations();
    MonoBridge::SupplyClassImplementations();
    CameraClasses::SupplyClassImplementations();
    Cameras::SupplyClassImplementations();
    Physics::SupplyClassImplementations();
    Physics2D::SupplyClassImplementations();
    Audio::SupplyClassImplementations();
    ShaderAssets::SupplyClassImplementations();
    Materials::SupplyClassImplementations();
    Meshes::SupplyClassImplementations();
    MeshRenderers::SupplyClassImplementations();
    // The engine resource file's game skin textures.
    TextureClasses::SupplyClassImplementations();
}

// The folder must exist and the classes must be registered and initialised. Once a write fails the
// later files are not written, though their objects are still made and deleted, and the result is
// false.
bool WriteDemoDataFolder(const std::string& folder, const DemoDataOptions& options)
{
    // A name given in the options wins over the soak's, and that one over the default. It is
    // assigned on each call, so an earlier call's name is not carried over.
    g_GameAssembly = !options.assemblyName.empty() ? options.assemblyName
                     : options.soak                ? std::string("SoakGame.dll")
                                                   : std::string("DemoGame.dll");
    // Build level 0 is mainData itself; build level i is the file "level<i-1>".
    FileContents mainData;
    // All three levels are listed whatever the options say, since both level files are written in
    // any case. The benchmark and the soak run without the display wait.
    AddManagers(mainData, 3, options.gameObjects > 0 || options.soak);
    AddBootScene(mainData, !options.bootScript.empty() ? options.bootScript.c_str() : options.soak ? "SoakBoot" : "Boot");
    bool ok = WriteFile(folder + "/mainData", mainData, true);
    DeleteAll(mainData);

    // The textured scene's material takes its properties from its parsed shader, and parsing asks
    // the device what its programs can be: the null device answers for the builder.
    const bool nullDevice = options.texturedMesh && !IsGfxDeviceCreated();
    // A device is made only when there is none, and the same flag decides whether it is destroyed
    // below. One the caller had set up stays in place.
    if (nullDevice)
        SetGfxDevice(CreateNullGfxDevice());
    // Assigning the texture checks its dimension against the property's, which the texture classes'
    // hooks answer; without them every texture reads as having none.
    const bool textureHooks = options.texturedMesh && GetTexEnvTextureHooks() == nullptr;
    // Handled like the device: hooks that were already installed are left alone and not removed
    // afterwards.
    if (textureHooks)
        TextureClasses::InstallHooks();
    FileContents demo;
    // The first option that applies wins, so the soak with --physics2d still builds the soak
    // scene. The object count matters only when none of the four flags is set.
    if (options.soak)
        AddSoakScene(demo);
    else if (options.physics2D)
        AddPhysics2DScene(demo);
    else if (options.audio)
        AddAudioScene(demo);
    else if (options.texturedMesh)
        AddTexturedMeshScene(demo);
    else if (options.gameObjects > 0)
        AddBenchmarkScene(demo, options);
    else
        AddDemoScene(demo);
    ok = ok && WriteFile(folder + "/level0", demo);
    DeleteAll(demo);
    // Taken down in reverse order of the set-up, and only after DeleteAll, so the texture,
    // material and shader are gone before the hooks and the device they were made with.
    if (textureHooks)
        TextureClasses::UninstallHooks();
    if (nullDevice)
        DestroyGfxDevice();

    FileContents last;
    // Without the soak nothing is added, and level1 becomes a valid file with no objects, the
    // empty scene the benchmark compares against.
    if (options.soak)
        AddSoakAdditiveScene(last);
    ok = ok && WriteFile(folder + "/level1", last);
    DeleteAll(last);
    // The engine resources come last and are written only if all three scene files were.
    return ok && WriteEngineResourceFile(folder);
}
