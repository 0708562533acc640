/*
 * Checks what a camera stores, repairs and derives: its defaults and serialized layout, the
 * repairs after damaged or old data, and the rendering path, HDR and matrices worked out from its
 * fields. FillCamera and ExpectFilled are a pair that carries one set of values through each way
 * of reading. The path and HDR tests replace the real device with gDevice, read through
 * kFakeEnvironment. The fixture removes that environment after a test, but gDevice keeps its
 * values, so a test assigns a fresh FakeDevice before relying on it.
 */
#include "Runtime/Camera/Cameras/Tests/CameraTestSupport.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Log/ScopedReportAction.h"
#include "Runtime/Foundation/Runtime/RuntimeStart.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Serialization/ObjectCopy.h"
#include "Runtime/Serialization/RemapPPtrTransfer.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Serialization/TypeTree.h"

#include <cmath>
#include <limits>
#include <vector>

namespace
{
// Runs once, before the first test of the program, so the runtime and the type conversions exist
// by the time a fixture starts the scene runtime.
class CamerasEnvironment : public ::testing::Environment
{
public:
    void SetUp() override
    {
        InitializeRuntime();
        RegisterDefaultTypeConversions();
    }
};
::testing::Environment* const gCamerasEnvironment = ::testing::AddGlobalTestEnvironment(new CamerasEnvironment);

// NaN makes every ordered comparison false, so it tells a check written as "not greater" apart
// from one written as "less or equal".
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The values differ from the defaults tested below, such as near 0.5 against 0.3 and far 250
// against 1000, so a field that a read skips shows up in ExpectFilled. The mask 0x00F0F00F reads
// differently with its bytes reversed, which exposes a missed swap, and has bit 5 clear, so the
// widening of old masks cannot affect it. A new stored field belongs in both functions.
void FillCamera(Camera& camera)
{
    camera.SetClearFlags(kCameraClearDepthOnly);
    camera.SetBackgroundColor(ColorRGBA(0.25f, 0.5f, 0.75f, 1.0f));
    camera.SetNormalizedViewportRect(Rectf(0.1f, 0.2f, 0.5f, 0.25f));
    camera.SetNear(0.5f);
    camera.SetFar(250.0f);
    camera.SetFieldOfView(45.0f);
    camera.SetOrthographic(true);
    camera.SetOrthographicSize(7.5f);
    camera.SetDepth(-2.0f);
    camera.SetCullingMask(0x00F0F00Fu);
    camera.SetRenderingPath(kRenderPathDeferredLighting);
    camera.SetTargetTexture(PPtr<RenderTexture>(88));
    camera.SetTargetDisplay(3);
    camera.SetHDR(true);
    camera.SetUseOcclusionCulling(false);
    camera.SetStereoConvergence(4.0f);
    camera.SetStereoSeparation(0.5f);
}

// Exact float comparison is right here, because the values are only copied as bits and are
// compared with the same literals that FillCamera used.
void ExpectFilled(const Camera& camera)
{
    EXPECT_EQ(camera.GetClearFlags(), kCameraClearDepthOnly);
    EXPECT_EQ(camera.GetBackgroundColor().b, 0.75f);
    EXPECT_EQ(camera.GetNormalizedViewportRect(), Rectf(0.1f, 0.2f, 0.5f, 0.25f));
    EXPECT_EQ(camera.GetNear(), 0.5f);
    EXPECT_EQ(camera.GetFar(), 250.0f);
    EXPECT_EQ(camera.GetFieldOfView(), 45.0f);
    EXPECT_TRUE(camera.GetOrthographic());
    EXPECT_EQ(camera.GetOrthographicSize(), 7.5f);
    EXPECT_EQ(camera.GetDepth(), -2.0f);
    EXPECT_EQ(camera.GetCullingMask(), 0x00F0F00Fu);
    EXPECT_EQ(camera.GetRenderingPath(), kRenderPathDeferredLighting);
    EXPECT_EQ(camera.GetTargetTexture().GetInstanceID(), 88);
    EXPECT_EQ(camera.GetTargetDisplay(), 3u);
    EXPECT_TRUE(camera.GetHDR());
    EXPECT_FALSE(camera.GetUseOcclusionCulling());
    EXPECT_EQ(camera.GetStereoConvergence(), 4.0f);
    EXPECT_EQ(camera.GetStereoSeparation(), 0.5f);
}

// A BitField record as older files stored it.
struct OldBitField
{
    std::uint32_t m_Bits = 0;
    static const char* GetTypeString() { return "BitField"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        // The version sets this record apart from today's BitField, which the type tree test finds
        // at version 2. With the same number the reader would have no sign that the mask is old.
        transfer.DeclareVersion(1);
        transfer.Transfer(m_Bits, "m_Bits");
    }
};
// Carries the mask alone. The type and field names match the real camera's, so the safe read can
// pair the mask by name, and it has to accept that the other fields are absent.
struct OldCameraData
{
    OldBitField mask;
    static const char* GetTypeString() { return "Camera"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(mask, "m_CullingMask");
    }
};
} // namespace

