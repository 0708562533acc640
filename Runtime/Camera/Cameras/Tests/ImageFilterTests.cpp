// A camera's image filters: their order, the chain of intermediate textures they run through (HDR
// to LDR where a filter asks), what goes back to the texture pool, and filters whose scripts
// destroy the textures they are handed.
#include "Runtime/Camera/Cameras/ImageFilters.h"
#include "Runtime/Camera/Cameras/Tests/CameraTestSupport.h"
#include "Runtime/Camera/Cameras/Tests/SurfaceKeepingDevice.h"
#include "Runtime/Foundation/Log/ScopedReportAction.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/RecordingGfxDevice.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Textures/Classes/RenderTexture.h"
#include "Runtime/Textures/Classes/TempRenderTexturePool.h"
#include "Runtime/Textures/Classes/TextureClasses.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int kScriptClass = ClassID::ParticleAnimator;

struct FilterCall
{
    std::int32_t behaviour;
    RenderTexture* source;
    RenderTexture* destination;
    int sourceFormat;
};
std::vector<FilterCall> gCalls;
std::function<void(RenderTexture*, RenderTexture*)> gInFilter;

void RecordFilter(Object* behaviour, Object* source, Object* destination)
{
    RenderTexture* from = static_cast<RenderTexture*>(source);
    gCalls.push_back({behaviour->GetInstanceID(), from, static_cast<RenderTexture*>(destination),
                      from != nullptr ? from->GetColorFormat() : -1});
    if (gInFilter)
        gInFilter(from, static_cast<RenderTexture*>(destination));
}

void OtherFilter(Object*, Object*, Object*) {}

// Surfaces for render textures, and records for the back buffer; a chosen texture's surfaces may be
// refused (its Create fails), and a discard of a surface the device no longer has is counted.
class SurfaceDevice final : public SurfaceKeepingDevice
{
public:
    SurfaceDevice()
    {
        backBufferColor.backBuffer = backBufferDepth.backBuffer = true;
        m_BackBufferColor = &backBufferColor;
        m_BackBufferDepth = &backBufferDepth;
    }
    RenderSurfaceHandle CreateRenderColorSurface(TextureID texture, int width, int height, int samples, int depth,
                                                 TextureDimension dim, int format, UInt32 flags) override
    {
        refusingDepth = refuseCreate > 0 && --refuseCreate == 0;
        if (refusingDepth)
            return nullptr;
        return SurfaceKeepingDevice::CreateRenderColorSurface(texture, width, height, samples, depth, dim, format, flags);
    }
    RenderSurfaceHandle CreateRenderDepthSurface(TextureID texture, int width, int height, int samples,
                                                 TextureDimension dim, int depthFormat, UInt32 flags) override
    {
        if (refusingDepth)
        {
            refusingDepth = false;
            return nullptr;
        }
        return SurfaceKeepingDevice::CreateRenderDepthSurface(texture, width, height, samples, dim, depthFormat, flags);
    }
    void DiscardContents(RenderSurfaceHandle& surface) override
    {
        RecordingGfxDevice::DiscardContents(surface);
        bool known = surface == &backBufferColor || surface == &backBufferDepth;
        for (const auto& kept : surfaces)
            known = known || kept.get() == surface;
        unknownDiscards += known ? 0 : 1;
    }
    RenderSurfaceBase backBufferColor{}, backBufferDepth{};
    // The texture Create (counted from 1) whose surfaces are refused; 0 none.
    int refuseCreate = 0;
    bool refusingDepth = false;
    int unknownDiscards = 0;
};

void SupplyClasses()
{
    Cameras::SupplyClassImplementations();
    TextureClasses::SupplyClassImplementations();
    UseRecordingComponentFor<kScriptClass>();
}

class ImageFilterTest : public CameraTest
{
protected:
    void SetUp() override
    {
        StartSceneRuntime(&SupplyClasses);
        SetGfxDevice(&m_Device);
        CreateTempRenderTexturePool();
        RenderTextureCameraHooks hooks;
        hooks.currentCameraPixelSize = [](float& width, float& height) {
            width = 64.0f;
            height = 32.0f;
            return true;
        };
        SetRenderTextureCameraHooks(hooks);
        gCalls.clear();
    }
    void TearDown() override
    {
        gInFilter = nullptr;
        DestroyTempRenderTexturePool();
        SetRenderTextureCameraHooks(RenderTextureCameraHooks());
        StopSceneRuntime();
        SetGfxDevice(nullptr);
    }
    // Behaviours on components 2.. of one game object (Transform 0, another script 1).
    std::vector<Object*> MakeBehaviours(int count)
    {
        GameObject* gameObject = MakeGameObject("Filters", {ClassID::Transform, kScriptClass});
        std::vector<Object*> behaviours;
        for (int i = 0; i < count; ++i)
        {
            Component* component =
                static_cast<Component*>(ProduceObject(kScriptClass, 0, kMemBaseObject, kCreateObjectDefault));
            gameObject->AddComponentInternal(component);
            behaviours.push_back(component);
        }
        return behaviours;
    }
    static ImageFilter Filter(Object* behaviour, bool toLDR = false, bool afterOpaque = false)
    {
        ImageFilter filter;
        filter.objectID = behaviour->GetInstanceID();
        filter.callback = &RecordFilter;
        filter.transformsToLDR = toLDR;
        filter.afterOpaque = afterOpaque;
        return filter;
    }
    std::vector<std::int32_t> CalledBehaviours() const
    {
        std::vector<std::int32_t> ids;
        for (const FilterCall& call : gCalls)
            ids.push_back(call.behaviour);
        return ids;
    }

