/*
 * Checks how the device binds, clears, reads back, resolves and copies render surfaces, using a
 * recorder in place of Direct3D. Tests make surfaces by hand, bind them, call the device and
 * compare the recorded calls, the returned pixels or the number of live objects. Engine rows count
 * from the bottom and Direct3D rows from the top, so reads and copies must flip their region.
 * Textures take part through the device's texture table, where a surface's textureID links it to
 * an entry.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/GfxDevice/D3D9/D3D9RenderSurfaces.h"
#include "Runtime/GfxDevice/D3D9/Tests/D3D9TestFixture.h"
#include "Runtime/Textures/Image.h"

namespace
{
// Owns the surfaces its helpers make. The list in made keeps creation order, which one copy test
// uses to find its source again.
struct D3D9Surfaces : D3D9DeviceFixture
{
    void SetUp() override { ASSERT_TRUE(Create()); }
    // A misuse noted by the recorder fails the test even when its own checks pass.
    void TearDown() override { EXPECT_EQ(recorder.errors, std::vector<std::string>()); }
    // Runs before the base fixture is destroyed, so the recorder behind these interfaces still
    // exists when the references are given back. Either pointer may be null, as surfaces made here
    // have no m_Texture.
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
        // Resolves look at this flag, not at the native format, to tell colour from depth. Depth()
        // leaves it unset.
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
        // The call takes an array of handles, so the single colour surface needs a variable whose
        // address can be passed. A null depth binds colour alone.
        RenderSurfaceHandle handle = color;
        device->SetRenderTargets(1, &handle, depth, 0, -1);
    }
    std::vector<RenderSurfaceD3D9*> made;
};
} // namespace

TEST_F(D3D9Surfaces, BindingKeepsTheTargetSizeAndRebindingTheSameTargetsChangesNothing)
{
    // The back buffer gets a size unlike the target's, so a binding that fell back to it would
    // show up as 800 by 600.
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
    // The mask 7 asks for colour, depth and stencil. With no depth surface bound, just
    // D3DCLEAR_TARGET (0x1) may reach the device.
    device->Clear(7, nullptr, 1.0f, 0);
    EXPECT_EQ(Last("Clear"), "Clear 0 flags 0x1 color 0x0 depth 1 stencil 0");
}

TEST_F(D3D9Surfaces, ATargetMadeWithoutColourTakesNoColourClearsOrWrites)
{
    Bind(Color(64, 64, D3DFMT_A8R8G8B8, kD3D9SurfaceNoColor), Depth(64, 64));
    // The mask 3 asks for colour and depth; the missing colour leaves D3DCLEAR_ZBUFFER (0x2).
    device->Clear(3, nullptr, 1.0f, 0);
    EXPECT_EQ(Last("Clear"), "Clear 0 flags 0x2 color 0x0 depth 1 stencil 0");
    BlendStateDesc desc = {};
    desc.renderTargetWriteMask = 15;
    // The write mask depends on the bound target as well as on the blend state, so the state is
    // set after the binding: 15 is asked for and 0 must arrive.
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
    // The cast through IDirect3DBaseTexture9 matters because a void pointer keeps the address of
    // the interface it was converted from, and the table hands out the base one.
    EXPECT_EQ(device->GetNativeTexturePointer(id), static_cast<void*>(static_cast<IDirect3DBaseTexture9*>(texture)));
    device->SetTexture(kShaderFragment, 3, 3, id, kTexDim2D, 0.0f);
    device->SetTexture(kShaderVertex, 1, 1, id, kTexDim2D, 0.0f);
    RenderSurfaceD3D9* color = Color(64, 64);
    // The surface has its own native target here, so the device can recognise the texture by this
    // id alone.
    color->textureID = id;
    const std::size_t before = recorder.calls.size();
    Bind(color, nullptr);
    // The trailing space in the prefix keeps other calls whose names begin with SetTexture out of
    // the list.
    std::vector<std::string> unbound;
    for (const std::string& call : CallsFrom(before))
        if (call.rfind("SetTexture ", 0) == 0)
            unbound.push_back(call);
    // Vertex samplers start at D3DVERTEXTEXTURESAMPLER0, which is 257, so vertex unit 1 appears as
    // 258. Fragment unit 3 keeps its number.
    EXPECT_EQ(unbound, (std::vector<std::string>{"SetTexture 3 null", "SetTexture 258 null"}));
    // The next bind of the texture goes to the device again.
    device->SetTexture(kShaderFragment, 3, 3, id, kTexDim2D, 0.0f);
    EXPECT_EQ(Last("SetTexture"), "SetTexture 3 #" + std::to_string(recorder.Find(texture)->id));
    // The entry goes before the test gives up its own reference, so the table does not keep an id
    // for a released texture.
    Device().Textures().ForgetTexture(id);
    texture->Release();
}

// The stand-in's level surfaces live as long as their texture: once it is released every level
// whose callers released it is freed, and one a caller still holds stays counted, so a device that
// forgets a release is seen.
TEST_F(D3D9Surfaces, TheStandInsTextureLevelsGoWithTheirTexture)
{
    IDirect3DTexture9* texture = nullptr;
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(recorder.device->CreateTexture(64, 64, 3, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), S_OK);
    ASSERT_EQ(recorder.device->CreateCubeTexture(16, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), S_OK);
    // Two levels are given back while their textures live and two afterwards, one of each kind
    // from the flat texture and one from the cube, so both orders of release are covered.
    IDirect3DSurface9* released[2] = {};
    IDirect3DSurface9* kept[2] = {};
    ASSERT_EQ(texture->GetSurfaceLevel(0, &released[0]), S_OK);
    ASSERT_EQ(texture->GetSurfaceLevel(2, &kept[0]), S_OK);
    ASSERT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACES(4), 0, &released[1]), S_OK);
    ASSERT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACES(1), 0, &kept[1]), S_OK);
    for (IDirect3DSurface9* surface : released)
        surface->Release();
    EXPECT_EQ(recorder.Find(released[0])->references, 1) << "the texture's own hold while it lives";
    texture->Release();
    cube->Release();
    // The records outlive the objects, so a count of 0 can still be looked up after the textures
    // have gone.
    for (IDirect3DSurface9* surface : released)
        EXPECT_EQ(recorder.Find(surface)->references, 0);
    for (IDirect3DSurface9* surface : kept)
    {
        EXPECT_EQ(recorder.Find(surface)->references, 1) << "still held by its caller";
        surface->Release();
        EXPECT_EQ(recorder.Find(surface)->references, 0);
    }
}

namespace
{
// Adds a target that is bound as soon as it is made, since the read-back calls take their pixels
// from the current binding, and a way to put known bytes into it.
struct D3D9ReadBack : D3D9Surfaces
{
    // A bound colour target whose Direct3D row `row` (from the top) holds `pixel` at every column.
    RenderSurfaceD3D9* Target(int width, int height, D3DFORMAT format, D3DMULTISAMPLE_TYPE samples = D3DMULTISAMPLE_NONE)
    {
        RenderSurfaceD3D9* surface = new RenderSurfaceD3D9();
        surface->width = width;
        surface->height = height;
        surface->colorSurface = true;
        recorder.device->CreateRenderTarget(std::uint32_t(width), std::uint32_t(height), format, samples, 0, 0,
                                            &surface->m_Surface, nullptr);
        made.push_back(surface);
        Bind(surface, nullptr);
        return surface;
    }
    // Writes one pixel straight into the recorded surface memory, with no device call. The bytes
    // must be in the surface's own order and as many as its format uses, because their number also
    // sets the column offset. Row and column are not checked against the size.
    void Fill(RenderSurfaceD3D9* surface, int row, int column, std::vector<std::uint8_t> pixel)
    {
        D3DSURFACE_DESC desc;
        surface->m_Surface->GetDesc(&desc);
        std::vector<std::uint8_t>& bytes = recorder.FindMutable(surface->m_Surface)->bytes;
        // The row length is worked out from the stored size, so padding at the end of rows would
        // be allowed for.
        const std::size_t pitch = bytes.size() / desc.Height;
        std::memcpy(&bytes[std::size_t(row) * pitch + std::size_t(column) * pixel.size()], pixel.data(), pixel.size());
    }
};
} // namespace

TEST_F(D3D9ReadBack, PixelsOfEveryReadableFormatArriveAsTheImageAndScreenshotOrderThem)
{
    struct Case
    {
        const char* name;
        D3DFORMAT format;
        std::vector<std::uint8_t> pixel; // as the surface stores it
        UInt8 rgba[4];
    };
    // 32-bit pixels lie in memory as blue, green, red, alpha. The 16-bit ones are little-endian:
    // 00 F8 is 0xF800, a red of 31, which is shifted to 31 * 8 = 248 without filling the low bits.
    // Six-bit green reaches 63 * 4 = 252. A format without alpha bits reads as 255, while the top
    // bit of both 1-5-5-5 formats gives 128 or 0.
    const Case cases[] = {
        {"A8R8G8B8", D3DFMT_A8R8G8B8, {0x10, 0x20, 0x30, 0x40}, {0x30, 0x20, 0x10, 0x40}},
        {"X8R8G8B8 keeps its fourth byte", D3DFMT_X8R8G8B8, {0x10, 0x20, 0x30, 0x77}, {0x30, 0x20, 0x10, 0x77}},
        {"R5G6B5 red", D3DFMT_R5G6B5, {0x00, 0xF8}, {248, 0, 0, 255}},
        {"R5G6B5 green and blue", D3DFMT_R5G6B5, {0xFF, 0x07}, {0, 252, 248, 255}},
        {"A1R5G5B5 alpha bit reads as 128", D3DFMT_A1R5G5B5, {0x00, 0x80}, {0, 0, 0, 128}},
        {"X1R5G5B5 without the bit", D3DFMT_X1R5G5B5, {0xFF, 0x7F}, {248, 248, 248, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RenderSurfaceD3D9* target = Target(4, 3, c.format);
        Fill(target, 2, 1, c.pixel); // Direct3D's bottom row is the engine's row 0

        UInt8 shot[4] = {};
        ASSERT_TRUE(device->CaptureScreenshot(1, 0, 1, 1, shot));
        EXPECT_EQ(std::vector<UInt8>(shot, shot + 4), std::vector<UInt8>(c.rgba, c.rgba + 4));

        Image argb(2, 2, kTexFormatARGB32);
        // The fill value marks untouched bytes, so a write outside the one requested pixel can be
        // seen.
        std::memset(argb.GetImageData(), 0xEE, 16);
        ASSERT_TRUE(device->ReadPixelsIntoImage(argb, 1, 0, 1, 1, 1, 1));
        // The destination is column 1 of row 1, four bytes into that row. ARGB32 keeps alpha
        // first, hence the changed order in the comparison.
        const UInt8* a = argb.GetRowPtr(1) + 4;
        EXPECT_EQ(std::vector<UInt8>(a, a + 4), (std::vector<UInt8>{c.rgba[3], c.rgba[0], c.rgba[1], c.rgba[2]}));
        EXPECT_EQ(argb.GetRowPtr(1)[0], 0xEE); // nothing else is written
        EXPECT_EQ(argb.GetRowPtr(0)[4], 0xEE);

        Image rgb(1, 1, kTexFormatRGB24);
        ASSERT_TRUE(device->ReadPixelsIntoImage(rgb, 1, 0, 1, 1, 0, 0));
        EXPECT_EQ(std::vector<UInt8>(rgb.GetImageData(), rgb.GetImageData() + 3),
                  std::vector<UInt8>(c.rgba, c.rgba + 3));
    }
}

TEST_F(D3D9ReadBack, RegionsAreFlippedAndComeOutUpright)
{
    RenderSurfaceD3D9* target = Target(640, 480, D3DFMT_A8R8G8B8);
    UInt8 shot[4];
    // One pixel at engine row 0 of 480 becomes top 480 - 0 - 1 = 479 and bottom 480. The lock flag
    // 0x10 is D3DLOCK_READONLY.
    ASSERT_TRUE(device->CaptureScreenshot(0, 0, 1, 1, shot));
    EXPECT_EQ(Last("LockRect"), "LockRect #" + std::to_string(recorder.ObjectsOfKind("OffscreenPlain").back()->id) +
                                    " 0,479,1,480 0x10");

    // Rows 477-479 from the top are the engine's rows 2, 1, 0.
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 2; ++column)
            Fill(target, 477 + row, 10 + column, {0, UInt8(column), UInt8(row), 255});
    // Tightly packed, two pixels of four bytes for each of three rows. Green holds the column and
    // red the row, so a flip or a shift in either direction changes the result.
    UInt8 region[2 * 3 * 4];
    ASSERT_TRUE(device->CaptureScreenshot(10, 0, 2, 3, region));
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 2; ++column)
        {
            const UInt8* p = region + (row * 2 + column) * 4;
            EXPECT_EQ(p[0], 2 - row) << row << "," << column; // red holds the Direct3D row
            EXPECT_EQ(p[1], column);
        }
    // The region goes to column 1 and row 1, filling the image to its right and top edges. Byte 3
    // of an RGB24 row is therefore the red of the first copied pixel.
    Image image(3, 4, kTexFormatRGB24);
    ASSERT_TRUE(device->ReadPixelsIntoImage(image, 10, 0, 2, 3, 1, 1));
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(image.GetRowPtr(1 + row)[3], 2 - row) << row;
}

TEST_F(D3D9ReadBack, RegionsOutsideTheTargetOrTheImageReadNothingAndLeaveNothingBehind)
{
    Target(64, 32, D3DFMT_A8R8G8B8);
    // Taken after the target exists, so later growth can come just from the reads.
    const int live = recorder.LiveObjectCount();
    struct Case
    {
        const char* name;
        int x, y, width, height;
    };
    // The limits are 64 columns and 32 rows: 1 + 64 and 31 + 2 each go one past. In the last two
    // cases 10 + 0x7FFFFFFF does not fit an int, so a check that adds the two before comparing
    // would let them through. Negative and zero sizes count as out of bounds too.
    const Case cases[] = {
        {"one column beyond", 1, 0, 64, 1},       {"zero width", 0, 0, 0, 1},
        {"negative x", -1, 0, 2, 2},              {"one row beyond", 0, 31, 1, 2},
        {"negative height", 0, 4, 1, -3},         {"width that overflows", 10, 0, 0x7FFFFFFF, 1},
        {"height that overflows", 0, 10, 1, 0x7FFFFFFF},
    };
    UInt8 shot[64 * 4];
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new capture for each case lets the count prove that one read logs one message.
        LogCapture log;
        EXPECT_FALSE(device->CaptureScreenshot(c.x, c.y, c.width, c.height, shot));
        EXPECT_EQ(log.Count(), 1u);
        EXPECT_TRUE(log.Contains("Trying to read pixel out of bounds"));
        EXPECT_EQ(recorder.LiveObjectCount(), live);
    }

    // A destination outside the image never reaches the device.
    Image image(4, 4, kTexFormatARGB32);
    // Here the source regions fit the target, and the destination is at fault: columns 3 and 4 in
    // an image 4 wide, row -1, then a width of 5. The null buffer is refused in the same way.
    const std::size_t before = recorder.calls.size();
    EXPECT_FALSE(device->ReadPixelsIntoImage(image, 0, 0, 2, 2, 3, 0));
    EXPECT_FALSE(device->ReadPixelsIntoImage(image, 0, 0, 2, 2, 0, -1));
    EXPECT_FALSE(device->ReadPixelsIntoImage(image, 0, 0, 5, 1, 0, 0));
    EXPECT_FALSE(device->CaptureScreenshot(0, 0, 1, 1, nullptr));
    EXPECT_TRUE(CallsFrom(before).empty());
}

TEST_F(D3D9ReadBack, FailuresOnTheWayReturnFalseAndReleaseWhatWasTaken)
{
    struct Case
    {
        const char* name;
        const char* failingCall;
        D3DFORMAT format;
    };
    // The first three cases follow the order of a read: create a system memory surface, copy the
    // target into it, lock it. Each later failure leaves more to release. The last case makes no
    // call fail and uses a format the conversion does not handle.
    const Case cases[] = {
        {"no system copy", "CreateOffscreenPlainSurface", D3DFMT_A8R8G8B8},
        {"no data", "GetRenderTargetData", D3DFMT_A8R8G8B8},
        {"no lock", "LockRect", D3DFMT_A8R8G8B8},
        {"format it cannot read", nullptr, D3DFMT_A16B16G16R16F},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Target(8, 8, c.format);
        // Counted again for each case, because the targets of earlier cases stay alive until the
        // fixture is destroyed.
        const int live = recorder.LiveObjectCount();
        if (c.failingCall != nullptr)
            recorder.FailCall(c.failingCall, 1);
        UInt8 shot[4];
        Image image(1, 1, kTexFormatARGB32);
        EXPECT_FALSE(device->CaptureScreenshot(0, 0, 1, 1, shot));
        EXPECT_EQ(recorder.LiveObjectCount(), live);
        if (c.failingCall == nullptr)
            EXPECT_FALSE(device->ReadPixelsIntoImage(image, 0, 0, 1, 1, 0, 0));
    }
}

TEST_F(D3D9ReadBack, AMultisampledTargetIsReadThroughASingleSampleCopy)
{
    // GetRenderTargetData cannot read a multisampled surface, so the device has to resolve it into
    // a plain one first. Row 15 of 16 is engine row 0.
    RenderSurfaceD3D9* target = Target(16, 16, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_TYPE(4));
    Fill(target, 15, 0, {1, 2, 3, 4});
    const int live = recorder.LiveObjectCount();
    const std::size_t before = recorder.calls.size();
    UInt8 shot[4];
    ASSERT_TRUE(device->CaptureScreenshot(0, 0, 1, 1, shot));
    EXPECT_EQ(std::vector<UInt8>(shot, shot + 4), (std::vector<UInt8>{3, 2, 1, 4}));
    // The copy has already been released, but its record remains and is the newest of its kind.
    // Format 22 is D3DFMT_X8R8G8B8, the same as the source, so the pixel bytes need no conversion
    // on the way.
    const RecordedD3DObject* copy = recorder.ObjectsOfKind("RenderTarget").back();
    EXPECT_EQ(copy->description, "CreateRenderTarget 16x16 fmt 22 ms 0 q 0 lockable 0");
    const std::string copyName = "#" + std::to_string(copy->id);
    int stretches = 0, reads = 0;
    for (const std::string& call : CallsFrom(before))
    {
        // Each comparison adds 1 when it holds. Matching on names proves that the target goes into
        // the copy and that the read takes the copy, not the target.
        stretches += call == "StretchRect " + recorder.Name(target->m_Surface) + " " + copyName + " filter 0";
        reads += call.rfind("GetRenderTargetData " + copyName + " ", 0) == 0;
    }
    EXPECT_EQ(stretches, 1);
    EXPECT_EQ(reads, 1);
    EXPECT_EQ(recorder.LiveObjectCount(), live);
}

TEST_F(D3D9ReadBack, ResolvesCheckBothSurfacesBeforeCopying)
{
    RenderSurfaceD3D9* a = Color(64, 64);
    RenderSurfaceD3D9* b = Color(64, 64);
    RenderSurfaceD3D9* small = Color(32, 64);
    RenderSurfaceD3D9* other = Color(64, 64);
    // Just the engine's format field differs; both native surfaces are A8R8G8B8. The check must
    // therefore compare the fields.
    other->format = 2;
    RenderSurfaceD3D9* cube = Color(64, 64);
    cube->dim = kTexDimCUBE;
    RenderSurfaceD3D9* depth = Depth(64, 64);
    // Lives on the stack and stays out of made, since it has no native surface to release. It is
    // marked as colour and given the common size so that the missing surface is its one
    // difference.
    RenderSurfaceD3D9 empty;
    empty.colorSurface = true;
    empty.width = empty.height = 64;
    struct Case
    {
        const char* name;
        RenderSurfaceD3D9* source;
        RenderSurfaceD3D9* destination;
        const char* warning;
    };
    // Each pair breaks one rule, so the expected warning does not depend on which check runs
    // first. The null handle must be caught before any of its fields are read.
    const Case cases[] = {
        {"into depth", a, depth, "RenderTexture: Resolving non-color surfaces."},
        {"without native surface", &empty, b, "RenderTexture: Resolving NULL surfaces."},
        {"null handle", a, nullptr, "RenderTexture: Resolving NULL surfaces."},
        {"cube into 2D", cube, b, "RenderTexture: Resolving surfaces of different types."},
        {"other format", a, other, "RenderTexture: Resolving surfaces of different formats."},
        {"other size", a, small, "RenderTexture: Resolving surfaces of different sizes."},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        LogCapture log;
        const std::size_t before = recorder.calls.size();
        device->ResolveColorSurface(c.source, c.destination);
        EXPECT_EQ(log.Count(), 1u);
        EXPECT_TRUE(log.Contains(c.warning));
        // A refused resolve must stop before the device, not merely warn.
        EXPECT_TRUE(CallsFrom(before).empty());
    }
    // The matching pair shows that the checks let a valid resolve through, with filter 0,
    // D3DTEXF_NONE.
    device->ResolveColorSurface(a, b);
    EXPECT_EQ(Last("StretchRect"),
              "StretchRect " + recorder.Name(a->m_Surface) + " " + recorder.Name(b->m_Surface) + " filter 0");
}

TEST_F(D3D9ReadBack, DepthResolvesDrawOnePointWithTheDepthTextureBound)
{
    IDirect3DTexture9* texture = nullptr;
    recorder.device->CreateTexture(64, 64, 1, D3DUSAGE_DEPTHSTENCIL, kD3D9FormatINTZ, D3DPOOL_DEFAULT, &texture,
                                   nullptr);
    Device().Textures().AddTexture(600, texture);
    RenderSurfaceD3D9* depth = Depth(64, 64);
    // The id leads the resolve to the texture that receives the depth; without a table entry under
    // 600 there would be nothing to bind.
    depth->textureID = 600;
    const std::size_t before = recorder.calls.size();
    device->ResolveDepthIntoTexture(nullptr, depth);
    // Binding a texture may also send sampler states, which are left out here so that the order of
    // the remaining calls can be compared exactly.
    std::vector<std::string> calls;
    for (const std::string& call : CallsFrom(before))
        if (call.rfind("SetSamplerState", 0) != 0)
            calls.push_back(call);
    // State 154 is D3DRS_POINTSIZE. The order matters: the texture must be on sampler 0 when the
    // point is drawn, and the large value, 0x7FA05000, comes last as the signal to the driver
    // rather than as a size. The draw is one point of three floats, 12 bytes.
    EXPECT_EQ(calls,
              (std::vector<std::string>{"SetRenderState 154 0", "SetTexture 0 " + recorder.Name(texture),
                                        "DrawPrimitiveUP 1 1 stride 12", "SetRenderState 154 2141212672"}));
    Device().Textures().ForgetTexture(600);
    texture->Release();
}

TEST_F(D3D9ReadBack, CopiesIntoARenderTextureTakeTheFlippedRegionWhole)
{
    Target(640, 480, D3DFMT_A8R8G8B8);
    IDirect3DTexture9* texture = nullptr;
    recorder.device->CreateTexture(128, 128, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &texture,
                                   nullptr);
    Device().Textures().AddTexture(700, texture);
    RenderSurfaceD3D9* destination = Color(128, 128);
    destination->textureID = 700;
    const int live = recorder.LiveObjectCount();
    // Engine rows 20 to 69 of 480 become Direct3D rows 480 - 20 - 50 = 410 up to 460, and columns
    // run from 10 to 110.
    device->CopyBackBufferIntoRenderTexture(destination, nullptr, 10, 20, 100, 50);
    const std::string stretch = Last("StretchRect");
    // The search starts at 13, just past the # of the source name, so it finds the destination and
    // cuts it off. The bound target is the last but one entry in made, as the destination was
    // created after it.
    EXPECT_EQ(stretch.substr(0, stretch.find(" #", 13)), "StretchRect #" +
                  std::to_string(recorder.Find(made[made.size() - 2]->m_Surface)->id) + " 10,410,110,460");
    EXPECT_EQ(stretch.substr(stretch.size() - 8), "filter 0");
    EXPECT_LE(recorder.LiveObjectCount(), live + 1); // at most the texture's kept level surface

    // Nothing for a region outside the target, a surface without texture, or no surface.
    const std::size_t stretches = recorder.CallsNamed("StretchRect").size();
    // 600 + 41 is 641, one column past the target's 640.
    device->CopyBackBufferIntoRenderTexture(destination, nullptr, 600, 0, 41, 10);
    device->CopyBackBufferIntoRenderTexture(destination, nullptr, 0, -1, 10, 10);
    device->CopyBackBufferIntoRenderTexture(Color(8, 8), nullptr, 0, 0, 8, 8);
    device->CopyBackBufferIntoRenderTexture(nullptr, nullptr, 0, 0, 8, 8);
    EXPECT_EQ(recorder.CallsNamed("StretchRect").size(), stretches);
    Device().Textures().ForgetTexture(700);
    texture->Release();
}