TEST_F(CameraTest, IsClassTwentyOnBehaviourAndResetGivesTheDefaults)
{
    const ClassInfo* info = FindClassInfo(ClassID::Camera);
    ASSERT_NE(info, nullptr);
    EXPECT_STREQ(info->name.c_str(), "Camera");
    EXPECT_TRUE(IsDerivedFrom(ClassID::Camera, ClassID::Behaviour));
    Camera* camera = NewLooseCamera();
    EXPECT_EQ(camera->GetNormalizedViewportRect(), Rectf(0.0f, 0.0f, 1.0f, 1.0f));
    EXPECT_EQ(camera->GetBackgroundColor().r, 49.0f / 255.0f);
    EXPECT_EQ(camera->GetBackgroundColor().a, 5.0f / 255.0f);
    EXPECT_EQ(camera->GetRenderingPath(), kRenderPathUsePlayerSettings);
    EXPECT_EQ(camera->GetClearFlags(), kCameraClearSkybox);
    EXPECT_EQ(camera->GetNear(), 0.3f);
    EXPECT_EQ(camera->GetFar(), 1000.0f);
    EXPECT_EQ(camera->GetFieldOfView(), 60.0f);
    EXPECT_EQ(camera->GetOrthographicSize(), 5.0f);
    EXPECT_EQ(camera->GetAspect(), 1.0f);
    // Reset does not touch the mask, as the end of this test shows, so this value comes from
    // construction.
    EXPECT_EQ(camera->GetCullingMask(), 0xFFFFFFFFu);
    EXPECT_TRUE(camera->GetEnabled());
    // Reset leaves the mask and the stereo values alone.
    camera->SetCullingMask(4u);
    camera->SetStereoSeparation(1.0f);
    camera->Reset();
    EXPECT_EQ(camera->GetCullingMask(), 4u);
    EXPECT_EQ(camera->GetStereoSeparation(), 1.0f);
}

TEST_F(CameraTest, StoredFieldsCarryTheirNamesTypesAndFlags)
{
    Camera* camera = NewLooseCamera();
    TypeTree tree;
    GenerateTypeTree(*camera, tree, 0);
    EXPECT_EQ(tree.m_Version, 2);
    // One stored field: its path, with a dot stepping into a nested record, its type name and its
    // flags. The odd spellings, such as "near clip plane" and "m_BackGroundColor", are the stored
    // names themselves. Tidying one would stop data already written from matching by name.
    struct Row
    {
        const char* path;
        const char* type;
        std::uint32_t flags;
    };
    const Row rows[] = {
        {"m_ClearFlags", "unsigned int", 0x800},      {"m_BackGroundColor", "ColorRGBA", 0x800},
        {"m_NormalizedViewPortRect", "Rectf", 0},     {"near clip plane", "float", 0},
        {"far clip plane", "float", 0},               {"field of view", "float", 0x800},
        {"orthographic", "bool", 0},                  {"orthographic size", "float", 0},
        {"m_Depth", "float", 0},                      {"m_CullingMask", "BitField", 0},
        {"m_CullingMask.m_Bits", "unsigned int", 0x400001}, {"m_RenderingPath", "int", 0},
        {"m_TargetTexture", "PPtr<RenderTexture>", 0}, {"m_TargetDisplay", "unsigned int", 0},
        {"m_HDR", "bool", 0},                         {"m_OcclusionCulling", "bool", 0},
        {"m_StereoConvergence", "float", 0},          {"m_StereoSeparation", "float", 0},
    };
    for (const Row& row : rows)
    {
        const TypeTree* node = FindTypeTreeChildByPath(tree, row.path);
        ASSERT_NE(node, nullptr) << row.path;
        EXPECT_STREQ(node->m_Type.c_str(), row.type) << row.path;
        // Without alignment and the math types' own flag.
        EXPECT_EQ(node->m_MetaFlag & ~0x204000u, row.flags) << row.path;
    }
    EXPECT_EQ(FindTypeTreeChildByPath(tree, "m_CullingMask")->m_Version, 2);
    // The bit 0x4000 marks padding after a field. A lone bool is padded at once, but m_HDR and
    // m_OcclusionCulling share one word, so only the second carries the mark: 1 + 1 + 2 bytes of
    // padding make 4. Marking m_HDR too would move every later field.
    EXPECT_NE(FindTypeTreeChildByPath(tree, "orthographic")->m_MetaFlag & 0x4000u, 0u);
    EXPECT_NE(FindTypeTreeChildByPath(tree, "m_OcclusionCulling")->m_MetaFlag & 0x4000u, 0u);
    EXPECT_EQ(FindTypeTreeChildByPath(tree, "m_HDR")->m_MetaFlag & 0x4000u, 0u);
}

