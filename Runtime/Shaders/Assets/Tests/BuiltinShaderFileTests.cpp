// The error and clear shaders read from the engine resource file that the data writers make, through
// the built-in resource table and the persistent object manager; and what a missing, damaged or
// unusable file leaves (an error, then the shaders made from the engine's own texts).
#include "Runtime/Shaders/Assets/Tests/ShaderAssetsTestSupport.h"

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Foundation/Log/ScopedReportAction.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Objects/Scene/UnloadUnusedAssets.h"
#include "Runtime/Player/BuiltinResources.h"
#include "Runtime/Player/EngineInitialization.h"
#include "Runtime/Serialization/PersistentManager.h"
#include "Runtime/Shaders/Assets/BuiltinShaderTexts.h"
#include "Runtime/Shaders/Assets/ScriptMapper.h"
#include "Runtime/Shaders/Passes/ShaderPassState.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Shaders/Materials/Material.h"
#include "Tools/EngineResources/EngineResourceWriter.h"
#include "Tools/EngineResources/LightVolumeMeshes.h"

#include <filesystem>
#include <fstream>
#include <cmath>
#include <iterator>
#include <map>
#include <utility>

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

// The rest of the file: the drawing code's shaders, the light volumes and the built-in font's
// material, each at the local ID the table gives it. The writing runtime here has the mesh and
// material classes too.
class EngineResourceContentsTest : public BuiltinShaderFileTest
{
protected:
    void SetUp() override
    {
        Meshes::SupplyClassImplementations();
        Materials::SupplyClassImplementations();
        BuiltinShaderFileTest::SetUp();
    }

    template <typename T>
    T* Find(int classID, const char* name, std::int32_t localID)
    {
        Object* found = GetBuiltinResourceManager()->FindResource(classID, name);
        EXPECT_NE(found, nullptr) << name;
        if (found == nullptr)
            return nullptr;
        EXPECT_EQ(found->GetInstanceID(), FileInstanceID(localID)) << name;
        return static_cast<T*>(found);
    }
};

TEST_F(EngineResourceContentsTest, TheDrawingCodesShadersAreAtTheirLocalIDsParseAndHaveTheirPasses)
{
    ASSERT_TRUE(WriteEngineResourceFile(dataFolder.string()));
    const struct
    {
        const char* resource;
        std::int32_t localID;
        const char* parsedName;
        int passes;
    } cases[] = {
        {"Internal-Flare.shader", 102, "Hidden/Internal-Flare", 1},
        {"Internal-Halo.shader", 105, "Hidden/Internal-Halo", 1},
        {"Internal-GUITextureClip.shader", 9000, "Hidden/Internal-GUITextureClip", 1},
        {"Internal-GUITextureClipText.shader", 9001, "Hidden/Internal-GUITextureClipText", 1},
        {"Internal-GUITexture.shader", 9002, "Hidden/Internal-GUITexture", 1},
        {"Internal-GUITextureBlit.shader", 9003, "Hidden/Internal-GUITextureBlit", 1},
        {"Font.shader", 10101, "GUI/Text Shader", 1},
        {"Internal-BlitCopy.shader", 66, "Hidden/BlitCopy", 1},
        {"Sprites-Default.shader", 10753, "Sprites/Default", 1},
        {"Shadow-ScreenBlur.shader", 60, "Hidden/Shadow-ScreenBlur", 1},
        {"Camera-DepthTexture.shader", 61, "Hidden/Camera-DepthTexture", 1},
        {"Camera-DepthNormalTexture.shader", 62, "Hidden/Camera-DepthNormalTexture", 1},
        {"Internal-PrePassLighting.shader", 63, "Hidden/Internal-PrePassLighting", 2},
        {"Internal-PrePassCollectShadows.shader", 64, "Hidden/Internal-PrePassCollectShadows", 1},
        {"Internal-CombineDepthNormals.shader", 65, "Hidden/Internal-CombineDepthNormals", 1},
        {"Shadow-ScreenBlurRotated.shader", 67, "Hidden/Shadow-ScreenBlurRotated", 1},
    };
    LogCapture log;
    testing::internal::CaptureStdout();
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.resource);
        Shader* shader = Find<Shader>(ClassID::Shader, test.resource, test.localID);
        ASSERT_NE(shader, nullptr);
        shader->EnsureParsed();
        EXPECT_TRUE(shader->IsSupported());
        EXPECT_EQ(shader->GetParsedName(), test.parsedName);
        EXPECT_EQ(PassCount(*shader), test.passes);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(log.Count(), 0u) << log.Texts()[0];
}

