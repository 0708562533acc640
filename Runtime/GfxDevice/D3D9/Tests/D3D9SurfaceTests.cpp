#include <gtest/gtest.h>

#include <cstring>

#include "Runtime/GfxDevice/D3D9/D3D9RenderSurfaces.h"
#include "Runtime/GfxDevice/D3D9/Tests/D3D9TestFixture.h"

namespace
{
struct D3D9Surfaces : D3D9DeviceFixture
{
    void SetUp() override { ASSERT_TRUE(Create()); }
    void TearDown() override { EXPECT_EQ(recorder.errors, std::vector<std::string>()); }
    ~D3D9Surfaces() override
    {
        for (RenderSurfaceD3D9* surface : made)
        {
            if (surface->m_Surface != nullptr)
                surface->m_Surface->Release();
            if (surface->m_Texture != nullptr)
                surface->m_Texture->Release();
            delete surface;
        }
    }
    // A colour render target of its own (no texture), as render textures make them.
    RenderSurfaceD3D9* Color(int width, int height, D3DFORMAT format = D3DFMT_A8R8G8B8, UInt32 flags = 0)
    {
        RenderSurfaceD3D9* surface = new RenderSurfaceD3D9();
        surface->width = width;
        surface->height = height;
        surface->colorSurface = true;
        surface->createFlags = flags;
        recorder.device->CreateRenderTarget(std::uint32_t(width), std::uint32_t(height), format, D3DMULTISAMPLE_NONE,
                                            0, 0, &surface->m_Surface, nullptr);
        made.push_back(surface);
        return surface;
    }
    RenderSurfaceD3D9* Depth(int width, int height, D3DFORMAT format = D3DFMT_D24S8)
    {
        RenderSurfaceD3D9* surface = new RenderSurfaceD3D9();
        surface->width = width;
        surface->height = height;
        recorder.device->CreateDepthStencilSurface(std::uint32_t(width), std::uint32_t(height), format,
                                                   D3DMULTISAMPLE_NONE, 0, 1, &surface->m_Surface, nullptr);
        made.push_back(surface);
        return surface;
    }
    void Bind(RenderSurfaceD3D9* color, RenderSurfaceD3D9* depth)
    {
        RenderSurfaceHandle handle = color;
        device->SetRenderTargets(1, &handle, depth, 0, -1);
    }
    std::vector<RenderSurfaceD3D9*> made;
};
} // namespace

TEST_F(D3D9Surfaces, BindingKeepsTheTargetSizeAndRebindingTheSameTargetsChangesNothing)
{
    device->SetBackBufferSize(800, 600);
    RenderSurfaceD3D9* color = Color(256, 128);
    RenderSurfaceD3D9* depth = Depth(256, 128, D3DFMT_D24X8);
    Bind(color, depth);
    EXPECT_EQ(device->GetCurrentTargetWidth(), 256);
    EXPECT_EQ(device->GetCurrentTargetHeight(), 128);
    EXPECT_EQ(device->GetActiveRenderColorSurface(0), color);
    EXPECT_EQ(device->GetActiveRenderDepthSurface(), depth);
    EXPECT_EQ(GetD3D9Context().boundDepthFormat, D3DFMT_D24X8);

    // The same binding again sends nothing and keeps the render texture's size (not the back
    // buffer's).
    const std::size_t before = recorder.calls.size();
    Bind(color, depth);
    EXPECT_TRUE(CallsFrom(before).empty());
    EXPECT_EQ(device->GetCurrentTargetWidth(), 256);
    EXPECT_EQ(device->GetCurrentTargetHeight(), 128);

    // Without depth nothing but colour is cleared.
    Bind(color, nullptr);
    EXPECT_FALSE(GetD3D9Context().depthBound);
    device->Clear(7, nullptr, 1.0f, 0);
    EXPECT_EQ(Last("Clear"), "Clear 0 flags 0x1 color 0x0 depth 1 stencil 0");
}

TEST_F(D3D9Surfaces, ATargetMadeWithoutColourTakesNoColourClearsOrWrites)
{
    Bind(Color(64, 64, D3DFMT_A8R8G8B8, kD3D9SurfaceNoColor), Depth(64, 64));
    device->Clear(3, nullptr, 1.0f, 0);
    EXPECT_EQ(Last("Clear"), "Clear 0 flags 0x2 color 0x0 depth 1 stencil 0");
    BlendStateDesc desc = {};
    desc.renderTargetWriteMask = 15;
    device->SetBlendState(device->CreateBlendState(desc), 0.0f);
    EXPECT_EQ(recorder.renderStates[D3DRS_COLORWRITEENABLE], 0u);

    // A target with colour takes the mask again after the binding.
    Bind(Color(64, 64), nullptr);
    device->SetBlendState(device->CreateBlendState(desc), 0.0f);
    EXPECT_EQ(recorder.renderStates[D3DRS_COLORWRITEENABLE], 15u);
}

TEST_F(D3D9Surfaces, ATextureBoundAsTargetLeavesEverySamplerThatHeldIt)
{
    IDirect3DTexture9* texture = nullptr;
    recorder.device->CreateTexture(64, 64, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture,
                                   nullptr);
    const TextureID id = 500;
    Device().Textures().AddTexture(id, texture);
    device->SetTexture(kShaderFragment, 3, 3, id, kTexDim2D, 0.0f);
    device->SetTexture(kShaderVertex, 1, 1, id, kTexDim2D, 0.0f);
    RenderSurfaceD3D9* color = Color(64, 64);
    color->textureID = id;
    const std::size_t before = recorder.calls.size();
    Bind(color, nullptr);
    std::vector<std::string> unbound;
    for (const std::string& call : CallsFrom(before))
        if (call.rfind("SetTexture ", 0) == 0)
            unbound.push_back(call);
    EXPECT_EQ(unbound, (std::vector<std::string>{"SetTexture 3 null", "SetTexture 258 null"}));
    // The next bind of the texture goes to the device again.
    device->SetTexture(kShaderFragment, 3, 3, id, kTexDim2D, 0.0f);
    EXPECT_EQ(Last("SetTexture"), "SetTexture 3 #" + std::to_string(recorder.Find(texture)->id));
    Device().Textures().ForgetTexture(id);
    texture->Release();
}
