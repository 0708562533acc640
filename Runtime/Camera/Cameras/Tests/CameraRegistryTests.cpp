/*
 * Checks how the camera registry sorts, lists and renders cameras, using real scene objects made
 * through the CameraTest fixture. Tests that run a pass install kRecordingHooks, whose cull and
 * render callbacks talk to the test through globals: the test names a camera to disable, destroy
 * or enable, runs the pass, then reads gRendered. Those globals outlive a test, so the tests that
 * read gRendered clear it first. CameraTargetTest adds a recording device and a fixed-size render
 * texture for cameras that draw off screen.
 */
#include "Runtime/Camera/Cameras/Tests/CameraTestSupport.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Textures/Classes/Texture.h"

#include <string>
#include <vector>

namespace
{
// An entry that no longer resolves becomes "?", so a dangling reference shows up as a readable
// mismatch instead of a null access.
std::vector<std::string> Names(const std::vector<PPtr<Camera>>& cameras)
{
    std::vector<std::string> names;
    for (const PPtr<Camera>& camera : cameras)
        names.push_back(camera.Dereference() != nullptr ? camera->GetGameObject()->GetName() : "?");
    return names;
}

std::vector<std::string> gRendered;
// Enabled by the next render callback, which then empties the list, so this happens once per
// filling.
std::vector<Camera*> gToEnable;
// Compared by address and not reset by the callbacks: a test that sets it has to null it again, or
// a later camera at the same address would be disabled too.
Camera* gDisableInCull = nullptr;
Camera* gDestroyInCull = nullptr;
// Taken inside the cull callback just after the destruction, so it shows what the registry answers
// while a pass is still running.
std::vector<Camera*> gListedInCull;
int gCountedInCull = 0;

void* RecordCull(Camera& camera)
{
    if (&camera == gDisableInCull)
        camera.SetEnabled(false);
    // Waits for the cull of some other camera, so the camera whose address is returned below is
    // still alive.
    if (gDestroyInCull != nullptr && gDestroyInCull != &camera)
    {
        DestroyObjectImmediate(gDestroyInCull);
        gDestroyInCull = nullptr;
        gListedInCull = CameraRegistry::Get().GetAllCameras();
        gCountedInCull = CameraRegistry::Get().GetAllCamerasCount();
    }
    // The camera's own address is the cull result, which lets RecordRender check that a draw
    // receives the result of its own cull.
    return &camera;
}
void RecordRender(Camera& camera, void* culled, int flags)
{
    EXPECT_EQ(culled, &camera);
    EXPECT_EQ(flags, 2);
    EXPECT_EQ(CameraRegistry::Get().GetCurrentCamera(), &camera);
    gRendered.push_back(camera.GetGameObject()->GetName());
    // Enabling from inside a draw is the case under test: the registry has to hold the newcomer
    // back until the pass is over.
    for (Camera* other : gToEnable)
        other->SetEnabled(true);
    gToEnable.clear();
}
const CameraRenderHooks kRecordingHooks = {&RecordCull, &RecordRender, nullptr, nullptr, nullptr, nullptr};
} // namespace

// The list is sorted by depth, lowest first, and equal depths keep their order of arrival. Setting
// a depth or enabling again counts as a new arrival.
TEST_F(CameraTest, ActiveCamerasAreListedByDepthThenByArrival)
{
    CameraRegistry& registry = CameraRegistry::Get();
    Camera* a = MakeCamera("A");
    Camera* b = MakeCamera("B");
    Camera* c = MakeCamera("C");
    b->SetDepth(-1.0f);
    EXPECT_EQ(Names(registry.GetOnscreenCameras()), (std::vector<std::string>{"B", "A", "C"}));
    // A changed depth goes after every camera of its new depth.
    c->SetDepth(0.0f);
    // C was placed last, so A now goes behind it and B, A, C becomes B, C, A.
    a->SetDepth(0.0f);
    EXPECT_EQ(Names(registry.GetOnscreenCameras()), (std::vector<std::string>{"B", "C", "A"}));
    c->SetEnabled(false);
    EXPECT_EQ(registry.GetAllCamerasCount(), 2);
    c->GetGameObject()->SetActive(true);
    // C comes back as the newest camera of its depth, behind A.
    c->SetEnabled(true);
    EXPECT_EQ(Names(registry.GetOnscreenCameras()), (std::vector<std::string>{"B", "A", "C"}));
    // An inactive game object takes its camera out.
    a->GetGameObject()->SetActive(false);
    EXPECT_EQ(Names(registry.GetOnscreenCameras()), (std::vector<std::string>{"B", "C"}));
    // Destroying an active camera leaves the list.
    DestroyObjectImmediate(c);
    EXPECT_EQ(Names(registry.GetOnscreenCameras()), (std::vector<std::string>{"B"}));
}

