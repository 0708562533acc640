/*
 * Builds the player's engine resource file from live runtime objects, and describes a game's main
 * data that refers into it. Shaders, light volume meshes, materials and the game skin are produced
 * as objects, paired by index with local IDs, sorted by those IDs, turned into a file description,
 * deleted and written out as bytes. The description has to come before the deletion, and the
 * skin's fields are patched into it while the skin's objects still live. The main data description
 * reads the same shader table, so its script mapper points at the local IDs that the resource file
 * gives those shaders.
 */
#include "Tools/EngineResources/EngineResourceWriter.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Player/BuiltinResources.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Serialization/TestWriter/SerializedFileWriter.h"
#include "Runtime/Shaders/Assets/BuiltinShaderTexts.h"
#include "Runtime/Shaders/Assets/ScriptMapper.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Tools/EngineResources/EngineShaderTexts.h"
#include "Tools/EngineResources/GameSkinWriter.h"
#include "Tools/EngineResources/LightVolumeMeshes.h"

// The folder part has to stay the one WriteEngineResourceFile makes: the output stream opens this
// path under the data folder and does not create folders itself.
const char kEngineResourceFileName[] = "Resources/morvo default resources";

namespace
{
// The default sprite material and its shader, at the local IDs the resource table gives them.
const std::int32_t kSpritesDefaultShaderLocalID = 10753;
const std::int32_t kSpritesDefaultMaterialLocalID = 10754;
// The built-in font's material ("Arial.ttf") and the light volumes of the deferred lighting pass.
const std::int32_t kFontMaterialLocalID = 10100;
// Must equal the ID of the "Font" entry in kEngineShaderTexts: the table loop below recognises the
// font shader by it, and without a match no font material is written.
const std::int32_t kFontShaderLocalID = 10101;
const std::int32_t kIcosphereLocalID = 10211;
const std::int32_t kIcosahedronLocalID = 10212;
const std::int32_t kPyramidLocalID = 10213;
const char kSpritesDefaultShaderText[] = R"(Shader "Sprites/Default" {
    Properties {
        [PerRendererData] _MainTex ("Sprite Texture", 2D) = "white" {}
        _Color ("Tint", Color) = (1, 1, 1, 1)
    }
    SubShader {
        Tags { "Queue" = "Transparent" "IgnoreProjector" = "True" "RenderType" = "Transparent" }
        Pass {
            Cull Off
            Lighting Off
            ZWrite Off
            Blend One OneMinusSrcAlpha
            SetTexture [_MainTex] { constantColor [_Color] combine texture * constant }
        }
    }
})";

// The text is only stored: the player parses it when it loads the shader.
Shader* MakeStoredShader(const char* name, const char* text)
{
    Shader* shader = static_cast<Shader*>(ProduceObject(ClassID::Shader, 0, kMemBaseObject, kCreateObjectDefault));
    shader->SetName(name);
    shader->AssignScript(EngineString(text));
    return shader;
}
// True only when the class is registered and also has a factory. Asking first lets the writer
// leave out meshes and materials where the runtime lacks their classes.
bool ClassIsSupplied(int classID)
{
    const ClassInfo* info = FindClassInfo(classID);
    return info != nullptr && info->factory != nullptr;
}

Mesh* MakeLightVolumeMesh(const char* name, const LightVolumeGeometry& geometry)
{
    auto* mesh = static_cast<Mesh*>(ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault));
    mesh->SetName(name);
    mesh->SetVertices(geometry.positions.data(), std::uint32_t(geometry.positions.size()));
    // The indices are given as a 16-bit triangle list, so a vertex number cannot go above 65535.
    mesh->SetIndices(geometry.triangles.data(), std::uint32_t(geometry.triangles.size()), 0, kPrimitiveTriangles,
                     kSetIndicesInput16Bit);
    mesh->RecalculateBounds();
    return mesh;
}
} // namespace

bool WriteEngineResourceFile(const std::string& dataFolder)
{
    return WriteEngineResourceFile(dataFolder, kErrorShaderText, kClearShaderText);
}

