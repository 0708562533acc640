/*
 * Checks how the D3D9 device makes, binds and destroys render surfaces, by comparing the recorded
 * runtime calls and the reference counts of the recorded objects. A surface with a texture ID
 * becomes a texture registered under that ID, while one without becomes a plain render target or
 * depth-stencil surface. Binding then picks a level or cube face and leaves out calls when nothing
 * changed, and destroying gives the objects back and unbinds them first if needed. Tests change
 * the device caps and the recorder's hardware between creations to steer which format or sample
 * count is chosen.
 */
#include <gtest/gtest.h>

#include "Runtime/GfxDevice/D3D9/D3D9RenderSurfaces.h"
#include "Runtime/GfxDevice/D3D9/Tests/D3D9TestFixture.h"

namespace
{
struct D3D9RenderTextures : D3D9DeviceFixture
{
    void SetUp() override { ASSERT_TRUE(Create()); }
    // Runs after each test, so a test that passes its own checks still fails if the recorder noted
    // an error. Comparing with an empty list prints the errors themselves.
    void TearDown() override { EXPECT_EQ(recorder.errors, std::vector<std::string>()); }

    // The dimension is a plain number so that cases can ask for unsupported ones: 2 is a 2D
    // texture, 4 a cube. An ID of 0 asks for a surface without a texture.
    RenderSurfaceD3D9* Color(TextureID id, int size, int samples = 1, int dim = 2, int format = 0, UInt32 flags = 0)
    {
        return static_cast<RenderSurfaceD3D9*>(device->CreateRenderColorSurface(
            id, size, size, samples, 0, TextureDimension(dim), format, flags));
    }
    RenderSurfaceD3D9* Depth(TextureID id, int size, int kind, UInt32 flags = 0, int samples = 1)
    {
        return static_cast<RenderSurfaceD3D9*>(
            device->CreateRenderDepthSurface(id, size, size, samples, kTexDim2D, kind, flags));
    }
    // Returns whether the bind reached the runtime at all, judged by the recorder's call count
    // growing. A bind the device filters out gives false.
    bool Bind(RenderSurfaceHandle color, RenderSurfaceHandle depth, int mip = 0, int face = -1)
    {
        const std::size_t before = recorder.calls.size();
        device->SetRenderTargets(1, &color, depth, mip, face);
        return recorder.calls.size() != before;
    }
    // The device clears the handle it is given, which here is a local copy. The caller's own
    // pointer is left as it was and must not be followed afterwards.
    void Destroy(RenderSurfaceD3D9* surface)
    {
        RenderSurfaceHandle handle = surface;
        device->DestroyRenderSurface(handle);
        EXPECT_EQ(handle, nullptr);
    }
    std::string Made(const std::string& call) const { return Last(call); }
};
} // namespace

