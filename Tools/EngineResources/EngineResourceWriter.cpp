#include "Tools/EngineResources/EngineResourceWriter.h"

#include <sys/stat.h>

#include <fstream>
#include <vector>

#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Serialization/TestWriter/SerializedFileWriter.h"
#include "Runtime/Shaders/Assets/BuiltinShaderTexts.h"
#include "Runtime/Shaders/Assets/Shader.h"

const char kEngineResourceFileName[] = "Resources/morvo default resources";

namespace
{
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
    std::vector<Object*> shaders = {MakeStoredShader("Internal-ErrorShader", errorShaderText),
                                    MakeStoredShader("Internal-Clear", clearShaderText)};
    TestSerializedFile file = DescribeObjectsAsFile(shaders);
    file.objects[0].localID = kErrorShaderLocalIdentifier;
    file.objects[1].localID = kClearShaderLocalIdentifier;
    for (Object* shader : shaders)
        DeleteObject(shader);
    const ByteArray bytes = WriteSerializedFile(file);
    std::ofstream out(dataFolder + "/" + kEngineResourceFileName, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bool(out);
}