// Covers both ends of the fallback: with B still listed it becomes current, and with nothing
// listed the current camera is null.
TEST_F(CameraTest, DisablingTheCurrentCameraMakesTheFirstOnscreenOneCurrent)
{
    CameraRegistry& registry = CameraRegistry::Get();
    Camera* a = MakeCamera("A");
    Camera* b = MakeCamera("B");
    a->SetDepth(3.0f);
    registry.SetCurrentCamera(a);
    a->SetEnabled(false);
    EXPECT_EQ(registry.GetCurrentCamera(), b);
    b->SetEnabled(false);
    EXPECT_EQ(registry.GetCurrentCamera(), nullptr);
}

TEST_F(CameraTest, RenderPassesDeferListChangesAndSkipCamerasDisabledInTheirCull)
{
    CameraRegistry::SetRenderHooks(&kRecordingHooks);
    gRendered.clear();
    CameraRegistry& registry = CameraRegistry::Get();
    Camera* a = MakeCamera("A");
    Camera* b = MakeCamera("B");
    Camera* late = MakeCamera("Late");
    // Depth -5 sorts Late before A and B, so inserting it at once would shift the entries that the
    // pass is walking over.
    late->SetDepth(-5.0f);
    late->SetEnabled(false);
    gToEnable = {late};
    gDisableInCull = b;
    registry.RenderOnscreenCameras();
    // Late was enabled while A drew: it joins after the pass. B turned itself off in its cull.
    EXPECT_EQ(gRendered, (std::vector<std::string>{"A"}));
    EXPECT_EQ(Names(registry.GetOnscreenCameras()), (std::vector<std::string>{"Late", "A"}));
    EXPECT_FALSE(registry.IsRendering());
    // B was current when it left: the first on-screen camera took its place.
    EXPECT_EQ(registry.GetCurrentCamera(), a);
    gRendered.clear();
    // B stays disabled, and the second pass now draws Late first because of its depth.
    gDisableInCull = nullptr;
    registry.RenderOnscreenCameras();
    EXPECT_EQ(gRendered, (std::vector<std::string>{"Late", "A"}));
}

// A is culled first and destroys B, which the pass had still to reach. B must neither draw nor
// appear in the list and count asked for in the middle of the pass.
TEST_F(CameraTest, CamerasDestroyedDuringAPassAreNotListed)
{
    CameraRegistry::SetRenderHooks(&kRecordingHooks);
    gRendered.clear();
    Camera* a = MakeCamera("A");
    Camera* b = MakeCamera("B");
    gDestroyInCull = b;
    CameraRegistry::Get().RenderOnscreenCameras();
    EXPECT_EQ(gRendered, (std::vector<std::string>{"A"}));
    EXPECT_EQ(gListedInCull, (std::vector<Camera*>{a}));
    EXPECT_EQ(gCountedInCull, 1) << "the count agrees with the list";
    gListedInCull.clear();
}

// An aspect set by hand is kept, while an implicit one follows the window: 400 by 100 gives 4. A
// height of 0 gives 1 instead of a division by zero.
TEST_F(CameraTest, WindowChangesReachImplicitAspectsOnly)
{
    Camera* a = MakeCamera("A");
    Camera* b = MakeCamera("B");
    b->SetAspect(3.0f);
    CameraRegistry::Get().SetWindowRect(Rectf(0, 0, 400, 100));
    EXPECT_FLOAT_EQ(a->GetAspect(), 4.0f);
    EXPECT_FLOAT_EQ(b->GetAspect(), 3.0f);
    CameraRegistry::Get().SetWindowRect(Rectf(0, 0, 400, 0));
    EXPECT_FLOAT_EQ(a->GetAspect(), 1.0f);
}