TEST_F(D3D9RenderTextures, ColourSurfacesTakeTheirFormatSamplesAndMips)
{
    // A depth-only target draws no colour: a 'NULL' surface where the device has one.
    GetD3D9DeviceCaps().hasNULL = true;
    // Four samples are asked for, but a surface without colour is made with none, both here and in
    // the fallback to the ordinary format below.
    RenderSurfaceD3D9* depthOnly = Color(0, 64, 4, 2, 0, kD3D9SurfaceNoColor);
    ASSERT_NE(depthOnly, nullptr);
    EXPECT_EQ(Made("CreateRenderTarget"), "CreateRenderTarget 64x64 fmt " + std::to_string(kD3D9FormatNULL) +
                                              " ms 0 q 0 lockable 0");
    GetD3D9DeviceCaps().hasNULL = false;
    RenderSurfaceD3D9* plain = Color(0, 64, 4, 2, 0, kD3D9SurfaceNoColor);
    EXPECT_EQ(Made("CreateRenderTarget"), "CreateRenderTarget 64x64 fmt 21 ms 0 q 0 lockable 0");

    // The largest sample count the device offers up to the one asked for.
    RenderSurfaceD3D9* eight = Color(0, 32, 8);
    EXPECT_EQ(Made("CreateRenderTarget"), "CreateRenderTarget 32x32 fmt 21 ms 4 q 0 lockable 0");
    recorder.hardware.sampleCountMask = 0;
    RenderSurfaceD3D9* none = Color(0, 32, 8, 2, 2);
    EXPECT_EQ(Made("CreateRenderTarget"), "CreateRenderTarget 32x32 fmt 113 ms 0 q 0 lockable 0");

    // Textures: a full chain, a chain the driver makes, and none for depth formats.
    RenderSurfaceD3D9* mipped = Color(TextureID(71), 64, 1, 2, 0, kD3D9SurfaceMipMaps);
    EXPECT_EQ(Made("CreateTexture"), "CreateTexture 64x64 levels 7 usage 0x1 fmt 21 pool 0");
    RenderSurfaceD3D9* autoMips = Color(TextureID(72), 64, 1, 2, 0, kD3D9SurfaceMipMaps | kD3D9SurfaceAutoMips);
    EXPECT_EQ(Made("CreateTexture"), "CreateTexture 64x64 levels 1 usage 0x401 fmt 21 pool 0");
    // The mip flag is passed here too, but a depth format held in a colour texture gets a single
    // level.
    RenderSurfaceD3D9* depthFormat = Color(TextureID(73), 64, 1, 2, 1, kD3D9SurfaceMipMaps);
    EXPECT_EQ(Made("CreateTexture"), "CreateTexture 64x64 levels 1 usage 0x1 fmt 114 pool 0");
    // Format 2 gave 113 for the plain surface above, but a cube made with it gets format 21.
    RenderSurfaceD3D9* cube = Color(TextureID(74), 16, 1, 4, 2);
    EXPECT_EQ(Made("CreateCubeTexture"), "CreateCubeTexture 16 levels 1 usage 0x1 fmt 21 pool 0");
    // A cube holds no surface of its own, since the face to draw to is known only at bind time. A
    // 2D texture keeps its level surface from creation.
    EXPECT_EQ(cube->m_Surface, nullptr);
    ASSERT_NE(mipped->m_Surface, nullptr);
    EXPECT_EQ(Device().Textures().FindTexture(TextureID(71)), mipped->m_Texture);
    EXPECT_EQ(Device().Textures().FindTexture(TextureID(74)), cube->m_Texture);

    // The record is fetched while the surface still exists, because its m_Texture cannot be read
    // once the surface is destroyed. The recorder keeps the entry, so the count can be checked
    // afterwards.
    const RecordedD3DObject* texture = recorder.Find(mipped->m_Texture);
    for (RenderSurfaceD3D9* surface : {depthOnly, plain, eight, none, mipped, autoMips, depthFormat, cube})
        Destroy(surface);
    EXPECT_EQ(texture->references, 0);
    EXPECT_EQ(Device().Textures().FindTexture(TextureID(71)), nullptr);
    for (const char* kind : {"Texture", "CubeTexture", "RenderTarget"})
        for (const RecordedD3DObject* object : recorder.ObjectsOfKind(kind))
            EXPECT_EQ(object->references, 0) << kind << " " << object->id;
    // Level surfaces go with their textures: none is left held by the device.
    EXPECT_FALSE(recorder.ObjectsOfKind("TextureSurface").empty());
    for (const RecordedD3DObject* object : recorder.ObjectsOfKind("TextureSurface"))
        EXPECT_EQ(object->references, 0) << object->id;
}

TEST_F(D3D9RenderTextures, RefusedAndFailedCreationsGiveNoSurface)
{
    gGraphicsCaps.supportsRenderTextureFormat[5] = false;
    // Refusals must come before any runtime call, so the call count has to stay the same through
    // all four attempts.
    const std::size_t before = recorder.calls.size();
    EXPECT_EQ(Color(TextureID(5), 16, 1, 2, 5), nullptr);
    EXPECT_EQ(Color(TextureID(5), 16, 1, 2, 99), nullptr);
    gGraphicsCaps.hasRenderToTexture = false;
    EXPECT_EQ(Color(TextureID(5), 16), nullptr);
    EXPECT_EQ(Depth(TextureID(5), 16, 2), nullptr);
    EXPECT_EQ(recorder.calls.size(), before) << "nothing asked of the runtime";
    gGraphicsCaps.hasRenderToTexture = true;

    // Each row names the call to fail and picks the path that reaches it: the ID chooses texture
    // or plain surface, the dimension chooses 2D or cube, and the flag chooses colour or depth.
    // The row with dimension 3 is turned down for its dimension. Messages stop at the bracket, so
    // the error text after it is not compared.
    struct Case
    {
        const char* failing;
        int dim;
        TextureID id;
        bool depth;
        const char* message;
    } cases[] = {
        {"CreateTexture", 2, TextureID(6), false, "RenderTexture creation error: CreateTexture failed ["},
        {"CreateCubeTexture", 4, TextureID(6), false, "RenderTexture creation error: CreateCubeTexture failed ["},
        {"CreateRenderTarget", 2, TextureID(), false, "RenderTexture creation error: CreateRenderTarget failed ["},
        {"", 3, TextureID(6), false, "RenderTexture creation error: D3D9 only supports 2D or CUBE textures"},
        {"CreateTexture", 2, TextureID(6), true, "RenderTexture creation error: CreateTexture failed ["},
        {"CreateDepthStencilSurface", 2, TextureID(), true,
         "RenderTexture creation error: CreateDepthStencilSurface failed ["},
    };
    for (const Case& c : cases)
    {
        recorder.FailCall(c.failing, 1, D3DERR_OUTOFVIDEOMEMORY);
        // Both streams are captured so the check does not depend on which one the log uses. Each
        // capture must be ended before the next row starts another.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        RenderSurfaceD3D9* made = c.depth ? Depth(c.id, 16, 2) : Color(c.id, 16, 1, c.dim);
        const std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
        EXPECT_EQ(made, nullptr) << c.failing;
        EXPECT_NE(log.find(c.message), std::string::npos) << c.failing << ": " << log;
        // A failed creation must not leave its ID registered, or later lookups would find a
        // texture that was never made.
        EXPECT_EQ(Device().Textures().FindTexture(c.id), nullptr);
    }
}

