// The error and clear shaders read from the engine resource file that the data writers make, through
// the built-in resource table and the persistent object manager; and what a missing, damaged or
// unusable file leaves (an error, then the shaders made from the engine's own texts).
#include "Runtime/Shaders/Assets/Tests/ShaderAssetsTestSupport.h"

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Objects/Scene/UnloadUnusedAssets.h"
#include "Runtime/Player/BuiltinResources.h"
#include "Runtime/Player/EngineInitialization.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Shaders/Assets/BuiltinShaderTexts.h"
#include "Runtime/Shaders/Passes/ShaderPassState.h"
#include "Tools/EngineResources/EngineResourceWriter.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <unistd.h>

using ShaderAssetTesting::ShaderAssetsTest;

namespace
{
namespace fs = std::filesystem;

const char kErrorNotLoaded[] = "The resource Internal-ErrorShader.shader could not be loaded from the resource file!";
const char kClearNotLoaded[] = "The resource Internal-Clear.shader could not be loaded from the resource file!";

int PassCount(const Shader& shader)
{
    const ShaderDefinition* definition = shader.GetShaderDefinition();
    if (definition == nullptr || definition->GetSubShaderCount() == 0)
        return 0;
    return const_cast<ShaderDefinition*>(definition)->GetSubShader(definition->GetActiveSubShaderIndex()).GetTotalPassCount();
}

// A data folder of the test's own with the built-in resource table registered over it, as the
// player's start-up does.
class BuiltinShaderFileTest : public ShaderAssetsTest
{
protected:
    void SetUp() override
    {
        ShaderAssetsTest::SetUp();
        dataFolder = fs::temp_directory_path() / ("morvo-builtin-shaders-" + std::to_string(::getpid()));
        fs::remove_all(dataFolder);
        fs::create_directories(dataFolder);
        CreateBuiltinResourceManager();
        RegisterBuiltinResourceFiles(dataFolder.c_str());
        RegisterBuiltinResources();
    }
    void TearDown() override
    {
        ShaderAssetsTest::TearDown();
        DestroyBuiltinResourceManager();
        std::error_code ignored;
        fs::remove_all(dataFolder, ignored);
    }