TEST_F(CameraTest, CurrentCameraSummaryGivesFarClipAndWidthAtFar)
{
    CameraViewSummary summary;
    EXPECT_FALSE(GetCurrentCameraSummary(summary));
    Camera* camera = MakeCamera();
    camera->SetOrthographic(true);
    camera->SetOrthographicSize(2.0f);
    camera->SetFar(50.0f);
    CameraRegistry::Get().SetCurrentCamera(camera);
    ASSERT_TRUE(GetCurrentCameraSummary(summary));
    EXPECT_TRUE(summary.orthographic);
    EXPECT_EQ(summary.farClip, 50.0f);
    // The orthographic size is half the view height, so size 2 is 4 units high and 4 * 800 / 600,
    // about 5.33, wide at any distance.
    EXPECT_NEAR(summary.viewportWidthAtFar, 4.0f * 800.0f / 600.0f, 1e-3f);
    // The velocity is the move since the last measurement times the inverse frame time.
    TransformOf(camera)->SetPosition(Vector3f(0.0f, 1.0f, 0.0f));
    // One unit along y since the last measurement, times 2, gives a velocity of 2.
    camera->UpdateVelocity(2.0f);
    GetCurrentCameraSummary(summary);
    EXPECT_EQ(summary.velocity.y, 2.0f);
    camera->SetEnabled(false);
    EXPECT_FALSE(GetCurrentCameraSummary(summary));
}

namespace
{
// A render texture of a fixed size: the registry and the rectangles only read its size.
class TestRenderTexture : public ScreenBlitProxyTexture
{
public:
    TestRenderTexture(MemoryLabel label, ObjectCreationMode mode) : ScreenBlitProxyTexture(label, mode)
    {
        SetSize(256, 128);
    }
    // Answers with the ID it is registered under below, although it derives from the proxy
    // texture.
    int GetClassIDVirtual() const override { return ClassID::RenderTexture; }
};
Object* ProduceTestRenderTexture(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(TestRenderTexture, label)(label, mode);
}
// Makes ProduceObject build a TestRenderTexture for the RenderTexture ID; the size handed over has
// to be that of the class really constructed.
void SupplyCamerasAndRenderTexture()
{
    Cameras::SupplyClassImplementations();
    SetClassImplementation(ClassID::RenderTexture, {static_cast<int>(sizeof(TestRenderTexture)),
                                                    &ProduceTestRenderTexture, nullptr, nullptr, nullptr});
}

// Starts the runtime itself instead of calling CameraTest::SetUp, because it needs its own class
// supplier and a device in place first.
class CameraTargetTest : public CameraTest
{
protected:
    void SetUp() override
    {
        // Textures take a device texture ID when they are made.
        SetGfxDevice(&m_Device);
        StartSceneRuntime(&SupplyCamerasAndRenderTexture);
        CameraRegistry::Get().SetWindowRect(Rectf(0.0f, 0.0f, 800.0f, 600.0f));
    }
    void TearDown() override
    {
        // The scene goes while the device is still set, the reverse of the order in SetUp.
        CameraTest::TearDown();
        SetGfxDevice(nullptr);
    }
    RecordingGfxDevice m_Device;
};
} // namespace

