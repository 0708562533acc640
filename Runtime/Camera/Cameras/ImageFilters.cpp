/*
 * Runs a camera's image filters as chains of texture-to-texture steps, one after opaque geometry
 * and one at the end of the render. Prepare takes two intermediate targets; the opaque Apply reads
 * the first and, when more work follows, leaves its result in the second; the final Apply writes
 * the caller's target and releases both. Textures and behaviours are kept as instance IDs and
 * looked up again for each use, since filter scripts may destroy them. The shared gChain tells
 * GetImageFilterRenderBuffers which destination borrows the depth of the pass's source.
 */
#include "Runtime/Camera/Cameras/ImageFilters.h"

#include "Runtime/Camera/Cameras/Camera.h"
#include "Runtime/Camera/Cameras/CameraRendering.h"
#include "Runtime/Camera/ScreenDrawing/DeviceView.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Objects/Scene/GameObject.h"
#include "Runtime/Shaders/Properties/ShaderPropertyHooks.h"
#include "Runtime/Textures/Classes/RenderTexture.h"
#include "Runtime/Textures/Classes/TempRenderTexturePool.h"

#include <algorithm>

namespace
{
// Filled by Apply for the length of one pass and put back at its end; active is true only while a
// filter's buffers are chosen and its callback runs.
ImageFilterChainState gChain;
bool gReportedUnsupported = false;

// Gives null for ID 0, for a destroyed object and for an object of another class. The pointer is
// good only until the next script call, so callers keep the ID instead.
RenderTexture* TextureOf(std::int32_t instanceID)
{
    if (instanceID == 0)
        return nullptr;
    Object* object = FindObjectByInstanceID(instanceID);
    return dynamic_cast<RenderTexture*>(object);
}

// As a drawing destination, 0 means the back buffer.
std::int32_t IDOf(const RenderTexture* texture)
{
    return texture != nullptr ? texture->GetInstanceID() : 0;
}

// Prepare and Apply both ask this, so without support no target is taken and no callback runs.
bool FiltersSupported()
{
    return RenderTexture::IsEnabled() && gGraphicsCaps.npotRenderTextures > 0;
}

// A camera-sized temporary; its texel height positive (the filters read it top-down).
std::int32_t TakeTemporary(int depthBuffer, bool hdr, bool linear, int antiAliasing)
{
    // Without a pool or a device the result is 0, which the callers store as an empty slot.
    TempRenderTexturePool* pool = GetTempRenderTexturePool();
    if (pool == nullptr || !IsGfxDeviceCreated())
        return 0;
    GfxDevice& device = GetGfxDevice();
    const int format = hdr ? device.GetDefaultHDRRenderTextureFormat() : device.GetDefaultRenderTextureFormat();
    // The sRGB setting is used only for an LDR texture while the active colour space is linear; an
    // HDR texture gets the linear setting in either space.
    const int readWrite =
        linear && !hdr ? TempRenderTexturePool::kReadWriteSRGB : TempRenderTexturePool::kReadWriteLinear;
    RenderTexture* texture = pool->GetTemporary(-1, -1, depthBuffer, format, 0, readWrite, antiAliasing);
    if (texture == nullptr)
        return 0;
    texture->SetTexelSizeYSign(true);
    return texture->GetInstanceID();
}

// An ID may outlive its texture: if a script destroyed it, the lookup gives null and nothing goes
// back to the pool.
void ReleaseToPool(std::int32_t instanceID)
{
    TempRenderTexturePool* pool = GetTempRenderTexturePool();
    if (RenderTexture* texture = TextureOf(instanceID); texture != nullptr && pool != nullptr)
        pool->ReleaseTemporary(texture);
}

// Gives Add its sort key. A behaviour that is no component, has no game object or isn't found
// there gets -1 and so runs before those with a real index.
int OrderKey(Object& behaviour)
{
    if (!behaviour.IsDerivedFromClass(ClassID::Component))
        return -1;
    GameObject* gameObject = static_cast<Morvo::Component&>(behaviour).GetGameObject();
    if (gameObject == nullptr)
        return -1;
    for (int i = 0; i < gameObject->GetComponentCount(); ++i)
        if (gameObject->GetComponentAtIndex(i) == &behaviour)
            return i;
    return -1;
}
} // namespace