TEST_F(EngineResourceContentsTest, TheBuiltinFontsMaterialDrawsWithTheTextShader)
{
    ASSERT_TRUE(WriteEngineResourceFile(dataFolder.string()));
    auto* material = Find<Material>(ClassID::Material, "Arial.ttf", 10100);
    ASSERT_NE(material, nullptr);
    Shader* shader = material->GetShader();
    ASSERT_NE(shader, nullptr);
    EXPECT_EQ(shader->GetInstanceID(), FileInstanceID(10101));
    shader->EnsureParsed();
    EXPECT_EQ(shader->GetParsedName(), "GUI/Text Shader");
    EXPECT_TRUE(material->HasProperty(FastPropertyName("_MainTex")));
    EXPECT_TRUE(material->HasProperty(FastPropertyName("_Color")));
}

TEST_F(EngineResourceContentsTest, TheLightVolumesAreStoredAtTheirLocalIDs)
{
    ASSERT_TRUE(WriteEngineResourceFile(dataFolder.string()));
    const struct
    {
        const char* resource;
        std::int32_t localID;
        LightVolumeGeometry geometry;
    } cases[] = {
        {"icosphere.fbx", 10211, MakeLightIcosphere()},
        {"icosahedron.fbx", 10212, MakeLightIcosahedron()},
        {"pyramid.fbx", 10213, MakeLightPyramid()},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.resource);
        Mesh* mesh = Find<Mesh>(ClassID::Mesh, test.resource, test.localID);
        ASSERT_NE(mesh, nullptr);
        ASSERT_EQ(mesh->GetVertexCount(), test.geometry.positions.size());
        ASSERT_EQ(mesh->GetSubMeshCount(), 1u);
        ASSERT_EQ(mesh->GetIndexCount(), test.geometry.triangles.size());
        std::vector<Vector3f> positions(mesh->GetVertexCount());
        mesh->GetVertices(positions.data());
        for (std::size_t i = 0; i < positions.size(); ++i)
        {
            EXPECT_EQ(positions[i].x, test.geometry.positions[i].x);
            EXPECT_EQ(positions[i].y, test.geometry.positions[i].y);
            EXPECT_EQ(positions[i].z, test.geometry.positions[i].z);
        }
        const std::uint16_t* indices = mesh->GetSubMeshIndices16(0);
        ASSERT_NE(indices, nullptr);
        EXPECT_TRUE(std::equal(test.geometry.triangles.begin(), test.geometry.triangles.end(), indices));
        // The bounds hold every vertex (the drawing culls the volume with them).
        const AABB& bounds = mesh->GetBounds();
        for (const Vector3f& p : positions)
        {
            EXPECT_LE(std::fabs(p.x - bounds.m_Center.x), bounds.m_Extent.x + 1e-5f);
            EXPECT_LE(std::fabs(p.y - bounds.m_Center.y), bounds.m_Extent.y + 1e-5f);
            EXPECT_LE(std::fabs(p.z - bounds.m_Center.z), bounds.m_Extent.z + 1e-5f);
        }
        EXPECT_GT(bounds.m_Extent.z, 0.49f);
    }
}

