#pragma once

// A camera's image filters: script behaviours on its game object that receive the camera's image
// and write a processed one, run after opaque geometry or after everything, in component order,
// through intermediate temporary textures.
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/Objects/Scene/ScriptBehaviourServices.h"

#include <cstdint>
#include <vector>

class Camera;
class RenderTexture;

struct ImageFilter
{
    // The behaviour, kept by instance ID: its own callback may destroy it.
    std::int32_t objectID = 0;
    ImageFilterCallback callback = nullptr;
    bool transformsToLDR = false;
    bool afterOpaque = false;
};

// Main thread only. The intermediate targets come from the temporary render-texture pool and are
// held by instance ID (scripts may destroy any texture they are handed).
class ImageFilters
{
public:
    ImageFilters() = default;
    ~ImageFilters();
    ImageFilters(const ImageFilters&) = delete;
    ImageFilters& operator=(const ImageFilters&) = delete;

    // Inserted by the behaviour's position among its game object's components (a later one with
    // the same position after the earlier).
    void Add(const ImageFilter& filter, int componentIndex);
    // Every entry of the object with the callback, from both lists.
    void Remove(std::int32_t objectID, ImageFilterCallback callback);
    bool HasOpaqueFilters() const { return !m_Opaque.empty(); }
    bool HasFinalFilters() const { return !m_Final.empty(); }
    bool IsEmpty() const { return m_Opaque.empty() && m_Final.empty(); }
    const std::vector<ImageFilter>& GetOpaqueFilters() const { return m_Opaque; }
    const std::vector<ImageFilter>& GetFinalFilters() const { return m_Final; }

    // Takes the two intermediate targets for a render (camera-sized temporaries).
    void Prepare(bool force, bool hdr, int antiAliasing);
    RenderTexture* GetCurrentTarget(bool depthNeeded, bool forceFirst) const;
    RenderTexture* GetFirstTarget() const;
    RenderTexture* GetSecondTarget() const;
    RenderTexture* GetLastOutput() const;
    // Runs one pass's chain into finalTarget (null: the screen).
    void Apply(RenderTexture* finalTarget, bool depthNeeded, bool opaquePass, bool directToBackBuffer, bool hdr);
    // Gives every held target back to the pool.
    void ReleaseTargets();

    // An LDR temporary in place of the texture (released to the pool); it takes the texture's
    // target slot. Null for null.
    RenderTexture* ReplaceWithLDR(RenderTexture* texture, bool linear);
    // Releases the texture of the slot (an instance ID) and clears the slot and a target it was.
    void ReleaseTarget(std::int32_t& slot);

private:
    std::vector<ImageFilter> m_Opaque;
    std::vector<int> m_OpaqueKeys;
    std::vector<ImageFilter> m_Final;
    std::vector<int> m_FinalKeys;
    std::int32_t m_FirstTarget = 0;
    std::int32_t m_SecondTarget = 0;
    std::int32_t m_LastOutput = 0;
};

// While a chain runs: the destination a filter writes to and the texture whose depth it keeps, so
// that drawing into the destination still tests against the camera's depth.
struct ImageFilterChainState
{
    bool active = false;
    std::int32_t destination = 0;
    std::int32_t depthTexture = 0;
};
const ImageFilterChainState& GetImageFilterChainState();

// The colour and depth surfaces to draw into for a texture (the back buffer's for null): during a
// chain, a destination of the depth texture's size is given that texture's depth surface.
void GetImageFilterRenderBuffers(RenderTexture* texture, RenderSurfaceHandle& color, RenderSurfaceHandle& depth);

// The registry hooks the script layer reaches cameras' filters through (installed with the
// camera class).
void InstallCameraImageFilterHooks();

// The render loop's filter step for a camera: forOpaque runs the opaque filters and makes the
// filters' current target the camera's; otherwise the final filters into target.
void RunCameraImageFilters(Camera& camera, RenderTexture* target, bool forOpaque);
// Before opaque geometry ends, for a camera with filters that draws straight to the back buffer:
// the camera's pixels of the back buffer become the filters' source (read upside down).
void SetupCameraImageFilterTarget(Camera& camera, bool needDepth, bool forOpaque);