    SurfaceDevice m_Device;
    ScopedGraphicsCaps m_Caps{GraphicsCapsPreset::kDesktop};
};
} // namespace

TEST_F(ImageFilterTest, FiltersRunInComponentOrderWhateverOrderTheyCameIn)
{
    std::vector<Object*> b = MakeBehaviours(4); // components 2, 3, 4, 5
    ImageFilters filters;
    filters.Add(Filter(b[3]), 5);
    filters.Add(Filter(b[0]), 2);
    filters.Add(Filter(b[2], false, true), 4);
    ImageFilter again = Filter(b[0]);
    again.callback = &OtherFilter;
    filters.Add(again, 2);
    ASSERT_EQ(filters.GetFinalFilters().size(), 3u);
    EXPECT_EQ(filters.GetFinalFilters()[0].objectID, b[0]->GetInstanceID());
    EXPECT_EQ(filters.GetFinalFilters()[1].callback, &OtherFilter) << "the same place: after the earlier one";
    EXPECT_EQ(filters.GetFinalFilters()[2].objectID, b[3]->GetInstanceID());
    EXPECT_TRUE(filters.HasOpaqueFilters());

    filters.Remove(b[0]->GetInstanceID(), &RecordFilter);
    ASSERT_EQ(filters.GetFinalFilters().size(), 2u);
    EXPECT_EQ(filters.GetFinalFilters()[0].callback, &OtherFilter) << "only the same object and callback go";
    filters.Remove(b[2]->GetInstanceID(), &RecordFilter);
    EXPECT_FALSE(filters.HasOpaqueFilters());
}

TEST_F(ImageFilterTest, AChainRunsThroughTemporariesAndTurnsLDRWhereAFilterAsks)
{
    std::vector<Object*> b = MakeBehaviours(3);
    ImageFilters filters;
    filters.Add(Filter(b[0]), 2);
    filters.Add(Filter(b[1], true), 3);
    filters.Add(Filter(b[2]), 4);
    filters.Prepare(false, true, 1);
    RenderTexture* first = filters.GetFirstTarget();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->GetWidth(), 64);
    EXPECT_EQ(first->GetColorFormat(), kRTFormatARGBHalf);
    EXPECT_EQ(filters.GetCurrentTarget(false, false), first);

    filters.Apply(nullptr, false, false, false, true);
    EXPECT_EQ(CalledBehaviours(),
              (std::vector<std::int32_t>{b[0]->GetInstanceID(), b[1]->GetInstanceID(), b[2]->GetInstanceID()}));
    ASSERT_EQ(gCalls.size(), 3u);
    EXPECT_EQ(gCalls[0].source, first);
    EXPECT_EQ(gCalls[0].sourceFormat, kRTFormatARGBHalf);
    EXPECT_EQ(gCalls[1].source, gCalls[0].destination);
    EXPECT_EQ(gCalls[2].sourceFormat, kRTFormatARGB32) << "after the LDR filter the chain is LDR";
    EXPECT_EQ(gCalls[2].destination, nullptr) << "the last filter writes the final target (the screen)";
    EXPECT_EQ(GetTempRenderTexturePool()->GetUsedCount(), 0) << "every temporary went back";
    EXPECT_EQ(filters.GetFirstTarget(), nullptr);
    EXPECT_FALSE(GetImageFilterChainState().active);
}