// One filled camera goes through three readers: the native one, the byte-swapped one, and the safe
// one that matches fields by the type tree. The parts of the expected size add up to 104 bytes, so
// a field added, dropped or padded differently fails here first.
TEST_F(CameraTest, RoundTripsNativeByteSwappedAndThroughTheTypeTree)
{
    Camera* source = NewLooseCamera();
    FillCamera(*source);
    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);
    // Game object reference, enabled + pad, flags, colour, rect, three planes, orthographic + pad,
    // size and depth, mask, path, target reference, display, two bools + pad, stereo pair.
    EXPECT_EQ(bytes.size(), 8u + 4u + 4u + 16u + 16u + 12u + 4u + 8u + 4u + 4u + 8u + 4u + 4u + 8u);

    Camera* native = NewLooseCamera();
    ReadObjectFromMemory(*native, bytes, 0);
    ExpectFilled(*native);

    TypeTree tree;
    GenerateTypeTree(*source, tree, 0);
    // Swapping works on a copy and takes the width of each value from the tree, so the tree must
    // describe the same layout as the bytes. The two reads after it share this swapped copy.
    ByteArray swapped = bytes;
    ASSERT_TRUE(SwapByteOrderByTypeTree(swapped, tree));
    Camera* fromSwapped = NewLooseCamera();
    EXPECT_FALSE(ReadObjectByteSwapped(*fromSwapped, swapped).failed);
    ExpectFilled(*fromSwapped);

    Camera* safe = NewLooseCamera();
    EXPECT_FALSE(SafeReadObject(*safe, swapped, tree, TransferOptions::ByteSwapped).failed);
    ExpectFilled(*safe);
}

TEST_F(CameraTest, CutOrDamagedDataFailsWithoutReadingPastTheEnd)
{
    Camera* source = NewLooseCamera();
    FillCamera(*source);
    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);
    TypeTree tree;
    GenerateTypeTree(*source, tree, 0);
    // With 104 bytes in full, the lengths are 0, 7, 52 and 103. Seven ends inside the eight-byte
    // game object reference, 52 ends just after the near plane, and 103 lacks only the last byte
    // of the stereo separation. Each one must be reported as failed.
    for (std::size_t length : {std::size_t(0), std::size_t(7), bytes.size() / 2, bytes.size() - 1})
    {
        ByteArray cut = bytes;
        cut.resize(length);
        Camera* target = NewLooseCamera();
        EXPECT_TRUE(SafeReadObject(*target, cut, tree).failed) << length;
        DeleteObject(target);
    }
    // Flipped bytes read as other values, never out of bounds; the repairs then hold.
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        ByteArray flipped = bytes;
        // Inverts all eight bits of one byte, moving through the data one byte per pass. The
        // result of the read is not checked, since a changed value can still be well formed; only
        // the state after CheckConsistency counts.
        flipped[i] ^= 0xFF;
        Camera* target = NewLooseCamera();
        SafeReadObject(*target, flipped, tree);
        target->CheckConsistency();
        // The stored path is 2. With its low byte inverted it reads as 253 and must come back as
        // 2; with its top byte inverted it is negative and must come back as -1.
        EXPECT_GE(target->GetRenderingPath(), -1);
        EXPECT_LE(target->GetRenderingPath(), 2);
        // Compares against the repaired near plane, which may itself have changed: inverting the
        // byte with the sign turns 0.5 into -2, and an orthographic camera keeps that. The
        // infinity case is let through because adding 0.01 to an infinite near plane changes
        // nothing.
        EXPECT_TRUE(target->GetFar() >= target->GetNear() + 0.01f || std::isinf(target->GetNear())) << i;
        DeleteObject(target);
    }
}