    std::string FilePath() const { return (dataFolder / kEngineResourceFileName).string(); }
    std::vector<char> ReadFile() const
    {
        std::ifstream in(FilePath(), std::ios::binary);
        return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    void ReplaceFile(const std::vector<char>& bytes) const
    {
        std::ofstream(FilePath(), std::ios::binary | std::ios::trunc)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    // Both shaders loaded, the way the graphics start-up asks for them; the console is kept.
    void LoadBoth()
    {
        testing::internal::CaptureStdout();
        ShaderAssets::LoadBuiltinShaders();
        console = testing::internal::GetCapturedStdout();
    }

    // The next load starts over: no built-in shader, the file closed (so it is read again).
    void ForgetBuiltinShaders()
    {
        CleanupShaderSystem();
        dynamic_array<Object*> shaders(kMemTempAlloc);
        Object::FindAllDerivedObjectPointers(ClassID::Shader, &shaders, true);
        for (Object* shader : shaders)
            DeleteObject(shader);
        GetPersistentObjectManager().UnloadStream(kBuiltinResourcePath);
        StartShaderSystem();
    }

    static std::int32_t FileInstanceID(std::int32_t localID)
    {
        return GetPersistentObjectManager().InstanceIDFromPathAndLocalID(kBuiltinResourcePath, localID);
    }

    // Whatever the file held: two shaders that draw, the error form shared by failed shaders, and
    // an error shader whose form is that shared one.
    static void ExpectUsableBuiltinShaders()
    {
        Shader* errorShader = GetDefaultShader();
        Shader* clear = GetClearShader();
        ASSERT_NE(errorShader, nullptr);
        ASSERT_NE(clear, nullptr);
        // (The error shader reports itself unsupported: it holds the shared form.)
        EXPECT_TRUE(clear->IsSupported());
        ASSERT_NE(GetErrorShaderForm(), nullptr);
        EXPECT_EQ(errorShader->GetShaderDefinition(), GetErrorShaderForm());
        EXPECT_GT(PassCount(*errorShader), 0);
        EXPECT_GT(PassCount(*clear), 0);
    }

    fs::path dataFolder;
    std::string console;
};

TEST_F(BuiltinShaderFileTest, TheWrittenFileGivesBothShadersAtTheirLocalIDsAndTheyStayLoaded)
{
    ASSERT_TRUE(WriteEngineResourceFile(dataFolder.string()));
    LogCapture log;
    LoadBoth();
    EXPECT_EQ(log.Count(), 0u) << log.Texts()[0];
    EXPECT_EQ(console, "");

    Shader* errorShader = GetDefaultShader();
    Shader* clear = GetClearShader();
    ASSERT_NE(errorShader, nullptr);
    ASSERT_NE(clear, nullptr);
    EXPECT_EQ(errorShader->GetInstanceID(), FileInstanceID(kErrorShaderLocalIdentifier));
    EXPECT_EQ(clear->GetInstanceID(), FileInstanceID(kClearShaderLocalIdentifier));
    EXPECT_TRUE(errorShader->IsPersistent());
    EXPECT_EQ(errorShader->GetParsedName(), "Hidden/InternalErrorShader");
    EXPECT_EQ(clear->GetParsedName(), "Hidden/InternalClear");
    EXPECT_EQ(GetClearShaderDefinition(), clear->GetShaderDefinition());
    EXPECT_EQ(PassCount(*clear), 8);
    ExpectUsableBuiltinShaders();

    // Nothing references them, yet unloading unused assets keeps them for the whole run.
    UnloadUnusedAssets(false);
    EXPECT_EQ(FindObjectByInstanceID(FileInstanceID(kErrorShaderLocalIdentifier)), errorShader);
    EXPECT_EQ(FindObjectByInstanceID(FileInstanceID(kClearShaderLocalIdentifier)), clear);
}

// A file that cannot give the shaders says so once per shader; the player goes on with the
// shaders made from the engine's own texts.
TEST_F(BuiltinShaderFileTest, AMissingOrDamagedFileIsReportedAndTheEnginesTextsStandIn)
{
    ASSERT_TRUE(WriteEngineResourceFile(dataFolder.string()));
    const std::vector<char> valid = ReadFile();
    ASSERT_GT(valid.size(), 64u);
    std::vector<char> lyingHeader = valid;
    for (std::size_t index = 0; index < 8; ++index)
        lyingHeader[index] = '\x7f';
    const struct
    {
        const char* name;
        bool present;
        std::vector<char> bytes;
    } cases[] = {
        {"no file", false, {}},
        {"empty file", true, {}},
        {"cut in half", true, std::vector<char>(valid.begin(), valid.begin() + long(valid.size() / 2))},
        {"cut before the last byte", true, std::vector<char>(valid.begin(), valid.end() - 1)},
        {"header sizes far beyond the file", true, lyingHeader},
        {"text instead of a serialized file", true, std::vector<char>(valid.size(), 'x')},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        ForgetBuiltinShaders();
        fs::remove(FilePath());
        if (test.present)
            ReplaceFile(test.bytes);
        LogCapture log;
        LoadBoth();
        EXPECT_EQ(log.CountContaining(kErrorNotLoaded), 1);
        EXPECT_EQ(log.CountContaining(kClearNotLoaded), 1);
        ExpectUsableBuiltinShaders();
        EXPECT_FALSE(GetDefaultShader()->IsPersistent());
        EXPECT_FALSE(GetClearShader()->IsPersistent());
        EXPECT_EQ(PassCount(*GetClearShader()), 8);
    }
}

// Texts in the file that do not build: the error shader's own failure must not leave failed
// shaders without a form (it would have taken the still missing error form), and a clear shader
// standing on the error form would have one pass instead of eight.
TEST_F(BuiltinShaderFileTest, ShadersOfTheFileThatDoNotBuildAreReplacedByTheEnginesTexts)
{
    ASSERT_TRUE(WriteEngineResourceFile(dataFolder.string(), "Shader \"Broken\" {", "garbage"));
    LogCapture log;
    LoadBoth();
    EXPECT_EQ(log.CountContaining("The resource Internal-ErrorShader.shader from the engine resource file cannot be "
                                  "used; the engine's own text is used instead."),
              1);
    EXPECT_EQ(log.CountContaining("The resource Internal-Clear.shader from the engine resource file cannot be used"), 1);
    ExpectUsableBuiltinShaders();
    EXPECT_EQ(GetDefaultShader()->GetParsedName(), "Hidden/InternalErrorShader");
    EXPECT_EQ(PassCount(*GetClearShader()), 8);

    // A shader failing later takes the shared form.
    Shader* failed = NewShader("Shader \"T/Empty\" { }");
    EXPECT_FALSE(failed->IsSupported());
    EXPECT_EQ(failed->GetShaderDefinition(), GetErrorShaderForm());
}

// Single flipped bytes anywhere in the file: never a crash, always two shaders that draw.
TEST_F(BuiltinShaderFileTest, AFlippedByteAnywhereLeavesUsableBuiltinShaders)
{
    ASSERT_TRUE(WriteEngineResourceFile(dataFolder.string()));
    const std::vector<char> valid = ReadFile();
    const std::size_t kPositions = 48;
    for (std::size_t step = 0; step < kPositions; ++step)
    {
        const std::size_t position = step * valid.size() / kPositions;
        SCOPED_TRACE(position);
        ForgetBuiltinShaders();
        std::vector<char> bytes = valid;
        bytes[position] = static_cast<char>(bytes[position] ^ 0x5a);
        ReplaceFile(bytes);
        LogCapture log;
        LoadBoth();
        ExpectUsableBuiltinShaders();
    }
}
} // namespace