// A generated game's main data holds a script mapper whose references point into the resource
// file: the renderer's look-ups by name load the file's shaders.
TEST_F(EngineResourceContentsTest, TheMainDatasScriptMapperFindsTheResourceFilesShadersByName)
{
    ASSERT_TRUE(WriteEngineResourceFile(dataFolder.string()));
    const TestSerializedFile description = DescribeMainDataWithScriptMapper({});
    ASSERT_EQ(description.externals.size(), 1u);
    EXPECT_EQ(description.externals[0].pathName, kBuiltinResourcePath);
    ASSERT_EQ(description.objects.size(), 1u);
    const std::string mainData = (dataFolder / "mainData").string();
    const ByteArray bytes = WriteSerializedFile(description);
    std::ofstream(mainData, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
    const std::int32_t mapperID =
        GetPersistentObjectManager().InstanceIDFromPathAndLocalID(mainData, description.objects[0].localID);
    auto* mapper = static_cast<ScriptMapper*>(InstanceIDToObjectOfClass(mapperID, ClassID::ScriptMapper));
    ASSERT_NE(mapper, nullptr);
    const std::pair<const char*, std::int32_t> cases[] = {
        {"Hidden/Internal-Flare", 102},
        {"Hidden/Internal-Halo", 105},
        {"Hidden/BlitCopy", 66},
        {"Hidden/Internal-GUITexture", 9002},
        {"GUI/Text Shader", 10101},
        {"Hidden/Shadow-ScreenBlur", 60},
        {"Hidden/Camera-DepthTexture", 61},
        {"Hidden/Camera-DepthNormalTexture", 62},
        {"Hidden/Internal-PrePassLighting", 63},
        {"Hidden/Internal-PrePassCollectShadows", 64},
        {"Hidden/Internal-CombineDepthNormals", 65},
        {"Hidden/Shadow-ScreenBlurRotated", 67},
    };
    LogCapture log;
    for (const auto& [name, localID] : cases)
    {
        SCOPED_TRACE(name);
        Shader* shader = mapper->FindShader(name);
        ASSERT_NE(shader, nullptr);
        EXPECT_EQ(shader->GetInstanceID(), FileInstanceID(localID));
        shader->EnsureParsed();
        EXPECT_EQ(shader->GetParsedName(), name);
    }
    EXPECT_EQ(mapper->FindShader("Hidden/Not In The File"), nullptr);
    EXPECT_EQ(log.Count(), 0u) << log.Texts()[0];
    DeleteObject(mapper);
    GetPersistentObjectManager().UnloadStream(mainData);
}

// Flipped bytes anywhere in the file: every resource the drawing code asks for is either loaded
// whole or refused, never a crash; the shaders that load still parse.
TEST_F(EngineResourceContentsTest, AFlippedByteAnywhereNeverBreaksTheLookups)
{
    ASSERT_TRUE(WriteEngineResourceFile(dataFolder.string()));
    const std::vector<char> valid = ReadFile();
    const std::pair<int, const char*> lookups[] = {
        {ClassID::Shader, "Internal-Flare.shader"},   {ClassID::Shader, "Internal-Halo.shader"},
        {ClassID::Shader, "Internal-GUITexture.shader"}, {ClassID::Shader, "Font.shader"},
        {ClassID::Material, "Arial.ttf"},             {ClassID::Mesh, "icosphere.fbx"},
        {ClassID::Mesh, "icosahedron.fbx"},           {ClassID::Mesh, "pyramid.fbx"},
    };
    const std::size_t kPositions = 64;
    for (std::size_t step = 0; step < kPositions; ++step)
    {
        const std::size_t position = step * valid.size() / kPositions;
        SCOPED_TRACE(position);
        ForgetBuiltinShaders();
        std::vector<char> bytes = valid;
        bytes[position] = static_cast<char>(bytes[position] ^ 0x5a);
        ReplaceFile(bytes);
        LogCapture log;
        testing::internal::CaptureStdout();
        for (const auto& lookup : lookups)
        {
            Object* found = GetBuiltinResourceManager()->FindResource(lookup.first, lookup.second);
            if (found == nullptr)
                continue;
            EXPECT_TRUE(found->IsDerivedFromClass(lookup.first));
            if (lookup.first == ClassID::Shader)
                static_cast<Shader*>(found)->EnsureParsed();
            if (lookup.first == ClassID::Mesh)
            {
                Mesh* mesh = static_cast<Mesh*>(found);
                std::vector<Vector3f> positions(mesh->GetVertexCount());
                mesh->GetVertices(positions.data());
                mesh->RecalculateBounds();
            }
        }
        testing::internal::GetCapturedStdout();
        dynamic_array<Object*> loaded(kMemTempAlloc);
        Object::FindAllDerivedObjectPointers(ClassID::Object, &loaded, true);
        for (Object* object : loaded)
            if (object->IsPersistent() && (object->IsDerivedFromClass(ClassID::Mesh) || object->IsDerivedFromClass(ClassID::Material)))
                DeleteObject(object);
    }
}
} // namespace