TEST_F(CameraTargetTest, ATargetTextureMovesTheCameraOffscreenAndSetsItsRectangles)
{
    CameraRegistry::SetRenderHooks(&kRecordingHooks);
    gRendered.clear();
    gDisableInCull = nullptr;
    CameraRegistry& registry = CameraRegistry::Get();
    Object* texture = ProduceObject(ClassID::RenderTexture, 0, kMemBaseObject, kCreateObjectDefault);
    Camera* screen = MakeCamera("Screen");
    Camera* offscreen = MakeCamera("Offscreen");
    offscreen->SetNormalizedViewportRect(Rectf(0.5f, 0.0f, 0.5f, 1.0f));
    offscreen->SetTargetTexture(PPtr<RenderTexture>(texture->GetInstanceID()));
    EXPECT_EQ(Names(registry.GetOnscreenCameras()), (std::vector<std::string>{"Screen"}));
    EXPECT_EQ(Names(registry.GetOffscreenCameras()), (std::vector<std::string>{"Offscreen"}));
    EXPECT_EQ(offscreen->GetTargetRect(false), Rectf(0, 0, 256, 128));
    // The right half of a 256 by 128 target: x is 0.5 * 256 = 128, and the width is 128 as well.
    EXPECT_EQ(offscreen->GetPixelRect(false), Rectf(128, 0, 128, 128));
    EXPECT_FALSE(offscreen->GetStereoEnabled());
    // The camera's reference to a texture of another class is no target.
    EXPECT_EQ(screen->ResolveTargetTexture(), nullptr);

    registry.SetCurrentViewport({1, 2, 3, 4});
    registry.RenderOffscreenCameras();
    EXPECT_EQ(gRendered, (std::vector<std::string>{"Offscreen"}));
    // The viewport set before the off-screen pass stands again after it.
    EXPECT_EQ(registry.GetCurrentViewport().width, 3);
    std::vector<Camera*> all = registry.GetAllCameras();
    EXPECT_EQ(all, (std::vector<Camera*>{screen, offscreen}));

    // A destroyed target leaves the camera drawing to the screen rectangle.
    DeleteObject(texture);
    EXPECT_EQ(offscreen->GetTargetRect(false), Rectf(0, 0, 800, 600));
    offscreen->SetTargetTexture(PPtr<RenderTexture>());
    EXPECT_EQ(Names(registry.GetOnscreenCameras()), (std::vector<std::string>{"Screen", "Offscreen"}));
}

TEST_F(CameraTargetTest, CopyFromListsTheCameraByTheCopiedDepthAndTarget)
{
    CameraRegistry& registry = CameraRegistry::Get();
    Object* texture = ProduceObject(ClassID::RenderTexture, 0, kMemBaseObject, kCreateObjectDefault);
    Camera* a = MakeCamera("A");
    Camera* b = MakeCamera("B");
    Camera* deep = MakeCamera("Deep");
    deep->SetDepth(5.0f);
    deep->SetEnabled(false);
    Camera* targeted = MakeCamera("Targeted");
    targeted->SetTargetTexture(PPtr<RenderTexture>(texture->GetInstanceID()));
    targeted->SetEnabled(false);
    // A takes depth 5 and moves behind B. It stays listed although Deep is disabled, so the
    // enabled state is not copied.
    a->CopyFrom(*deep);
    EXPECT_EQ(Names(registry.GetOnscreenCameras()), (std::vector<std::string>{"B", "A"}));
    // The copied target moves B from the on-screen to the off-screen list without a call to
    // SetTargetTexture.
    b->CopyFrom(*targeted);
    EXPECT_EQ(Names(registry.GetOnscreenCameras()), (std::vector<std::string>{"A"}));
    EXPECT_EQ(Names(registry.GetOffscreenCameras()), (std::vector<std::string>{"B"}));
    EXPECT_EQ(b->ResolveTargetTexture(), texture);
    DeleteObject(texture);
}

// Hooks are sorted by queue number, equal numbers keep the order of adding, and one object may be
// added under several numbers. Removal goes by object, so both entries of projector disappear
// together.
TEST_F(CameraTest, RenderHooksAreOrderedByQueueAndRemovedByObject)
{
    CameraRegistry& registry = CameraRegistry::Get();
    int halo = 0, projector = 0, other = 0;
    registry.AddRenderHook(&projector, 2501);
    registry.AddRenderHook(&halo, 3000);
    registry.AddRenderHook(&other, 2501);
    registry.AddRenderHook(&projector, 1000);
    std::vector<std::pair<std::int32_t, void*>> order(registry.GetRenderHooks().begin(), registry.GetRenderHooks().end());
    EXPECT_EQ(order, (std::vector<std::pair<std::int32_t, void*>>{
                         {1000, &projector}, {2501, &projector}, {2501, &other}, {3000, &halo}}));
    registry.RemoveRenderHooks(&projector);
    order.assign(registry.GetRenderHooks().begin(), registry.GetRenderHooks().end());
    EXPECT_EQ(order, (std::vector<std::pair<std::int32_t, void*>>{{2501, &other}, {3000, &halo}}));
}