// An old mask with bit 5 set gains the upper sixteen bits: 0x20 becomes 0xFFFF0020 and 0x21
// becomes 0xFFFF0021. Without that bit the mask stays as stored, so 0x01 remains 0x01.
TEST_F(CameraTest, OldMaskWithLayerFiveOpensTheUpperLayers)
{
    for (std::uint32_t stored : {0x20u, 0x21u, 0x01u})
    {
        OldCameraData old;
        old.mask.m_Bits = stored;
        // The tree and the bytes both come from the same old record, so they agree with each other
        // while differing from today's camera.
        const TypeTree tree = BuildTypeTree(old);
        const ByteArray bytes = WriteValue(old);
        Camera* camera = NewLooseCamera();
        EXPECT_FALSE(SafeReadObject(*camera, bytes, tree).failed);
        EXPECT_EQ(camera->GetCullingMask(), (stored & 0x20u) != 0 ? (stored | 0xFFFF0000u) : stored) << stored;
    }
}

TEST_F(CameraTest, ReferenceRemappingVisitsOnlyTheTargetTexture)
{
    Camera* camera = NewLooseCamera();
    camera->SetTargetTexture(PPtr<RenderTexture>(40));
    camera->SetReplacementShader(PPtr<Shader>(50), "RenderType");
    // Records each id it is asked about and answers with a different one, so the test can see both
    // which references were visited and that the answer was written back: 40 becomes 1040. The
    // replacement shader is not among the stored fields, so its 50 stays.
    struct Shift : GenerateIDFunctor
    {
        std::int32_t GenerateInstanceID(std::int32_t id, std::uint32_t) override
        {
            seen.push_back(id);
            return id + 1000;
        }
        std::vector<std::int32_t> seen;
    } functor;
    RemapPPtrTransfer transfer(0, true);
    transfer.SetGenerateIDFunctor(&functor);
    camera->VirtualRedirectTransfer(transfer);
    // The game object reference (none here), then the target.
    EXPECT_EQ(functor.seen, (std::vector<std::int32_t>{0, 40}));
    EXPECT_EQ(camera->GetTargetTexture().GetInstanceID(), 1040);
    EXPECT_EQ(camera->GetReplacementShader().GetInstanceID(), 50);
}

// A perspective near plane is raised to at least 0.01, while an orthographic one may be zero or
// negative. The far plane must then lie at least 0.01 beyond the repaired near plane, so near has
// to be settled first: -4 and -5 become 0.01 and 0.02 in perspective, but -4 and -3.99 in
// orthographic. A NaN near plane becomes 0.01 or 0.3 by projection. The path is held between -1
// and 2.
TEST_F(CameraTest, ConsistencyRepairsClipPlanesAndPath)
{
    struct Row
    {
        bool orthographic;
        float nearClip, farClip;
        int path;
        float expectNear, expectFar;
        int expectPath;
    };
    const Row rows[] = {
        {false, 0.3f, 1000.0f, -1, 0.3f, 1000.0f, -1},
        {false, 0.0f, 1000.0f, 5, 0.01f, 1000.0f, 2},
        {false, -4.0f, -5.0f, -9, 0.01f, 0.02f, -1},
        {true, -4.0f, -5.0f, 0, -4.0f, -3.99f, 0},
        {true, 0.0f, 0.0f, 1, 0.0f, 0.01f, 1},
        {false, 2.0f, 2.0f, 1, 2.0f, 2.01f, 1},
        {false, kNaN, kNaN, 1, 0.01f, 0.02f, 1},
        {true, kNaN, 10.0f, 1, 0.3f, 10.0f, 1},
        {false, 1.0f, kNaN, 1, 1.0f, 1.01f, 1},
    };
    Camera* camera = NewLooseCamera();
    // The rows share one camera, so each sets all four inputs of the repair; otherwise a value
    // repaired for the row before would leak in.
    for (const Row& row : rows)
    {
        camera->SetOrthographic(row.orthographic);
        camera->SetNear(row.nearClip);
        camera->SetFar(row.farClip);
        camera->SetRenderingPath(row.path);
        camera->CheckConsistency();
        // The expected planes include sums such as 2 + 0.01, which rounding can shift slightly,
        // hence the tolerant comparison.
        EXPECT_FLOAT_EQ(camera->GetNear(), row.expectNear) << row.nearClip;
        EXPECT_FLOAT_EQ(camera->GetFar(), row.expectFar) << row.farClip;
        EXPECT_EQ(camera->GetRenderingPath(), row.expectPath);
    }
}