const ImageFilterChainState& GetImageFilterChainState()
{
    return gChain;
}

ImageFilters::~ImageFilters()
{
    ReleaseTargets();
}

// Searches from the back for the insertion point and stops at the first key that isn't greater.
// With keys 1, 3, 5 a new index 3 lands at position 2, giving 1, 3, 3, 5. List and keys must stay
// equal in length and order, because the position found in one is used in the other.
void ImageFilters::Add(const ImageFilter& filter, int componentIndex)
{
    std::vector<ImageFilter>& list = filter.afterOpaque ? m_Opaque : m_Final;
    std::vector<int>& keys = filter.afterOpaque ? m_OpaqueKeys : m_FinalKeys;
    std::size_t position = keys.size();
    while (position > 0 && keys[position - 1] > componentIndex)
        --position;
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(position), filter);
    keys.insert(keys.begin() + static_cast<std::ptrdiff_t>(position), componentIndex);
}

void ImageFilters::Remove(std::int32_t objectID, ImageFilterCallback callback)
{
    for (auto* pair : {&m_Opaque, &m_Final})
    {
        std::vector<ImageFilter>& list = *pair;
        std::vector<int>& keys = pair == &m_Opaque ? m_OpaqueKeys : m_FinalKeys;
        // Walking from the back keeps the entries still to be checked at their indices when one is
        // erased.
        for (std::size_t i = list.size(); i-- > 0;)
            if (list[i].objectID == objectID && list[i].callback == callback)
            {
                list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
                keys.erase(keys.begin() + static_cast<std::ptrdiff_t>(i));
            }
    }
}

RenderTexture* ImageFilters::GetFirstTarget() const
{
    return TextureOf(m_FirstTarget);
}
RenderTexture* ImageFilters::GetSecondTarget() const
{
    return TextureOf(m_SecondTarget);
}
RenderTexture* ImageFilters::GetLastOutput() const
{
    return TextureOf(m_LastOutput);
}

void ImageFilters::Prepare(bool force, bool hdr, int antiAliasing)
{
    if (IsEmpty() && !force)
        return;
    if (!FiltersSupported())
    {
        // The flag keeps this error to a single report, although Prepare may be called for every
        // render.
        if (!gReportedUnsupported)
            ErrorString("can't use image filters (npot-RT are not supported or RT are disabled completely)");
        gReportedUnsupported = true;
        return;
    }
    // A render that stopped early left its targets: they go back before new ones are taken.
    ReleaseTargets();
    const bool linear = IsActiveColorSpaceLinear();
    m_FirstTarget = TakeTemporary(2, hdr, linear, antiAliasing);
    bool secondHDR = hdr;
    // The second target receives the opaque pass's result, so a single converting filter in that
    // list is enough to make it LDR.
    for (const ImageFilter& filter : m_Opaque)
        if (filter.transformsToLDR)
            secondHDR = false;
    m_SecondTarget = TakeTemporary(0, secondHDR, linear, antiAliasing);
}

// Has to pick the same texture as Apply, with forceFirst in the place of directToBackBuffer.
// Without forceFirst, one opaque and one final filter give the second target; the opaque filter
// alone gives the first, or the second if depth is needed.
RenderTexture* ImageFilters::GetCurrentTarget(bool depthNeeded, bool forceFirst) const
{
    if (m_Opaque.empty() || (m_Final.empty() && !depthNeeded) || (forceFirst && !depthNeeded))
        return GetFirstTarget();
    return GetSecondTarget();
}

// The slot may be a member or one of Apply's local variables. A target released through a local
// must also leave its member, or ReleaseTargets would return it a second time.
void ImageFilters::ReleaseTarget(std::int32_t& slot)
{
    if (slot == 0)
        return;
    ReleaseToPool(slot);
    if (slot == m_FirstTarget)
        m_FirstTarget = 0;
    if (slot == m_SecondTarget)
        m_SecondTarget = 0;
    slot = 0;
}