namespace
{
Vector3f Minus(const Vector3f& a, const Vector3f& b)
{
    return Vector3f(a.x - b.x, a.y - b.y, a.z - b.z);
}
Vector3f CrossOf(const Vector3f& a, const Vector3f& b)
{
    return Vector3f(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
}
float DotOf(const Vector3f& a, const Vector3f& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Every directed edge once, and its reverse once: a closed surface wound the same way throughout.
void ExpectClosed(const LightVolumeGeometry& g)
{
    ASSERT_EQ(g.triangles.size() % 3, 0u);
    std::map<std::pair<int, int>, int> edges;
    for (std::size_t i = 0; i < g.triangles.size(); i += 3)
        for (int k = 0; k < 3; ++k)
        {
            const int a = g.triangles[i + k], b = g.triangles[i + (k + 1) % 3];
            ASSERT_LT(a, int(g.positions.size()));
            ASSERT_NE(a, b);
            ++edges[{a, b}];
        }
    for (const auto& edge : edges)
    {
        EXPECT_EQ(edge.second, 1) << edge.first.first << "-" << edge.first.second;
        const auto reverse = edges.find({edge.first.second, edge.first.first});
        EXPECT_TRUE(reverse != edges.end() && reverse->second == 1) << edge.first.first << "-" << edge.first.second;
    }
    // Euler characteristic of a sphere.
    const int vertices = int(g.positions.size()), faces = int(g.triangles.size() / 3), edgeCount = int(edges.size()) / 2;
    EXPECT_EQ(vertices - edgeCount + faces, 2);
}

// The signed distance of the point past the face plane, largest over the faces (<= 0: inside).
float OutsideBy(const LightVolumeGeometry& g, const Vector3f& point)
{
    float largest = -1e30f;
    for (std::size_t i = 0; i < g.triangles.size(); i += 3)
    {
        const Vector3f& a = g.positions[g.triangles[i]];
        Vector3f n = CrossOf(Minus(g.positions[g.triangles[i + 1]], a), Minus(g.positions[g.triangles[i + 2]], a));
        const float length = std::sqrt(DotOf(n, n));
        n = Vector3f(n.x / length, n.y / length, n.z / length);
        largest = std::max(largest, DotOf(n, Minus(point, a)));
    }
    return largest;
}

// Points on the unit sphere, spread by a spiral.
std::vector<Vector3f> SpherePoints(int count)
{
    std::vector<Vector3f> points;
    for (int i = 0; i < count; ++i)
    {
        const float z = 1.0f - 2.0f * (float(i) + 0.5f) / float(count);
        const float r = std::sqrt(1.0f - z * z);
        const float angle = 2.39996323f * float(i);
        points.emplace_back(r * std::cos(angle), r * std::sin(angle), z);
    }
    return points;
}

TEST(LightVolumeMeshes, TheSpheresAreClosedOutwardAndHoldTheUnitSphereSnugly)
{
    const struct
    {
        const char* name;
        LightVolumeGeometry geometry;
        std::size_t vertices;
        float farthestVertex; // a loose shell would light pixels the light cannot reach
    } cases[] = {
        {"icosahedron", MakeLightIcosahedron(), 12, 1.26f},
        {"icosphere", MakeLightIcosphere(), 162, 1.04f},
    };
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.name);
        EXPECT_EQ(test.geometry.positions.size(), test.vertices);
        ExpectClosed(test.geometry);
        // The centre is inside every face: the winding points outward.
        EXPECT_LT(OutsideBy(test.geometry, Vector3f(0, 0, 0)), -0.99f);
        for (const Vector3f& p : SpherePoints(2000))
            ASSERT_LE(OutsideBy(test.geometry, p), 0.0f) << p.x << " " << p.y << " " << p.z;
        for (const Vector3f& p : test.geometry.positions)
            EXPECT_LE(std::sqrt(DotOf(p, p)), test.farthestVertex);
    }
}

TEST(LightVolumeMeshes, ThePyramidIsClosedOutwardAndHoldsTheSpotCone)
{
    const LightVolumeGeometry pyramid = MakeLightPyramid();
    ExpectClosed(pyramid);
    EXPECT_LT(OutsideBy(pyramid, Vector3f(0, 0, 0.5f)), 0.0f);
    // The drawing scales x and y by range * tan(half angle) and z by range: the cone's circle of
    // radius z at every depth up to 1 lies inside.
    for (float z : {0.01f, 0.25f, 0.5f, 1.0f})
        for (int i = 0; i < 64; ++i)
        {
            const float angle = 6.2831853f * float(i) / 64.0f;
            EXPECT_LE(OutsideBy(pyramid, Vector3f(z * std::cos(angle), z * std::sin(angle), z)), 1e-5f);
        }
    // Nothing behind the apex or beyond the base.
    EXPECT_GT(OutsideBy(pyramid, Vector3f(0, 0, -0.01f)), 0.0f);
    EXPECT_GT(OutsideBy(pyramid, Vector3f(0, 0, 1.01f)), 0.0f);
}
} // namespace