// The viewport must overlap the unit square with a real area: x = 1 or x = -1 at width 1 only
// touches an edge and fails, while 0.5 at width 1 is partly visible and passes. Perspective needs
// a positive near plane, a far plane beyond it and a nonzero field of view. Orthographic ignores
// the field of view and allows a negative near plane, but needs a nonzero size, of either sign.
TEST_F(CameraTest, ValidToRenderOnlyWithAVisibleViewportAndASoundProjection)
{
    struct Row
    {
        Rectf viewport;
        bool orthographic;
        float nearClip, farClip, fov, size;
        bool valid;
    };
    const Row rows[] = {
        {Rectf(0, 0, 1, 1), false, 0.3f, 1000.0f, 60.0f, 5.0f, true},
        {Rectf(0, 0, 0, 1), false, 0.3f, 1000.0f, 60.0f, 5.0f, false},
        {Rectf(0, 0, 1, 1e-6f), false, 0.3f, 1000.0f, 60.0f, 5.0f, false},
        {Rectf(1, 0, 1, 1), false, 0.3f, 1000.0f, 60.0f, 5.0f, false},
        {Rectf(-1, 0, 1, 1), false, 0.3f, 1000.0f, 60.0f, 5.0f, false},
        {Rectf(0, -1.5f, 1, 1), false, 0.3f, 1000.0f, 60.0f, 5.0f, false},
        {Rectf(0.5f, 0.5f, 1, 1), false, 0.3f, 1000.0f, 60.0f, 5.0f, true},
        {Rectf(0, 0, 1, 1), false, 5.0f, 5.0f, 60.0f, 5.0f, false},
        {Rectf(0, 0, 1, 1), false, 0.0f, 10.0f, 60.0f, 5.0f, false},
        {Rectf(0, 0, 1, 1), false, 0.3f, 10.0f, 0.0f, 5.0f, false},
        {Rectf(0, 0, 1, 1), true, -1.0f, 10.0f, 0.0f, 5.0f, true},
        {Rectf(0, 0, 1, 1), true, 0.3f, 10.0f, 60.0f, 0.0f, false},
        {Rectf(0, 0, 1, 1), true, 0.3f, 10.0f, 60.0f, -2.0f, true},
        {Rectf(0, 0, kNaN, 1), false, 0.3f, 10.0f, 60.0f, 5.0f, false},
        {Rectf(0, 0, 1, 1), false, 0.3f, kNaN, 60.0f, 5.0f, false},
    };
    Camera* camera = NewLooseCamera();
    for (const Row& row : rows)
    {
        // CheckConsistency is not called between the setters and the question, so IsValidToRender
        // has to reject bad values by itself.
        camera->SetNormalizedViewportRect(row.viewport);
        camera->SetOrthographic(row.orthographic);
        camera->SetNear(row.nearClip);
        camera->SetFar(row.farClip);
        camera->SetFieldOfView(row.fov);
        camera->SetOrthographicSize(row.size);
        // The pointer difference prints the index of the failing row. It works only because the
        // loop binds the row by reference; a copy would not lie inside the array.
        EXPECT_EQ(camera->IsValidToRender(), row.valid) << &row - rows;
    }
}

namespace
{
// The defaults describe a modest device: forward rendering with shader level 30, but no deferred
// path, render textures, HDR format or anti-aliasing. A test switches on just what it needs.
struct FakeDevice
{
    int playerPath = 1;
    bool deferred = false;
    int shaderLevel = 30;
    bool renderTextures = false;
    bool hdrFormat = false;
    int antiAliasing = 0;
    bool stereo = false;
};
FakeDevice gDevice;
// The entries are matched by position, and several have the same shape, so a swapped pair would
// still compile and answer the wrong question. Each reads gDevice when called, so changing gDevice
// takes effect without installing the environment again.
const CameraEnvironment kFakeEnvironment = {
    [] { return gDevice.playerPath; },  [] { return gDevice.deferred; },  [] { return gDevice.shaderLevel; },
    [] { return gDevice.renderTextures; }, [] { return gDevice.hdrFormat; }, [] { return gDevice.antiAliasing; },
    [] { return gDevice.stereo; },
};
} // namespace