void ImageFilters::ReleaseTargets()
{
    // Compared before the targets are cleared; otherwise GetLastOutput could still hand out a
    // texture that has gone back to the pool.
    if (m_LastOutput == m_FirstTarget || m_LastOutput == m_SecondTarget)
        m_LastOutput = 0;
    ReleaseTarget(m_FirstTarget);
    ReleaseTarget(m_SecondTarget);
}

RenderTexture* ImageFilters::ReplaceWithLDR(RenderTexture* texture, bool linear)
{
    if (texture == nullptr)
        return nullptr;
    const std::int32_t old = texture->GetInstanceID();
    // If no replacement can be had this is 0: the old texture still goes back, its target slot
    // becomes empty and the caller gets null.
    const std::int32_t replacement = TakeTemporary(0, false, linear, 1);
    ReleaseToPool(old);
    if (old == m_FirstTarget)
        m_FirstTarget = replacement;
    if (old == m_SecondTarget)
        m_SecondTarget = replacement;
    return TextureOf(replacement);
}

void GetImageFilterRenderBuffers(RenderTexture* texture, RenderSurfaceHandle& color, RenderSurfaceHandle& depth)
{
    color = depth = nullptr;
    if (texture == nullptr)
    {
        if (IsGfxDeviceCreated())
        {
            color = GetGfxDevice().GetBackBufferColorSurface();
            depth = GetGfxDevice().GetBackBufferDepthSurface();
        }
        return;
    }
    if (!texture->IsCreated())
    {
        // A Create that fails reports, and the report runs the script's log handler, which may
        // destroy the texture: then there is nothing to draw into.
        const std::int32_t instanceID = texture->GetInstanceID();
        if (!texture->Create() && instanceID != 0 && !IsAlive(instanceID, texture))
            return;
    }
    RenderTexture* depthTexture = TextureOf(gChain.depthTexture);
    // Depth is shared only between equal sizes; a destination of any other size falls through to
    // its own two surfaces.
    if (gChain.active && texture->GetInstanceID() == gChain.destination && depthTexture != nullptr &&
        depthTexture->GetWidth() == texture->GetWidth() && depthTexture->GetHeight() == texture->GetHeight())
    {
        // Making the depth texture's buffers may report (a Create that fails), and the report's
        // handler may release or destroy the texture drawn into: its colour surface is taken after.
        const std::int32_t instanceID = texture->GetInstanceID();
        depth = depthTexture->GetDepthBuffer();
        if (instanceID != 0 && !IsAlive(instanceID, texture))
        {
            depth = nullptr;
            return;
        }
        color = texture->GetColorSurface();
        return;
    }
    color = texture->GetColorSurface();
    depth = texture->GetDepthSurface();
}

