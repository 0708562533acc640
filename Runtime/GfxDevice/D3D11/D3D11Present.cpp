// Presenting a frame whose rendering went into an intermediate surface (a render size apart from
// the window's, or a multi-sampled stereo pair): the surface is resolved or drawn into the swap
// chain's buffer before the swap chain presents.

#include "Runtime/Camera/ScreenDrawing/DeviceView.h"
#include "Runtime/Camera/ScreenDrawing/SavedDeviceMatrices.h"
#include "Runtime/GfxDevice/D3D11/D3D11Context.h"
#include "Runtime/GfxDevice/D3D11/D3D11GfxDevice.h"

void D3D11GfxDevice::PresentFrameFromTexture(const GfxPresentParams* params)
{
    if (params != nullptr && GetD3D11Context() != nullptr)
        for (int eye = 0; eye < GetEyeCount(); ++eye)
            CopyEyeToPresentSurface(eye);
    PresentFrame();
}

void D3D11GfxDevice::CopyEyeToPresentSurface(int eye)
{
    ID3D11DeviceContext* context = GetD3D11Context();
    D3D11ColorSurface* render = GetBackBufferSurface(eye);
    D3D11ColorSurface* present = GetPresentSurface(eye);
    if (render == nullptr || present == nullptr || render == present || render->texture == nullptr ||
        present->texture == nullptr)
        return;
    D3D11ColorSurface* source = render;
    if (render->samples > 1)
    {
        D3D11ColorSurface* resolve = GetResolveTarget(eye);
        if (resolve == nullptr || resolve->texture == nullptr)
            return;
        // A typed target takes only its own format: the sRGB one for an sRGB surface.
        const D3D11RenderTextureFormats formats = GetD3D11RenderTextureFormats(resolve->format);
        const DXGI_FORMAT format = (resolve->createFlags & kD3D11SurfaceSRGB) != 0 ? formats.srgb : formats.linear;
        context->ResolveSubresource(resolve->texture, resolve == present ? std::uint32_t(eye) : 0u, render->texture, 0,
                                    format);
        if (resolve == present)
            return;
        source = resolve;
    }
    // A full-window quad textured with the rendered frame.
    SavedDeviceMatrices savedMatrices(*this);
    const bool srgbWrite = m_SRGBWrite;
    SetSRGBWrite(false);
    RenderSurfaceHandle target = present;
    SetRenderTargets(1, &target, nullptr, 0, 0);
    SetTexture(kShaderFragment, 0, 0, source->textureID, kTexDim2D, 0.0f);
    SetViewport(0, 0, present->width, present->height);
    LoadOrtho(*this, -1.0f, 100.0f, false);
    static const float kCorners[4][2] = {{0.0f, 0.0f}, {0.0f, 1.0f}, {1.0f, 1.0f}, {1.0f, 0.0f}};
    ImmediateBegin(kImmediateQuads);
    ImmediateSetColor(1.0f, 1.0f, 1.0f, 1.0f);
    for (const float* corner : kCorners)
    {
        ImmediateSetTexCoord(0, corner[0], corner[1], 0.0f);
        ImmediateAddVertex(corner[0], corner[1], 0.1f);
    }
    ImmediateEnd();
    // The source becomes a render target again next frame, which takes it out of the pixel stage:
    // the binding cache must not believe it is still there.
    UnbindTexture(source->textureID);
    SetSRGBWrite(srgbWrite);
    SetBackBufferAsRenderTarget(*this, 0);
}