// Path 2 needs deferred support, render textures and a perspective camera, and otherwise falls to
// 1. Path 1 needs shader level 20, and otherwise falls to 0, so a request for 2 without deferred
// support at level 10 drops twice. A request of -1 takes the player's path through the same steps,
// and an unknown player path such as 7 comes out unchanged.
TEST_F(CameraTest, RenderingPathFollowsTheDeviceAndThePlayerSettings)
{
    SetCameraEnvironment(&kFakeEnvironment);
    struct Row
    {
        int requested, player;
        bool deferred, renderTextures, orthographic;
        int shaderLevel, expected;
    };
    const Row rows[] = {
        {2, 1, true, true, false, 30, 2},   {2, 1, false, true, false, 30, 1}, {2, 1, true, false, false, 30, 1},
        {2, 1, true, true, true, 30, 1},    {2, 1, false, true, false, 10, 0}, {1, 2, true, true, false, 20, 1},
        {1, 2, true, true, false, 19, 0},   {0, 2, true, true, false, 30, 0},  {-1, 2, true, true, false, 30, 2},
        {-1, 1, true, true, false, 10, 0},  {-1, 7, true, true, false, 30, 7},
    };
    Camera* camera = NewLooseCamera();
    for (const Row& row : rows)
    {
        gDevice = FakeDevice();
        gDevice.playerPath = row.player;
        gDevice.deferred = row.deferred;
        gDevice.renderTextures = row.renderTextures;
        gDevice.shaderLevel = row.shaderLevel;
        camera->SetRenderingPath(row.requested);
        camera->SetOrthographic(row.orthographic);
        EXPECT_EQ(camera->CalculateRenderingPath(), row.expected) << &row - rows;
    }
}

TEST_F(CameraTest, HDRNeedsTheFormatAndNoForwardAntiAliasing)
{
    SetCameraEnvironment(&kFakeEnvironment);
    gDevice = FakeDevice();
    Camera* camera = NewLooseCamera();
    camera->SetRenderingPath(kRenderPathForward);
    camera->SetHDR(true);
    EXPECT_FALSE(camera->CalculateUsingHDR());
    gDevice.hdrFormat = true;
    EXPECT_TRUE(camera->CalculateUsingHDR());
    gDevice.antiAliasing = 4;
    EXPECT_FALSE(camera->CalculateUsingHDR());
    // Both switches are needed. Without either, the path would fall back to forward, where the
    // anti-aliasing of 4 set above still rules HDR out.
    gDevice.deferred = true;
    gDevice.renderTextures = true;
    camera->SetRenderingPath(kRenderPathDeferredLighting);
    EXPECT_TRUE(camera->CalculateUsingHDR());
    camera->SetHDR(false);
    EXPECT_FALSE(camera->CalculateUsingHDR());

    // Loading warns about what will not happen, once each, naming the camera.
    SceneLogCapture log;
    // The fresh device loses the HDR format set earlier, and anti-aliasing is on again with the
    // forward path, so both reasons for a warning hold at once.
    gDevice = FakeDevice();
    gDevice.antiAliasing = 2;
    camera->SetRenderingPath(kRenderPathForward);
    camera->SetHDR(true);
    camera->AwakeAfterLoad(1);
    EXPECT_EQ(log.CountContaining("HDR and MultisampleAntiAliasing (in Forward Rendering Path) is not supported."), 1);
    EXPECT_EQ(log.CountContaining("HDR RenderTexture format is not supported on this platform."), 1);
}

namespace
{
std::vector<std::int32_t> gNamedObjects;

// Keeps only the instance id a log entry names and leaves the text arguments unchanged. It is
// installed as a plain function, so what it sees goes into the global list, which a test must
// clear first.
void RecordNamedObject(const EngineString&, EngineString&, EngineString&, int, EngineString&, long&, LogEntryMode,
                       int instanceID)
{
    gNamedObjects.push_back(instanceID);
}
} // namespace