// The chain swaps between two textures. With filters A, B and C, no LDR conversion, source S and
// final target F, A reads S and writes a new temporary T, B reads T and writes S, and C reads S
// and writes F.
void ImageFilters::Apply(RenderTexture* finalTargetTexture, bool depthNeeded, bool opaquePass, bool directToBackBuffer,
                         bool hdr)
{
    if (!FiltersSupported())
        return;
    GfxDevice& device = GetGfxDevice();
    // If no filter runs, the last output stays the texture that was active on entry.
    m_LastOutput = IDOf(static_cast<RenderTexture*>(device.GetActiveRenderTexture()));
    // The filters' scripts may destroy the caller's target: only its ID is kept past them.
    const std::int32_t callerTarget = IDOf(finalTargetTexture);
    finalTargetTexture = nullptr;
    std::int32_t finalTarget = callerTarget;
    std::int32_t source;
    // The conditions mirror GetCurrentTarget, so the final pass starts from the texture where the
    // opaque pass left its image.
    if (!opaquePass)
        source = !m_Opaque.empty() && (!m_Final.empty() || depthNeeded) && (!directToBackBuffer || depthNeeded)
                     ? m_SecondTarget
                     : m_FirstTarget;
    else
    {
        source = m_FirstTarget;
        // When final filters or a depth user still need the image, the opaque pass ends in the
        // second target instead of the caller's.
        if ((!m_Final.empty() && !directToBackBuffer) || depthNeeded)
            finalTarget = m_SecondTarget;
    }

    // A filter's script may start another render that runs its own chain, so the outer state is
    // saved here and restored at the end. The depth texture is set once and stays the pass's first
    // source, however often source changes below.
    const ImageFilterChainState saved = gChain;
    gChain = {false, finalTarget, source};
    const bool linear = IsActiveColorSpaceLinear();
    // The filters' own scripts may add or remove filters: the pass runs the list it started with.
    const std::vector<ImageFilter> filters = opaquePass ? m_Opaque : m_Final;
    bool chainHDR = hdr;
    std::int32_t spare = 0;
    bool ran = false;
    for (std::size_t i = 0; i < filters.size(); ++i)
    {
        const ImageFilter& filter = filters[i];
        const bool last = i + 1 == filters.size();
        // From the first converting filter on, the intermediates are LDR. A spare already held is
        // exchanged; with none, the step below takes an LDR one. The last filter is left out
        // because it writes the given final target, whose format isn't chosen here.
        if (!last && filter.transformsToLDR && chainHDR)
        {
            chainHDR = false;
            spare = IDOf(ReplaceWithLDR(TextureOf(spare), linear));
        }
        if (!last && spare == 0)
            spare = TakeTemporary(0, chainHDR, linear, 1);
        const std::int32_t destination = last ? finalTarget : spare;

        gChain.active = true;
        gChain.destination = destination;
        RenderSurfaceHandle color, depth;
        GetImageFilterRenderBuffers(TextureOf(destination), color, depth);
        // The old colour of an intermediate isn't needed, as the filter writes a new image; the
        // back buffer keeps its contents.
        if (color != nullptr && !color->backBuffer)
            device.DiscardContents(color);
        RenderTexture* depthSource = TextureOf(gChain.depthTexture);
        // Depth that belongs to the back buffer or to the pass's source holds the camera's depth,
        // which later filters still test against, so it is kept. A destination's own depth can be
        // dropped.
        if (depth != nullptr &&
            (depth->backBuffer || (depthSource != nullptr && depth == depthSource->GetDepthSurface())))
            device.MarkSurfaceRestoreExpected(depth);
        else if (depth != nullptr)
            device.DiscardContents(depth);
        // An earlier filter may have destroyed this behaviour, so it is looked up just before the
        // call.
        Object* behaviour = FindObjectByInstanceID(filter.objectID);
        if (behaviour != nullptr && filter.callback != nullptr)
        {
            filter.callback(behaviour, TextureOf(source), TextureOf(destination));
            ran = true;
        }
        gChain.active = false;

        // In a chain that has turned LDR, the source just read is released, which sets source to
        // 0. The spare below then becomes 0 too, and the next step takes a fresh LDR temporary.
        // Otherwise the source may be the next destination, and its texel height is made positive
        // again in case it was read upside down.
        if (filter.transformsToLDR && hdr && !chainHDR)
            ReleaseTarget(source);
        else if (RenderTexture* read = TextureOf(source))
            read->SetTexelSizeYSign(true);
        const std::int32_t next = destination;
        spare = source;
        source = next;
    }

    // With no final filter to move the image, a plain copy brings it to the target when depth use
    // kept it in an intermediate.
    if (!opaquePass && depthNeeded && filters.empty() && source != finalTarget)
    {
        const CameraRenderLoopHooks& hooks = GetCameraRenderLoopHooks();
        if (hooks.blit != nullptr)
        {
            hooks.blit(TextureOf(source), TextureOf(finalTarget));
            ran = true;
        }
    }
    if (ran)
        m_LastOutput = finalTarget;
    // The caller's target is not the pool's: only temporaries go back.
    for (std::int32_t* slot : {&spare, &source})
        if (*slot != 0 && *slot != m_FirstTarget && *slot != m_SecondTarget && *slot != callerTarget)
            ReleaseTarget(*slot);
    // After the opaque pass the targets stay held, since the final pass reads one of them.
    if (!opaquePass)
        ReleaseTargets();
    device.SetSRGBWrite(false);
    gChain = saved;
}

