// A material instance of a procedural material used by a renderer: its texture properties name the
// prototype's textures until its own copies are generated, then the copies.
#include "Runtime/Procedural/ProceduralArchive.h"
#include "Runtime/Procedural/ProceduralHooks.h"
#include "Runtime/Procedural/ProceduralLinking.h"
#include "Runtime/Procedural/ProceduralMaterial.h"
#include "Runtime/Procedural/ProceduralSystem.h"
#include "Runtime/Procedural/ProceduralTexture.h"
#include "Runtime/Procedural/Tests/ProcPackageFixtures.h"
#include "Runtime/Shaders/Materials/Tests/MaterialTestSupport.h"

namespace
{
// Follows one texture property through the life of a material instance, from sharing the
// prototype's texture to using its own. Three textures are bound to the outputs of a test package,
// the source material is generated, and an instance is then made from it. Rebuilding gives the
// instance its own textures, and the same property lookup must then return the copy while the
// source keeps its texture. The system has to exist, with a link function set, before a material
// is queued.
class ProceduralInstanceTest : public MaterialTesting::MaterialTest
{
protected:
    void SetUp() override
    {
        // Implementations are taken when the object runtime starts.
        Procedural::SupplyClassImplementations();
        MaterialTest::SetUp();
        Procedural::InstallHooks();
        CreateProceduralSystem();
        // Generation links packages through this function, so it is set before the test queues
        // anything.
        if (ProceduralSystem* system = GetProceduralSystem())
            system->SetBatchLinkFunction(&PackProceduralPackages);
    }
    void TearDown() override
    {
        // The hooks are removed first and the system is destroyed last, so objects deleted while
        // the base fixture shuts down still find it.
        Procedural::UninstallHooks();
        MaterialTest::TearDown();
        DestroyProceduralSystem();
    }

    template <typename T>
    T* Make()
    {
        return static_cast<T*>(ProduceObject(T::kClassID, 0, kMemBaseObject, kCreateObjectDefault));
    }
};
} // namespace

TEST_F(ProceduralInstanceTest, InstanceTexturePropertiesTakeItsOwnCopiesOnceGenerated)
{
    ProceduralSystem* system = GetProceduralSystem();
    ASSERT_NE(system, nullptr);
    ProceduralArchive* archive = Make<ProceduralArchive>();
    ASSERT_NE(archive, nullptr);
    const std::vector<std::uint8_t> package = MakeTestPackageBytes("Stone", 100, false, 3);
    archive->SetPackageData(package.data(), package.size());
    std::vector<ProceduralTexture*> textures;
    for (std::uint32_t uid = 100; uid < 103; ++uid)
    {
        ProceduralTexture* texture = Make<ProceduralTexture>();
        // The 64-bit value carries the output's UID in both halves; for 100 it is 0x6400000064.
        // UIDs 100 to 102 are the package's diffuse, normal and height outputs.
        texture->SetProceduralTextureUID((std::uint64_t(uid) << 32) | uid);
        texture->SetOutputSettings(int(uid - 99), 0, true, 1, 1);
        textures.push_back(texture);
    }
    ProceduralMaterial* source = Make<ProceduralMaterial>();
    source->SetShader(NewShader(MaterialTesting::kLitShader));
    source->SetPackage(archive);
    source->SetTextures(textures);
    source->SetPrototypeName("Stone");
    source->SetupTextures(false);
    const FastPropertyName mainTex("_MainTex");
    Material& sourceMaterial = *source;
    sourceMaterial.SetTexture(mainTex, textures[1]);
    system->QueueForGeneration(source);
    // Generation is asynchronous, so the test waits; the instance should start from a source whose
    // textures are finished.
    system->WaitForMaterial(source);

    Material* instance = Material::GetInstantiatedMaterial(source, archive);
    ProceduralMaterial* copy = dynamic_cast<ProceduralMaterial*>(instance);
    ASSERT_NE(copy, nullptr);
    // No copies have been made yet, so the instance still shows the source's texture.
    EXPECT_EQ(instance->GetTexture(mainTex), textures[1]);
    copy->RebuildTextures();
    system->WaitForMaterial(copy);
    ProceduralTexture* own = copy->GetTexturePointers()[1];
    // Stops here if the copy is still the shared texture, since the checks below would then say
    // nothing about the instance.
    ASSERT_NE(own, textures[1]);
    EXPECT_EQ(own->GetUploadState(), kProceduralUploadGenerated);
    EXPECT_EQ(instance->GetTexture(mainTex), own);
    // Redirecting the instance must not change the material it came from.
    EXPECT_EQ(sourceMaterial.GetTexture(mainTex), textures[1]);
}
