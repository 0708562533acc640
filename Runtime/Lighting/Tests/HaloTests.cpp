// Halos: the scene manager's handles and order, the one strip drawn per camera with its fading
// and culling, halo components and lights' halos, and the stored halo.
#include "Runtime/Foundation/Log/ScopedReportAction.h"
#include "Runtime/Lighting/Halo.h"
#include "Runtime/Lighting/Tests/LightingTest.h"
#include "Runtime/Lighting/Tests/QueueDrawTestSupport.h"
#include "Runtime/Objects/ObjectHooks.h"
#include "Runtime/Objects/Tests/ReportingLoad.h"
#include "Runtime/Serialization/TestWriter/LogCapture.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"

#include <cstring>
#include <optional>

namespace
{
// Mirrors the bytes the halo strip is written with: 12 for position, 4 for colour and 8 for
// texture coordinates, 24 in all. Order and sizes must match, since LastVertices copies the raw
// bytes over it.
struct Vertex
{
    float x, y, z;
    std::uint8_t color[4];
    float u, v;
};

// Gives each test a halo manager in the context slot. The shader is installed separately, so that
// a test can also draw without it or have it load late.
class HaloTest : public QueueDrawTest
{
protected:
    void SetUp() override
    {
        QueueDrawTest::SetUp();
        manager = static_cast<HaloManager*>(ProduceObject(ClassID::HaloManager, 0, kMemBaseObject, kCreateObjectDefault));
        SetManagerInContext(kHaloManagerSlot, manager);
        manager->AwakeAfterLoad(0);
    }

    // Registers a minimal shader under the name the halo material is looked up by. Without this
    // call GetHaloMaterial returns null and nothing is drawn.
    void InstallHaloShader()
    {
        auto* mapper =
            static_cast<ScriptMapper*>(ProduceObject(ClassID::ScriptMapper, 0, kMemBaseObject, kCreateObjectDefault));
        SetManagerInContext(kScriptMapperSlot, mapper);
        Shader* shader = NewShader(R"(Shader "Hidden/Internal-Halo" { SubShader { Pass { } } })");
        mapper->AddShader(PPtr<Shader>(shader), shader->GetParsedName());
    }

    // Builds an object with a halo whose entry is already up to date. Layer and position are set
    // before the component is added, and after Reset the halo has size 5 and colour (128, 128,
    // 128, 255), the numbers the strip test counts on.
    static Halo* NewHalo(const Vector3f& position, int layer = 0)
    {
        GameObject* gameObject = MakeGameObject("Halo", {ClassID::Transform});
        gameObject->SetLayer(static_cast<std::uint32_t>(layer));
        static_cast<Transform*>(gameObject->GetTransformComponent())->SetLocalPosition(position);
        EngineString error;
        auto* halo = static_cast<Halo*>(AddComponent(*gameObject, ClassID::Halo, nullptr, &error));
        halo->Reset();
        // Passes the values set by Reset on to the manager's entry.
        halo->UpdateHalo();
        return halo;
    }

    // Decodes the vertices of the last draw. The bytes are copied into real Vertex objects instead
    // of being read through a cast pointer, and the division drops an incomplete vertex at the
    // end.
    std::vector<Vertex> LastVertices()
    {
        const std::vector<UInt8>& bytes = device.GetRecordingDynamicVBO().lastVertices;
        std::vector<Vertex> vertices(bytes.size() / sizeof(Vertex));
        std::memcpy(vertices.data(), bytes.data(), vertices.size() * sizeof(Vertex));
        return vertices;
    }

    // Lists the handles in the manager's own order, so comparisons check the order as well as the
    // content.
    std::vector<int> Handles() const
    {
        std::vector<int> handles;
        for (const HaloEntry& entry : manager->GetEntries())
            handles.push_back(entry.handle);
        return handles;
    }