bool WriteEngineResourceFile(const std::string& dataFolder, const char* errorShaderText, const char* clearShaderText)
{
    const std::string folder = dataFolder + "/Resources";
    // The result is ignored because an existing folder also makes mkdir fail. The data folder
    // itself must exist already, as mkdir makes one level only; if it does not, the stream below
    // cannot open and the function returns false.
    mkdir(folder.c_str(), 0755);
    std::vector<Object*> objects = {MakeStoredShader("Internal-ErrorShader", errorShaderText),
                                    MakeStoredShader("Internal-Clear", clearShaderText)};
    // Runs parallel to objects: entry i is the local ID of objects[i]. Code that adds an object
    // has to add its ID in the same order, or the sort below pairs IDs with the wrong objects.
    std::vector<std::int32_t> localIDs = {kErrorShaderLocalIdentifier, kClearShaderLocalIdentifier};
    Shader* fontShader = nullptr;
    for (int i = 0; i < kEngineShaderTextCount; ++i)
    {
        const EngineShaderText& entry = kEngineShaderTexts[i];
        Shader* shader = MakeStoredShader(entry.objectName, entry.text);
        if (entry.localIdentifier == kFontShaderLocalID)
            fontShader = shader;
        objects.push_back(shader);
        localIDs.push_back(entry.localIdentifier);
    }
    if (ClassIsSupplied(ClassID::Mesh))
    {
        const struct
        {
            const char* name;
            std::int32_t localID;
            LightVolumeGeometry geometry;
        } volumes[] = {{"icosphere", kIcosphereLocalID, MakeLightIcosphere()},
                       {"icosahedron", kIcosahedronLocalID, MakeLightIcosahedron()},
                       {"pyramid", kPyramidLocalID, MakeLightPyramid()}};
        for (const auto& volume : volumes)
        {
            objects.push_back(MakeLightVolumeMesh(volume.name, volume.geometry));
            localIDs.push_back(volume.localID);
        }
    }
    // The built-in font's material; the font supplier gives it the font's texture when it makes the font.
    if (ClassIsSupplied(ClassID::Material) && fontShader != nullptr)
    {
        auto* material = static_cast<Material*>(ProduceObject(ClassID::Material, 0, kMemBaseObject, kCreateObjectDefault));
        material->SetName("Font Material");
        material->SetShader(fontShader);
        objects.push_back(material);
        localIDs.push_back(kFontMaterialLocalID);
    }
    // The sprite renderers' default material, when the writing runtime has the material class.
    if (ClassIsSupplied(ClassID::Material))
    {
        Shader* spriteShader = MakeStoredShader("Sprites-Default", kSpritesDefaultShaderText);
        auto* material = static_cast<Material*>(ProduceObject(ClassID::Material, 0, kMemBaseObject, kCreateObjectDefault));
        material->SetName("Sprites-Default");
        material->SetShader(spriteShader);
        objects.push_back(spriteShader);
        objects.push_back(material);
        localIDs.push_back(kSpritesDefaultShaderLocalID);
        localIDs.push_back(kSpritesDefaultMaterialLocalID);
    }
    // The built-in game skin with its textures and the managed skin class's script asset.
    const GameSkinObjects gameSkin = MakeGameSkinObjects();
    // Empty when the skin's classes are not supplied. Its objects are deleted with the rest by the
    // loop below.
    objects.insert(objects.end(), gameSkin.objects.begin(), gameSkin.objects.end());
    localIDs.insert(localIDs.end(), gameSkin.localIDs.begin(), gameSkin.localIDs.end());
    // The file's object table goes up by local ID.
    std::vector<std::size_t> order(objects.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Sorts indices rather than objects, so that the two lists stay paired. The blit shader, for
    // example, has ID 66 and stands after the flare shader with 102 in the table, but goes before
    // it here. Equal IDs would have no defined order, so they must be unique.
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return localIDs[a] < localIDs[b]; });
    std::vector<Object*> sortedObjects;
    std::vector<std::int32_t> sortedIDs;
    for (std::size_t i : order)
    {
        sortedObjects.push_back(objects[i]);
        sortedIDs.push_back(localIDs[i]);
    }
    TestSerializedFile file = DescribeObjectsAsFile(sortedObjects, sortedIDs);
    StoreGameSkinFields(file, gameSkin);
    // Backwards, so that a material goes before the shader it uses and the skin before its script
    // and textures. Both steps above read the live objects, so the deletion cannot move up.
    for (auto it = objects.rbegin(); it != objects.rend(); ++it)
        DeleteObject(*it);
    const ByteArray bytes = WriteSerializedFile(file);
    std::ofstream out(dataFolder + "/" + kEngineResourceFileName, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bool(out);
}

TestSerializedFile DescribeMainDataWithScriptMapper(const std::vector<Object*>& objects)
{
    // Stand-ins give the mapper's references instance IDs that no live object has; the description
    // writes those as the resource file's objects, and the stand-ins go again.
    auto* mapper = static_cast<ScriptMapper*>(ProduceObject(ClassID::ScriptMapper, 0, kMemBaseObject, kCreateObjectDefault));
    std::vector<Object*> standIns;
    std::vector<TestOutsideObject> outside;
    // File ID 1 means the first entry of the description's externals, which is the one pushed
    // after the description is made.
    const std::int32_t resourceFileID = 1;
    for (int i = 0; i < kEngineShaderTextCount; ++i)
    {
        const EngineShaderText& entry = kEngineShaderTexts[i];
        Object* standIn = ProduceObject(ClassID::Shader, 0, kMemBaseObject, kCreateObjectDefault);
        standIns.push_back(standIn);
        outside.push_back({standIn->GetInstanceID(), resourceFileID, entry.localIdentifier});
        mapper->AddShader(PPtr<Shader>(standIn->GetInstanceID()), EngineString(entry.shaderName));
    }
    std::vector<Object*> sources = objects;
    sources.push_back(mapper);
    std::vector<std::int32_t> localIDs;
    // Three given objects get IDs 1 to 3 and the mapper, last in sources, gets 4.
    for (std::size_t i = 0; i < sources.size(); ++i)
        localIDs.push_back(static_cast<std::int32_t>(i + 1));
    TestSerializedFile file = DescribeObjectsAsFile(sources, localIDs, outside);
    file.externals.push_back({kBuiltinResourcePath, 0, {}});
    DeleteObject(mapper);
    for (Object* standIn : standIns)
        DeleteObject(standIn);
    return file;
}