TEST_F(D3D9RenderTextures, DepthSurfacesByKindAndTexture)
{
    // Kind 0 means no depth buffer: a surface object still comes back, so it can be bound and
    // destroyed like others, but it holds nothing from the runtime.
    RenderSurfaceD3D9* none = Depth(TextureID(), 32, 0);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->m_Surface, nullptr);
    RenderSurfaceD3D9* stencil = Depth(TextureID(), 32, 2, 0, 8);
    EXPECT_EQ(Last("CreateDepthStencilSurface"), "CreateDepthStencilSurface 32x32 fmt 75 ms 4 q 0 discard 1");
    std::size_t bytes = 0;
    EXPECT_TRUE(FindExternalAllocation(stencil->m_Surface, &bytes));
    // The tracked size is 32 by 32 pixels at four bytes, 4096 in all. The four samples of this
    // surface are not counted in it.
    EXPECT_EQ(bytes, 32u * 32u * 4u);
    RenderSurfaceD3D9* sixteen = Depth(TextureID(), 32, 1);
    EXPECT_EQ(Last("CreateDepthStencilSurface"), "CreateDepthStencilSurface 32x32 fmt 80 ms 0 q 0 discard 1");

    // Depth textures: shadow maps are always D16; others prefer INTZ over DF16.
    GetD3D9DeviceCaps().hasINTZ = GetD3D9DeviceCaps().hasDF16 = true;
    RenderSurfaceD3D9* shadow = Depth(TextureID(81), 32, 2, kD3D9SurfaceShadowMap);
    EXPECT_EQ(Last("CreateTexture"), "CreateTexture 32x32 levels 1 usage 0x2 fmt 80 pool 0");
    RenderSurfaceD3D9* intz = Depth(TextureID(82), 32, 2);
    EXPECT_EQ(Last("CreateTexture"), "CreateTexture 32x32 levels 1 usage 0x2 fmt " + std::to_string(kD3D9FormatINTZ) +
                                         " pool 0");
    GetD3D9DeviceCaps().hasINTZ = false;
    RenderSurfaceD3D9* df16 = Depth(TextureID(83), 32, 2);
    EXPECT_EQ(Last("CreateTexture"), "CreateTexture 32x32 levels 1 usage 0x2 fmt " + std::to_string(kD3D9FormatDF16) +
                                         " pool 0");
    EXPECT_EQ(Device().Textures().FindTexture(TextureID(82)), intz->m_Texture);
    for (RenderSurfaceD3D9* surface : {none, stencil, sixteen, shadow, intz, df16})
        Destroy(surface);
    EXPECT_FALSE(FindExternalAllocation(stencil, &bytes));
}