void RunCameraImageFilters(Camera& camera, RenderTexture* target, bool forOpaque)
{
    ImageFilters& filters = camera.GetImageFilters();
    const bool needDepth = camera.GetImageFilterDepthNeeded();
    if (forOpaque)
    {
        const bool direct = !filters.IsEmpty() && camera.RendersDirectlyToBackBuffer(needDepth);
        // The ID is taken before the scripts run, because the camera can't be asked for it
        // afterwards.
        const std::int32_t cameraID = camera.GetInstanceID();
        filters.Apply(target, needDepth, true, direct, camera.GetUsingHDR());
        // A filter's script may have destroyed the camera (its filters wait for the render's end).
        if (FindObjectByInstanceID(cameraID) != &camera)
            return;
        // Apply has just used the same choice for its output, so later drawing continues on the
        // filtered image.
        if (!direct)
            camera.SetCurrentTargetTexture(filters.GetCurrentTarget(needDepth, false));
        return;
    }
    const bool direct = camera.RendersDirectlyToBackBuffer(needDepth);
    filters.Apply(target, needDepth, false, direct, camera.GetUsingHDR());
}

void SetupCameraImageFilterTarget(Camera& camera, bool needDepth, bool forOpaque)
{
    ImageFilters& filters = camera.GetImageFilters();
    if (filters.IsEmpty() || !camera.RendersDirectlyToBackBuffer(needDepth) || !IsGfxDeviceCreated())
        return;
    RenderTexture* texture = forOpaque ? filters.GetFirstTarget() : filters.GetCurrentTarget(needDepth, false);
    if (texture == nullptr)
        return;
    GfxDevice& device = GetGfxDevice();
    // The active surfaces are read by the copy below, so their contents must survive until then.
    device.MarkActiveSurfacesRestoreExpected();
    // The camera's pixels of the back buffer, whole pixels, no larger than the texture.
    const CameraIntRect rect = RectToIntRect(camera.GetPixelRect(false));
    // Cuts the copy to what fits: a rectangle 801 pixels wide and a texture 800 wide copy 800
    // columns.
    const int width = std::min(rect.width, texture->GetWidth());
    const int height = std::min(rect.height, texture->GetHeight());
    if (width <= 0 || height <= 0)
        return;
    if (!texture->IsCreated())
    {
        // A Create that fails reports, and the report runs the script's log handler, which may
        // destroy the texture (and make another in its memory).
        const std::int32_t instanceID = texture->GetInstanceID();
        if (!texture->Create() && !IsAlive(instanceID, texture))
            return;
    }
    device.CopyBackBufferIntoRenderTexture(texture->GetColorSurface(), texture->GetDepthSurface(), rect.x, rect.y,
                                           width, height);
    // Marks the copy as upside down for the filter that reads it; Apply turns the sign back after
    // that read.
    texture->SetTexelSizeYSign(false);
}

void InstallCameraImageFilterHooks()
{
    // Static, because only its address is registered. Both entries ignore a component that isn't a
    // camera, which makes the casts valid.
    static const CameraImageFilterHooks kHooks = {
        [](Morvo::Component& camera, Object& behaviour, ImageFilterCallback callback, bool transformsToLDR,
           bool afterOpaque) {
            if (!camera.IsDerivedFromClass(ClassID::Camera))
                return;
            ImageFilter filter;
            filter.objectID = behaviour.GetInstanceID();
            filter.callback = callback;
            filter.transformsToLDR = transformsToLDR;
            filter.afterOpaque = afterOpaque;
            static_cast<Camera&>(camera).GetImageFilters().Add(filter, OrderKey(behaviour));
        },
        [](Morvo::Component& camera, Object& behaviour, ImageFilterCallback callback) {
            if (camera.IsDerivedFromClass(ClassID::Camera))
                static_cast<Camera&>(camera).GetImageFilters().Remove(behaviour.GetInstanceID(), callback);
        },
    };
    SetCameraImageFilterHooks(&kHooks);
}