TEST_F(ImageFilterTest, FiltersThatDestroyTheirTexturesOrThemselvesEndTheChainSafely)
{
    std::vector<Object*> b = MakeBehaviours(3);
    const std::int32_t lastID = b[2]->GetInstanceID();
    ImageFilters filters;
    filters.Add(Filter(b[0]), 2);
    filters.Add(Filter(b[1]), 3);
    filters.Add(Filter(b[2]), 4);
    filters.Prepare(false, false, 1);
    int step = 0;
    gInFilter = [&](RenderTexture* source, RenderTexture* destination) {
        if (step == 0)
            DestroyObjectImmediate(source);
        else if (step == 1)
        {
            DestroyObjectImmediate(destination);
            DestroyObjectImmediate(FindObjectByInstanceID(lastID));
        }
        ++step;
    };
    filters.Apply(nullptr, false, false, false, false);
    EXPECT_EQ(CalledBehaviours(), (std::vector<std::int32_t>{b[0]->GetInstanceID(), b[1]->GetInstanceID()}))
        << "a destroyed behaviour is not called";
    // The live temporary between the two filters went back; the pool still lists the two the
    // scripts destroyed (it drops them on its own).
    EXPECT_EQ(GetTempRenderTexturePool()->GetUsedCount(), 2);

    // The caller's own target, destroyed by the last filter writing into it: the chain ends
    // without touching it again and gives its temporaries back.
    gCalls.clear();
    RenderTexture* target =
        static_cast<RenderTexture*>(ProduceObject(ClassID::RenderTexture, 0, kMemBaseObject, kCreateObjectDefault));
    target->Reset();
    ImageFilters toTarget;
    toTarget.Add(Filter(b[0]), 2);
    toTarget.Add(Filter(b[1]), 3);
    toTarget.Prepare(false, false, 1);
    const int usedBefore = GetTempRenderTexturePool()->GetUsedCount();
    gInFilter = [target](RenderTexture*, RenderTexture* destination) {
        if (destination == target)
            DestroyObjectImmediate(destination);
    };
    toTarget.Apply(target, false, false, false, false);
    ASSERT_EQ(gCalls.size(), 2u);
    EXPECT_EQ(gCalls[1].destination, target);
    EXPECT_EQ(GetTempRenderTexturePool()->GetUsedCount(), usedBefore - 2);
    gInFilter = nullptr;

    // Unsupported render textures: one error, no targets, nothing runs.
    RenderTexture::SetEnabled(false);
    SceneLogCapture log;
    filters.Prepare(false, false, 1);
    filters.Prepare(false, false, 1);
    filters.Apply(nullptr, false, false, false, false);
    RenderTexture::SetEnabled(true);
    EXPECT_LE(log.CountContaining("can't use image filters"), 1);
    EXPECT_EQ(filters.GetFirstTarget(), nullptr);
}

// Each filter's destination reads its depth from the chain's source, whose buffers may be made
// then; a Create that fails reports, and the report's handler may release the destination: its
// colour surface, taken before, was discarded after it was gone.
TEST_F(ImageFilterTest, AHandlerThatReleasesTheDestinationWhileTheSourcesDepthIsMadeDiscardsNothingItFreed)
{
    std::vector<Object*> b = MakeBehaviours(2);
    ImageFilters filters;
    filters.Add(Filter(b[0]), 2);
    filters.Add(Filter(b[1]), 3);
    filters.Prepare(false, false, 1);
    RenderTexture* source = filters.GetFirstTarget();
    ASSERT_NE(source, nullptr);
    source->Release();
    // The destination's surface is made first, then the source's, which fails.
    m_Device.refuseCreate = 2;
    int released = 0;
    ScopedReportAction handler([&] {
        if (released++ != 0)
            return;
        dynamic_array<Object*> textures(kMemBaseObject);
        Object::FindAllDerivedObjectPointers(ClassID::RenderTexture, &textures, true);
        for (Object* texture : textures)
            if (texture != source)
                static_cast<RenderTexture*>(texture)->Release();
    });
    filters.Apply(nullptr, false, false, false, false);
    ASSERT_TRUE(handler.Ran());
    EXPECT_EQ(m_Device.unknownDiscards, 0);
}

// A camera drawing straight to the back buffer copies its pixels into the filters' first target,
// making it first. A Create that fails reports, and the script's log handler may destroy the target
// and make another render texture in its memory: nothing is copied into that one.
TEST_F(ImageFilterTest, AHandlerThatDestroysTheFirstTargetWhileItIsMadeGetsNoCopy)
{
    std::vector<Object*> b = MakeBehaviours(1);
    Camera* camera = MakeCamera();
    camera->SetClearFlags(kCameraClearDepthOnly);
    ImageFilters& filters = camera->GetImageFilters();
    filters.Add(Filter(b[0]), 2);
    filters.Prepare(false, false, 1);
    RenderTexture* first = filters.GetFirstTarget();
    ASSERT_NE(first, nullptr);
    ASSERT_FALSE(first->IsCreated());
    ASSERT_TRUE(camera->RendersDirectlyToBackBuffer(false));
    m_Device.failSurfaces = true;
    RenderTexture* other = nullptr;
    {
        ScopedReportAction handler([&] {
            DestroyObjectImmediate(first);
            other = static_cast<RenderTexture*>(
                ProduceObject(ClassID::RenderTexture, 0, kMemBaseObject, kCreateObjectDefault));
            other->Reset();
            m_Device.failSurfaces = false;
            other->Create();
        });
        SetupCameraImageFilterTarget(*camera, false, true);
        ASSERT_TRUE(handler.Ran());
    }
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(m_Device.CountCalls("CopyBackBufferIntoRenderTexture"), 0);
    EXPECT_GT(other->GetTexelSizeY(), 0.0f) << "the other texture is still read bottom-up";
}