    // Tests that destroy the manager must clear the slot or put a new manager in it, and must not
    // use the old pointer again.
    HaloManager* manager = nullptr;
};

// A new handle is the last entry's handle plus one, or 1 for an empty list. Removing 3 from 1, 2,
// 3 makes 3 come back, while removing 2 leaves a gap that is not refilled: after 1, 3 comes 4.
// Handles therefore stay in ascending order.
TEST_F(HaloTest, HandlesGrowFromTheLastEntryAndRemovalKeepsTheOrder)
{
    EXPECT_EQ(manager->AddHalo(), 1);
    EXPECT_EQ(manager->AddHalo(), 2);
    EXPECT_EQ(manager->AddHalo(), 3);
    manager->RemoveHalo(3);
    EXPECT_EQ(manager->AddHalo(), 3) << "the last handle comes back";
    manager->RemoveHalo(2);
    EXPECT_EQ(Handles(), (std::vector<int>{1, 3}));
    EXPECT_EQ(manager->AddHalo(), 4);
    // No entry has handle 99, so both the removal and the update must change nothing.
    manager->RemoveHalo(99);
    manager->UpdateHalo(99, Vector3f::zero, ColorRGBA8(1, 2, 3, 4), 2.0f, 1u);
    EXPECT_EQ(Handles(), (std::vector<int>{1, 3, 4}));
    // Still at its starting values, which shows that the update for 99 did not land on the last
    // entry.
    const HaloEntry& fresh = manager->GetEntries().back();
    EXPECT_EQ(fresh.size, 1.0f);
    EXPECT_EQ(fresh.color, ColorRGBA8(0, 0, 0, 255));
    EXPECT_EQ(fresh.layerMask, 1u);
}

// Draws six halos, of which three survive, and checks position, texture coordinates and colour of
// the strip against numbers worked out by hand.
TEST_F(HaloTest, OneStripFadesHalosNearTheCameraAndSkipsCloseHiddenOnes)
{
    InstallHaloShader();
    Camera* camera = NewCamera();
    // Clears bit 6, the layer of the fifth halo below.
    camera->SetCullingMask(~(1u << 6));
    ASSERT_EQ(CameraRegistry::Get().GetRenderHooks().size(), 1u);
    // The hook's key is the render queue at which the halos are drawn.
    EXPECT_EQ(CameraRegistry::Get().GetRenderHooks().begin()->first, 3000);

    struct Placed
    {
        Vector3f position;
        int layer;
    };
    const Placed placed[] = {
        {Vector3f(1.0f, 2.0f, 10.0f), 0}, // twice its size away: full colour
        {Vector3f(0.0f, 0.0f, 5.0f), 0},  // exactly its size away: 1/256 of its colour
        {Vector3f(0.0f, 0.0f, 4.0f), 0},  // closer than its size
        {Vector3f(0.0f, 0.0f, -10.0f), 0}, // behind
        {Vector3f(0.0f, 0.0f, 20.0f), 6}, // a layer the camera does not draw
        {Vector3f(0.0f, 0.0f, 7.5f), 0},  // half way: k = 128
    };
    for (const Placed& p : placed)
        NewHalo(p.position, p.layer);

    const CullingOutput& culled = Cull(*camera);
    DrawRegistryHooks(culled);
    // The surviving halos share one strip and one draw.
    EXPECT_EQ(device.GetRecordingDynamicVBO().drawCount, 1);
    EXPECT_EQ(device.GetRecordingDynamicVBO().lastKind, kPrimitiveTriangleStripDeprecated);
    const std::vector<Vertex> v = LastVertices();
    // Three halos of 21 vertices each. They follow the order of the entries, so the halo at
    // distance 5 starts at vertex 21 and the one at 7.5 at vertex 42.
    ASSERT_EQ(v.size(), 3u * 21u);
    // The first halo: centre pulled a third of its size toward the camera, the rim at its depth.
    EXPECT_NEAR(v[0].x, 1.0f, 1e-5f);
    EXPECT_NEAR(v[0].y, 2.0f, 1e-5f);
    // In view space the camera looks down negative z, so depth 10 is -10, and moving 1.665 toward
    // the camera gives -8.335.
    EXPECT_NEAR(v[0].z, -10.0f + 5.0f * 0.333f, 1e-4f);
    EXPECT_EQ(v[0].u, 0.5f);
    EXPECT_NEAR(v[2].x, 1.0f - 5.0f, 1e-5f);
    EXPECT_NEAR(v[2].z, -10.0f, 1e-5f);
    EXPECT_EQ(v[2].u, 0.0f);
    EXPECT_EQ(v[2].v, 0.5f);
    EXPECT_NEAR(v[4].y, 2.0f - 5.0f, 1e-5f);
    EXPECT_EQ(v[20].u, 0.5f);
    EXPECT_EQ(v[20].x, v[0].x) << "closes on the centre";
    const std::uint8_t full[4] = {128, 128, 128, 255};
    EXPECT_EQ(std::memcmp(v[0].color, full, 4), 0);
    // At its own size away: (c * 1) >> 8.
    EXPECT_EQ(v[21].color[0], 0);
    EXPECT_EQ(v[21].color[3], 0);
    // Half way between one and two sizes: (c * 129) >> 8.
    EXPECT_EQ(v[42].color[0], (128 * 129) >> 8);
    EXPECT_EQ(v[42].color[3], (255 * 129) >> 8);

    // Replacement renders draw no halos.
    const_cast<CullingOutput&>(culled).replacementShader = NewShader(R"(Shader "T/Replace" { SubShader { Pass { } } })");
    DrawRegistryHooks(culled);
    // Still the one draw made before the replacement shader was set.
    EXPECT_EQ(device.GetRecordingDynamicVBO().drawCount, 1);
}

// The limit is on the entries looked at, not on the halos that pass culling. 3120 halos make 65520
// vertices.
TEST_F(HaloTest, OnlyTheFirst3120EntriesAreEverDrawn)
{
    InstallHaloShader();
    Camera* camera = NewCamera();
    for (int i = 0; i < HaloManager::kMaxDrawnHalos + 1; ++i)
    {
        const int handle = manager->AddHalo();
        // Size 1 at distance 50 is far beyond the fading range, so none of these is skipped for
        // being close.
        manager->UpdateHalo(handle, Vector3f(0.0f, 0.0f, 50.0f), ColorRGBA8(255, 255, 255, 255), 1.0f, 1u);
    }
    const CullingOutput& culled = Cull(*camera);
    DrawRegistryHooks(culled);
    EXPECT_EQ(LastVertices().size(), std::size_t(HaloManager::kMaxDrawnHalos) * 21u);
    // Moves the first entry behind the camera, which frees room in the strip without letting the
    // 3121st entry in.
    manager->UpdateHalo(1, Vector3f(0.0f, 0.0f, -50.0f), ColorRGBA8(255, 255, 255, 255), 1.0f, 1u);
    // The same culling result serves again, because the draw reads positions from the manager's
    // entries at that moment.
    DrawRegistryHooks(culled);
    // 3119 halos, 65499 vertices.
    EXPECT_EQ(LastVertices().size(), std::size_t(HaloManager::kMaxDrawnHalos - 1) * 21u)
        << "the 3121st stays undrawn when an earlier one is culled";
}

TEST_F(HaloTest, NothingIsDrawnWithoutTheHaloShaderOrAManager)
{
    Camera* camera = NewCamera();
    // Well inside the view, so the missing shader is the only reason for the empty draw below.
    NewHalo(Vector3f(0.0f, 0.0f, 20.0f));
    const CullingOutput& culled = Cull(*camera);
    DrawRegistryHooks(culled);
    EXPECT_EQ(device.GetRecordingDynamicVBO().drawCount, 0);
    EXPECT_EQ(GetHaloMaterial(), nullptr);

    // A destroyed manager leaves the registry; halos then have nothing to join.
    DestroyObjectImmediate(manager);
    // The slot must not keep pointing at the destroyed manager, because the halo made next looks
    // there.
    SetManagerInContext(kHaloManagerSlot, nullptr);
    EXPECT_TRUE(CameraRegistry::Get().GetRenderHooks().empty());
    Halo* orphan = NewHalo(Vector3f(0.0f, 0.0f, 20.0f));
    // Handle 0 means that the halo has no entry in a manager.
    EXPECT_EQ(orphan->GetHandle(), 0);
    // Disabling would normally remove the entry; with no handle and no manager it has to pass
    // without doing anything.
    orphan->SetEnabled(false);
}

// The halo material is made on the first draw, and finding its shader may load it; the load may
// report, and the report runs the script's log handler, which may destroy the scene's manager (the
// row makes another manager with halos of its own in its memory). The draw went on with the entries
// of what was there: a manager that is gone draws nothing.
TEST_F(HaloTest, AHandlerThatDestroysTheManagerWhileTheHaloMaterialIsMadeDrawsNothing)
{
    static constexpr std::int32_t kShaderID = 900005;
    Camera* camera = NewCamera();
    // Four times its size away and in view, so a draw that went on with the old entries would show
    // up in the count.
    NewHalo(Vector3f(0.0f, 0.0f, 20.0f));
    const CullingOutput& culled = Cull(*camera);
    // The shader is known by name from now on, not loaded.
    auto* mapper =
        static_cast<ScriptMapper*>(ProduceObject(ClassID::ScriptMapper, 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerInContext(kScriptMapperSlot, mapper);
    mapper->AddShader(PPtr<Shader>(kShaderID), "Hidden/Internal-Halo");
    HaloManager* stranger = nullptr;
    std::optional<ReportingLoad> load;
    // Stands in for loading the shader from storage: when the ID is resolved, this builds a
    // working shader, so the draw is not stopped merely by a missing material.
    load.emplace(kShaderID, "the halo shader's load reports", [](std::int32_t id) -> Object* {
        auto* shader = static_cast<Shader*>(ProduceObject(ClassID::Shader, id, kMemBaseObject, kCreateObjectDefault));
        shader->SetTextChecked(EngineString(R"(Shader "Hidden/Internal-Halo" { SubShader { Pass { } } })"), false);
        return shader;
    });
    {
        // Runs in the middle of DrawAtQueue and destroys the very manager whose method is
        // executing.
        ScopedReportAction handler([&] {
            DestroyObjectImmediate(manager);
            stranger = static_cast<HaloManager*>(ProduceObject(ClassID::HaloManager, 0, kMemBaseObject, kCreateObjectDefault));
            // The new manager gets a visible halo as well, so drawing from its entries by mistake
            // would be counted too.
            const int handle = stranger->AddHalo();
            stranger->UpdateHalo(handle, Vector3f(0.0f, 0.0f, 30.0f), ColorRGBA8(255, 255, 255, 255), 1.0f, 1u);
        });
        // Called directly on the manager, so the material is first needed inside this call.
        manager->DrawAtQueue(culled);
        // Without the report the manager would have survived, and the check on the draw count
        // would prove nothing.
        ASSERT_TRUE(handler.Ran());
    }
    load.reset();
    EXPECT_EQ(device.GetRecordingDynamicVBO().drawCount, 0);
    // The manager was destroyed by the handler, so the slot is emptied before the fixture is torn
    // down.
    SetManagerInContext(kHaloManagerSlot, nullptr);
}

// Checks that an entry follows each change of its owner: values, transform, enabling and
// destruction, first for halo components and then for a light.
TEST_F(HaloTest, HalosAndLightsKeepTheirEntriesCurrent)
{
    Halo* halo = NewHalo(Vector3f(1.0f, 2.0f, 3.0f), 4);
    halo->SetColor(ColorRGBA8(10, 20, 30, 40));
    halo->SetSize(2.5f);
    // Brings the entry up to date with the colour and size just set.
    halo->UpdateHalo();
    ASSERT_EQ(manager->GetEntries().size(), 1u);
    EXPECT_EQ(halo->GetHandle(), 1);
    // A reference into the manager's list, good only until entries are added or removed; the later
    // checks fetch the entry again.
    const HaloEntry& entry = manager->GetEntries()[0];
    EXPECT_EQ(entry.position, Vector3f(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(entry.color, ColorRGBA8(10, 20, 30, 40));
    EXPECT_EQ(entry.size, 2.5f);
    // Layer 4 becomes the mask 16, the form that a camera's culling mask can be tested against.
    EXPECT_EQ(entry.layerMask, 1u << 4);
    // No UpdateHalo call follows: moving the transform must be enough to update the entry.
    static_cast<Transform*>(halo->GetGameObject()->GetTransformComponent())->SetLocalPosition(Vector3f(7.0f, 0.0f, 0.0f));
    EXPECT_EQ(manager->GetEntries()[0].position, Vector3f(7.0f, 0.0f, 0.0f)) << "follows its transform";

    Halo* second = NewHalo(Vector3f::zero);
    EXPECT_EQ(second->GetHandle(), 2);
    halo->SetEnabled(false);
    // Giving up the entry also resets the handle, so the halo cannot address an entry it no longer
    // owns.
    EXPECT_EQ(halo->GetHandle(), 0);
    // The remaining halo keeps handle 2 although it is now first in the list; a handle is not an
    // index.
    EXPECT_EQ(Handles(), (std::vector<int>{2}));
    DestroyObjectImmediate(second->GetGameObject());
    EXPECT_TRUE(manager->GetEntries().empty()) << "destroyed while active";

    // A light with a halo joins the same manager, sized by its range and the halo strength.
    GameObject* lightObject = Morvo::CreateGameObject("Light");
    EngineString error;
    Light* light = static_cast<Light*>(AddComponent(*lightObject, ClassID::Light, nullptr, &error));
    light->SetRange(4.0f);
    light->SetDrawHalo(true);
    ASSERT_NE(light->GetHaloHandle(), 0);
    ASSERT_EQ(manager->GetEntries().size(), 1u);
    // Range 4 times the global halo strength, so the expected size holds whatever that strength
    // is.
    EXPECT_EQ(manager->GetEntries()[0].size, 4.0f * GetLightHaloStrength());
    light->SetDrawHalo(false);
    EXPECT_TRUE(manager->GetEntries().empty());
}

// Each manager counts handles from 1, so a handle kept from an old manager can equal one given out
// by its successor. A light must therefore not take a matching number as proof that the entry is
// its own.
TEST_F(HaloTest, ALightThatOutlivesItsScenesManagerLeavesTheNextScenesHalosAlone)
{
    GameObject* lightObject = Morvo::CreateGameObject("Light");
    EngineString error;
    Light* light = static_cast<Light*>(AddComponent(*lightObject, ClassID::Light, nullptr, &error));
    light->SetDrawHalo(true);
    ASSERT_EQ(manager->GetEntries().size(), 1u);

    // The next scene's manager takes the slot, and that scene's halo gets the handle the light holds.
    DestroyObjectImmediate(manager);
    manager = static_cast<HaloManager*>(ProduceObject(ClassID::HaloManager, 0, kMemBaseObject, kCreateObjectDefault));
    SetManagerInContext(kHaloManagerSlot, manager);
    manager->AwakeAfterLoad(0);
    Halo* halo = NewHalo(Vector3f(1.0f, 2.0f, 3.0f));
    // The collision the test is about: two owners with the same number, only one of them known to
    // the current manager.
    ASSERT_EQ(halo->GetHandle(), light->GetHaloHandle());

    // Moving the light makes it update its halo. If it trusted the old handle it would drag the
    // scene's halo to x = 9; it has to get an entry of its own instead.
    static_cast<Transform*>(lightObject->GetTransformComponent())->SetLocalPosition(Vector3f(9.0f, 0.0f, 0.0f));
    ASSERT_EQ(manager->GetEntries().size(), 2u) << "the light's halo joins the new manager";
    EXPECT_EQ(manager->GetEntries()[0].position, Vector3f(1.0f, 2.0f, 3.0f)) << "the scene's halo stays put";
    EXPECT_EQ(manager->GetEntries()[1].position, Vector3f(9.0f, 0.0f, 0.0f));
    light->SetEnabled(false);
    // Disabling takes away the entry the light was given by the new manager and leaves the scene's
    // halo in place.
    EXPECT_EQ(Handles(), (std::vector<int>{halo->GetHandle()})) << "the light removes only its own halo";
}

// Stores a halo, reads it back, and then feeds the reader each shortened copy and each copy with
// one inverted byte.
TEST_F(HaloTest, StoredHalosReadBackAndSurviveDamage)
{
    Halo* source = static_cast<Halo*>(ProduceObject(ClassID::Halo, 0, kMemBaseObject, kCreateObjectDefault));
    source->SetColor(ColorRGBA8(1, 2, 3, 4));
    source->SetSize(9.0f);
    // Makes a fresh halo for a read, so no value can be left over from the source or from an
    // earlier read.
    const auto produce = [] { return static_cast<Halo*>(ProduceObject(ClassID::Halo, 0, kMemBaseObject, kCreateObjectDefault)); };
    ForEachReaderKind<Halo>(*source, produce, [](Halo& read) {
        EXPECT_EQ(read.GetColor(), ColorRGBA8(1, 2, 3, 4));
        EXPECT_EQ(read.GetSize(), 9.0f);
    });
    // Describes the stored layout; the damaged reads below use it to interpret the bytes.
    TypeTree tree;
    GenerateTypeTree(*source, tree, 0);
    // The loop checks nothing if no child is called m_Color, so the flag makes a missing field
    // fail the test.
    bool sawColor = false;
    for (const TypeTree& child : tree.m_Children)
        if (std::string(child.m_Name.c_str()) == "m_Color")
        {
            sawColor = true;
            EXPECT_EQ(std::string(child.m_Type.c_str()), "ColorRGBA");
            // The colour is stored as one packed rgba value, not as four channels. The count is
            // asserted first because front() needs a child to exist.
            ASSERT_EQ(child.m_Children.size(), 1u);
            EXPECT_EQ(std::string(child.m_Children.front().m_Name.c_str()), "rgba");
        }
    EXPECT_TRUE(sawColor);

    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);
    LogCapture log;
    // Covers each length from empty to one byte short. Each stored byte is needed, so each of
    // these reads must report failure.
    for (std::size_t length = 0; length < bytes.size(); ++length)
    {
        ByteArray cut;
        cut.assign(bytes.begin(), bytes.begin() + length);
        Halo* read = produce();
        EXPECT_TRUE(SafeReadObject(*read, cut, tree, 0).failed) << "cut to " << length;
        DeleteObject(read);
    }
    // Inverts one byte at a time and starts from the intact copy on each pass, so damage does not
    // add up.
    for (std::size_t at = 0; at < bytes.size(); ++at)
    {
        ByteArray damaged = bytes;
        damaged[at] ^= 0xFF;
        Halo* read = produce();
        // The result is not checked: an inverted byte inside a colour or size is still a readable
        // value, so such a read may well succeed.
        SafeReadObject(*read, damaged, tree, 0);
        // The steps after a read are run on whatever values came in, and the halo must get through
        // them and its deletion.
        read->CheckConsistency();
        read->AwakeAfterLoad(0);
        DeleteObject(read);
    }
}
} // namespace
