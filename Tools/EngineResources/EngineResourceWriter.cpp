#include "Tools/EngineResources/EngineResourceWriter.h"

#include <sys/stat.h>

#include <fstream>
#include <vector>

#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Serialization/TestWriter/SerializedFileWriter.h"
#include "Runtime/Shaders/Assets/BuiltinShaderTexts.h"
#include "Runtime/Shaders/Assets/Shader.h"
#include "Runtime/Shaders/Materials/Material.h"

const char kEngineResourceFileName[] = "Resources/morvo default resources";

namespace
{
// The default sprite material and its shader, at the local IDs the resource table gives them.
const std::int32_t kSpritesDefaultShaderLocalID = 10753;
const std::int32_t kSpritesDefaultMaterialLocalID = 10754;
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
} // namespace

bool WriteEngineResourceFile(const std::string& dataFolder)
{
    return WriteEngineResourceFile(dataFolder, kErrorShaderText, kClearShaderText);
}

bool WriteEngineResourceFile(const std::string& dataFolder, const char* errorShaderText, const char* clearShaderText)
{
    const std::string folder = dataFolder + "/Resources";
    mkdir(folder.c_str(), 0755);
    std::vector<Object*> objects = {MakeStoredShader("Internal-ErrorShader", errorShaderText),
                                    MakeStoredShader("Internal-Clear", clearShaderText)};
    std::vector<std::int32_t> localIDs = {kErrorShaderLocalIdentifier, kClearShaderLocalIdentifier};
    // The sprite renderers' default material, when the writing runtime has the material class.
    const ClassInfo* materialClass = FindClassInfo(ClassID::Material);
    if (materialClass != nullptr && materialClass->factory != nullptr)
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
    TestSerializedFile file = DescribeObjectsAsFile(objects, localIDs);
    for (auto it = objects.rbegin(); it != objects.rend(); ++it)
        DeleteObject(*it);
    const ByteArray bytes = WriteSerializedFile(file);
    std::ofstream out(dataFolder + "/" + kEngineResourceFileName, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bool(out);
}