// Materials made over the built-in resource table.
class MaterialWithBuiltinShadersTest : public BuiltinShaderFileTest
{
protected:
    void SetUp() override
    {
        Materials::SupplyClassImplementations();
        BuiltinShaderFileTest::SetUp();
    }
};

// A material loads the error shader when it is made and none is loaded (a script destroyed it), and
// a resource file that cannot give it is reported: the report runs the script's log handler, which
// may destroy the material being copied or the shader a material is made for (each row makes
// another in its memory). The new material was filled from the freed one.
TEST_F(MaterialWithBuiltinShadersTest, AMaterialMadeWhileTheErrorShaderLoadsTakesNothingFromWhatTheReportDestroyed)
{
    const char kSourceText[] = "Shader \"T/Source\" { Properties { _Gloss (\"Gloss\", Float) = 0.5 } SubShader { Pass { } } }";
    for (const bool copy : {true, false})
    {
        SCOPED_TRACE(copy ? "a copy whose source is destroyed" : "a material whose shader is destroyed");
        Shader* shader = NewShader(kSourceText);
        Material* source = Material::CreateMaterial(*shader, 0);
        ASSERT_NE(source, nullptr);
        source->SetName("the source");
        source->SetFloat(FastPropertyName("_Gloss"), 0.25f);
        // A script destroyed the error shader: the next material loads it again, and the missing
        // file is reported.
        DestroyObjectImmediate(GetDefaultShader());
        Material* made = nullptr;
        {
            LogCapture log;
            ScopedReportAction handler([&] {
                if (copy)
                {
                    DestroyObjectImmediate(source);
                    Material::CreateMaterial(*NewShader("Shader \"T/Stranger\" { SubShader { Pass { } } }"), 0)
                        ->SetName("a stranger");
                }
                else
                {
                    DestroyObjectImmediate(shader);
                    NewShader("Shader \"T/Stranger\" { SubShader { Pass { } } }");
                }
            });
            made = copy ? Material::CreateMaterialCopy(*source, 0) : Material::CreateMaterial(*shader, 0);
            ASSERT_TRUE(handler.Ran());
            EXPECT_EQ(log.CountContaining(kErrorNotLoaded), 1);
        }
        if (copy)
        {
            ASSERT_NE(made, nullptr) << "a copy of what the source was";
            EXPECT_STREQ(made->GetName(), "the source");
            EXPECT_EQ(made->GetShader(), shader);
            EXPECT_EQ(made->GetFloat(FastPropertyName("_Gloss")), 0.25f);
        }
        else
            EXPECT_EQ(made, nullptr) << "no material of a destroyed shader";
    }
}