TEST_F(D3D9RenderTextures, BindingTakesFacesAndLevelsAndRebindingChangesNothing)
{
    RenderSurfaceD3D9* cube = Color(TextureID(91), 16, 1, 4, 0, kD3D9SurfaceMipMaps);
    RenderSurfaceD3D9* depth = Depth(TextureID(), 16, 2);
    ASSERT_NE(cube, nullptr);
    // Face 7 is past the last cube face and is clamped to 5; the -3 used further down is clamped
    // to 0. The recorded call lists the face first, then the level.
    EXPECT_TRUE(Bind(cube, depth, 1, 7));
    EXPECT_EQ(Last("GetCubeMapSurface"), "GetCubeMapSurface " + recorder.Name(cube->m_Texture) + " face 5 1");
    EXPECT_FALSE(Bind(cube, depth, 1, 7)) << "the same surfaces, level and face";
    EXPECT_TRUE(Bind(cube, depth, 0, -3));
    EXPECT_EQ(Last("GetCubeMapSurface"), "GetCubeMapSurface " + recorder.Name(cube->m_Texture) + " face 0 0");
    EXPECT_EQ(device->GetCurrentTargetWidth(), 16);
    EXPECT_EQ(device->GetActiveRenderColorSurface(0), cube);
    EXPECT_TRUE(GetD3D9Context().depthBound);
    EXPECT_EQ(GetD3D9Context().boundDepthFormat, D3DFMT_D24S8);
    // Face surfaces are handed back after binding (the stand-in texture keeps one hold).
    for (const RecordedD3DObject* face : recorder.ObjectsOfKind("TextureSurface"))
        EXPECT_EQ(face->references, 1);

    // The back buffer's placeholder stands for the real back buffer, and is what stays recorded.
    RenderSurfaceHandle placeholder = device->GetBackBufferColorSurface();
    EXPECT_TRUE(placeholder->backBuffer);
    // The placeholder has no size of its own, so the current target width further down, 800, must
    // come from the real back buffer.
    EXPECT_EQ(placeholder->width, 0);
    EXPECT_TRUE(Bind(placeholder, device->GetBackBufferDepthSurface()));
    EXPECT_EQ(Last("SetRenderTarget 0"), "SetRenderTarget 0 #" + std::to_string(recorder.backBuffer->id));
    EXPECT_EQ(device->GetActiveRenderColorSurface(0), placeholder);
    EXPECT_EQ(device->GetActiveRenderDepthSurface(), device->GetBackBufferDepthSurface());
    EXPECT_EQ(device->GetCurrentTargetWidth(), 800);
    // The back buffer is bound by now, so neither surface is an active target when it is
    // destroyed.
    Destroy(cube);
    Destroy(depth);
}

TEST_F(D3D9RenderTextures, DestroyingABoundTargetFallsBackToTheBackBuffer)
{
    RenderSurfaceD3D9* color = Color(TextureID(), 16);
    RenderSurfaceD3D9* depth = Depth(TextureID(), 16, 2);
    // One surface sits in two slots, so destroying it has to clear both: slot 0 goes to the back
    // buffer and slot 1 to nothing.
    RenderSurfaceHandle both[2] = {color, color};
    device->SetRenderTargets(2, both, depth, 0, -1);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Destroy(color);
    std::string log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    const std::string warning = "RenderTexture warning: Destroying active render texture. Switching to main context.";
    std::size_t count = 0;
    // Counts every occurrence by searching again from one past the last match.
    for (std::size_t at = log.find(warning); at != std::string::npos; at = log.find(warning, at + 1))
        ++count;
    EXPECT_EQ(count, 2u) << "once per slot that held it";
    EXPECT_EQ(device->GetActiveRenderColorSurface(0), device->GetBackBufferColorSurface());
    EXPECT_EQ(device->GetActiveRenderColorSurface(1), nullptr);
    EXPECT_EQ(Last("SetRenderTarget 0"), "SetRenderTarget 0 #" + std::to_string(recorder.backBuffer->id));
    EXPECT_EQ(Last("SetRenderTarget 1"), "SetRenderTarget 1 null");

    // The depth surface is bound no more: destroying it says nothing.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Destroy(depth);
    log = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find(warning), std::string::npos);
}

TEST_F(D3D9RenderTextures, TheBackBufferDepthComesBackInItsOwnFormatAfterARecovery)
{
    // The last depth-stencil surface made so far is the back buffer's own, created with the
    // device. Its text holds size, format and samples, so comparing it later checks all of them.
    const std::string made = Last("CreateDepthStencilSurface");
    // The back buffer bound without depth, then a depth texture bound: neither is the back
    // buffer's depth format.
    RenderSurfaceHandle placeholder = device->GetBackBufferColorSurface();
    device->SetRenderTargets(1, &placeholder, nullptr, 0, -1);
    GetD3D9DeviceCaps().hasINTZ = true;
    RenderSurfaceD3D9* depthTexture = Depth(TextureID(95), 16, 2);
    RenderSurfaceD3D9* color = Color(TextureID(96), 16);
    // INTZ was switched on above, so the depth bound here has a different format from the back
    // buffer's.
    Bind(color, depthTexture);
    // Both are destroyed before the device is lost, since D3D9 refuses a reset while default-pool
    // resources are still held. The colour target is still bound at this point, so its destruction
    // switches back to the back buffer.
    Destroy(color);
    Destroy(depthTexture);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(LoseAndRecover());
    // Ends the capture and drops the text: recovery may log, and the messages are not part of this
    // check.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(Last("CreateDepthStencilSurface"), made);
}