// The device gives two reasons to warn, as in the test before, but the handler destroys the camera
// during the first. Loading must then stop: a second entry in the list would mean that the code
// went on with a camera that is gone, or named the one made in its place.
TEST_F(CameraTest, AHandlerThatDestroysTheCameraWhileItWarnsOnLoadNamesNoOtherCamera)
{
    SetCameraEnvironment(&kFakeEnvironment);
    gDevice = FakeDevice();
    gDevice.antiAliasing = 2;
    Camera* camera = NewLooseCamera();
    camera->SetRenderingPath(kRenderPathForward);
    camera->SetHDR(true);
    // Read now, because the camera no longer exists when the id is compared.
    const std::int32_t cameraID = camera->GetInstanceID();
    Camera* other = nullptr;
    gNamedObjects.clear();
    const LogEntryRewriteHook previousHook = GetLogEntryRewriteHook();
    SetLogEntryRewriteHook(&RecordNamedObject);
    {
        // The handler frees the camera and makes another in its memory at the first warning.
        ScopedReportAction handler([&] {
            DestroyObjectImmediate(camera);
            other = NewLooseCamera();
        });
        camera->AwakeAfterLoad(1);
        EXPECT_TRUE(handler.Ran());
    }
    // Put back before the assertions, since a failing ASSERT_NE leaves the test at once and would
    // keep the recording hook installed for later tests.
    SetLogEntryRewriteHook(previousHook);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(gNamedObjects, std::vector<std::int32_t>{cameraID}) << "the warnings end with the camera";
    DestroyObjectImmediate(other);
}

TEST_F(CameraTest, LayerCullDistancesNeedExactlyThirtyTwoValues)
{
    Camera* camera = NewLooseCamera();
    // Holds one more than the accepted count, so offering 33 values stays inside the array.
    float values[33];
    for (int i = 0; i < 33; ++i)
        values[i] = float(i);
    EXPECT_FALSE(camera->SetLayerCullDistances(values, 31));
    EXPECT_FALSE(camera->SetLayerCullDistances(values, 33));
    // The source holds 5 at this index, so 0 shows that the refused calls stored nothing here.
    EXPECT_EQ(camera->GetLayerCullDistances()[5], 0.0f);
    EXPECT_TRUE(camera->SetLayerCullDistances(values, 32));
    EXPECT_EQ(camera->GetLayerCullDistances()[31], 31.0f);
}

// Both cameras need game objects, because the copy also carries over position, scale and layer.
// The source has HDR on and the destination has it off, so a copied HDR flag would show.
TEST_F(CameraTest, CopyFromTakesTheViewButKeepsHDRAndTheFrustum)
{
    Camera* source = MakeCamera("Source");
    Camera* destination = MakeCamera("Destination");
    FillCamera(*source);
    // Drops the id 88 that FillCamera set, as this test creates no render texture for it.
    source->SetTargetTexture(PPtr<RenderTexture>());
    TransformOf(source)->SetPosition(Vector3f(1.0f, 2.0f, 3.0f));
    TransformOf(source)->SetLocalScale(Vector3f(2.0f, 2.0f, 2.0f));
    source->GetGameObject()->SetLayer(9);
    destination->SetHDR(false);
    destination->CopyFrom(*source);
    EXPECT_EQ(destination->GetFieldOfView(), 45.0f);
    EXPECT_EQ(destination->GetDepth(), -2.0f);
    EXPECT_FALSE(destination->GetHDR());
    EXPECT_EQ(TransformOf(destination)->GetPosition().z, 3.0f);
    EXPECT_EQ(TransformOf(destination)->GetLocalScale().x, 2.0f);
    EXPECT_EQ(destination->GetGameObject()->GetLayer(), 9u);
}

TEST_F(CameraTest, TransformMovesMarkOnlyTheView)
{
    Camera* camera = MakeCamera();
    // Asking for the combined matrix brings view and projection up to date and clears their marks.
    // Without this, marks left from creation would hide what the move does.
    camera->GetWorldToClipMatrix();
    EXPECT_FALSE(camera->IsWorldToCameraDirty());
    EXPECT_FALSE(camera->IsProjectionDirty());
    TransformOf(camera)->SetPosition(Vector3f(0.0f, 0.0f, 5.0f));
    EXPECT_TRUE(camera->IsWorldToCameraDirty());
    EXPECT_TRUE(camera->IsWorldToClipDirty());
    EXPECT_FALSE(camera->IsProjectionDirty());
    // The camera looks down its negative z axis, so a world point has the view depth 5 - z, and
    // the translation entry is +5, not -5. This comes last because reading the matrix recomputes
    // it.
    EXPECT_FLOAT_EQ(camera->GetWorldToCameraMatrix().Get(2, 3), 5.0f);
}
