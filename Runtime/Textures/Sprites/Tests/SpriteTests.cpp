/*
 * Exercises sprite objects from creation to storage: building a quad or a tight mesh from a
 * texture rectangle, deriving UVs, waiting on the render fence, and writing and reading the data.
 * SpriteRuntime supplies the Sprite class, runs the texture runtime and makes the objects.
 * Initialize sets positions and a UV transform, and UpdateUVs later turns these into UVs once the
 * texture resolves. Stored data has positions and the transform but no UVs, so a sprite that was
 * read back is expected to be marked dirty.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Serialization/RemapPPtrTransfer.h"
#include "Runtime/Serialization/TestWriter/TestWriter.h"
#include "Runtime/Textures/Classes/Tests/TextureTestSupport.h"
#include "Runtime/Textures/Classes/Texture2D.h"
#include "Runtime/Textures/Sprites/Sprite.h"
#include "Runtime/Textures/Sprites/Tests/SpriteTestShapes.h"

namespace
{
// Made a base class of SpriteRuntime because C++ constructs bases before members: the Sprite
// implementation is supplied before the texture runtime is built.
struct SuppliedSprites
{
    SuppliedSprites() { Sprites::SupplyClassImplementations(); }
};

// The texture runtime with Sprite registered too.
struct SpriteRuntime : SuppliedSprites
{
    ScopedTextureRuntime textures;

    Sprite* MakeSprite() { return static_cast<Sprite*>(ProduceObject(ClassID::Sprite, 0, kMemBaseObject, kCreateObjectDefault)); }
    Texture2D* MakeTexture(const AlphaImage& image)
    {
        Texture2D* texture = textures.MakeTexture2D();
        EXPECT_TRUE(texture->InitTexture(image.width, image.height, kTexFormatRGBA32, 0, 1, 0));
        std::vector<ColorRGBA8> colours(std::size_t(image.width) * image.height);
        // Needs ColorRGBA8 to be four bytes per pixel, as in the image's own buffer.
        std::memcpy(colours.data(), image.rgba.data(), image.rgba.size());
        texture->SetPixels32(0, colours.data(), int(colours.size()));
        return texture;
    }
};

const Vector4f kNoBorder(0, 0, 0, 0);

// The device calls recorded since the last take, as "name(arguments)".
std::vector<std::string> TakeCallTexts(SpriteRuntime& runtime)
{
    std::vector<std::string> calls;
    for (const RecordedGfxCall& call : runtime.textures.device.TakeCalls())
        calls.push_back(std::string(call.name) + "(" + call.arguments + ")");
    return calls;
}

// A ring without a hole. The radius is 0.4 of the size, so a 64-pixel image gets a disc of radius
// 25.6 with a transparent margin around it.
AlphaImage DiscImage(int size)
{
    return RingImage(size, float(size) * 0.4f, 0.0f);
}
} // namespace

TEST(SpriteData, PivotBoundsAndTheQuad)
{
    SpriteRuntime runtime;
    Texture2D* texture = runtime.MakeTexture(FilledImage(256, 128));
    Sprite* sprite = runtime.MakeSprite();
    sprite->Initialize(texture, Rectf(10, 20, 200, 100), Vector2f(0.5f, 0.5f), 100.0f, 0, 0, kNoBorder);
    EXPECT_TRUE(sprite->GetOffset().x == 0.0f && sprite->GetOffset().y == 0.0f);
    const AABB bounds = sprite->GetBounds();
    EXPECT_TRUE(bounds.m_Center == Vector3f(0, 0, 0));
    // The extent is half the size: 200 / 100 / 2 = 1 and 100 / 100 / 2 = 0.5. The depth is 0.1
    // although the vertices lie at z 0.
    EXPECT_TRUE(bounds.m_Extent == Vector3f(1.0f, 0.5f, 0.1f));

    const SpriteRenderData& rd = sprite->GetRenderData();
    ASSERT_EQ(rd.vertices.size(), 4u);
    // The order is top left, top right, bottom left, bottom right. The UV tests below index the
    // vertices by it.
    const Vector3f corners[4] = {{-1.0f, 0.5f, 0}, {1.0f, 0.5f, 0}, {-1.0f, -0.5f, 0}, {1.0f, -0.5f, 0}};
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(rd.vertices[i].pos == corners[i]) << "vertex " << i;
    // Two clockwise triangles that share the diagonal from vertex 1 to vertex 2.
    EXPECT_EQ(std::vector<std::uint16_t>(rd.indices.begin(), rd.indices.end()),
              (std::vector<std::uint16_t>{0, 1, 2, 2, 1, 3}));
    // The pivot in texture pixels is 10 + 200 * 0.5 = 110 and 20 + 100 * 0.5 = 70. The left edge
    // checks out as -1 * 100 + 110 = 10.
    EXPECT_TRUE(rd.uvTransform.x == 100.0f && rd.uvTransform.y == 110.0f && rd.uvTransform.z == 100.0f &&
                rd.uvTransform.w == 70.0f);
    EXPECT_EQ(rd.textureRect, Rectf(10, 20, 200, 100));

    // A corner pivot moves the bounds' centre by half the size.
    sprite->Initialize(texture, Rectf(10, 20, 200, 100), Vector2f(0.0f, 0.0f), 100.0f, 0, 0, kNoBorder);
    // The offset is the pivot's distance from the rectangle's centre in pixels: (0 - 0.5) * 200 =
    // -100 and (0 - 0.5) * 100 = -50. The bounds move the other way, by 100 / 100 = 1 and 50 / 100
    // = 0.5.
    EXPECT_TRUE(sprite->GetOffset().x == -100.0f && sprite->GetOffset().y == -50.0f);
    EXPECT_TRUE(sprite->GetBounds().m_Center == Vector3f(1.0f, 0.5f, 0.0f));
}

TEST(SpriteData, InitializeWritesMeshBitsAndKeepsTheOthers)
{
    SpriteRuntime runtime;
    Texture2D* texture = runtime.MakeTexture(DiscImage(64));
    Sprite* sprite = runtime.MakeSprite();
    // Set before Initialize, with bits in the high half and in the low byte that the call has to
    // preserve.
    sprite->GetRenderData().settingsRaw = 0xABCD0035u;
    sprite->Initialize(texture, Rectf(0, 0, 64, 64), Vector2f(0.5f, 0.5f), 100.0f, 0, 0, kNoBorder);
    EXPECT_EQ(sprite->GetRenderData().settingsRaw, 0xABCD00B5u) << "bit 7 set, bit 6 clear, the rest kept";
    const SpriteRenderData& rd = sprite->GetRenderData();
    EXPECT_TRUE(rd.IsPacked());
    EXPECT_FALSE(rd.IsRectanglePacked());
    // 0x35 is 11 0101 in binary; without its lowest two bits it is 1101, or 0xD.
    EXPECT_EQ(rd.GetPackingRotation(), 0xD);
    // The last number but one asks for a tight mesh. The disc allows one, so bit 6 joins bit 7:
    // 0xB5 + 0x40 = 0xF5.
    sprite->Initialize(texture, Rectf(0, 0, 64, 64), Vector2f(0.5f, 0.5f), 100.0f, 0, 1, kNoBorder);
    EXPECT_EQ(sprite->GetRenderData().settingsRaw, 0xABCD00F5u);
}

TEST(SpriteData, PaddingMinSizeAndChannelMask)
{
    SpriteRuntime runtime;
    Sprite* sprite = runtime.MakeSprite();
    sprite->Initialize(nullptr, Rectf(4, 4, 40, 30), Vector2f(0.5f, 0.5f), 100.0f, 0, 0, Vector4f(1, 2, 3, 4));
    SpriteRenderData& rd = sprite->GetRenderData();
    // Written by hand to stand for a sprite whose mesh covers just part of its rectangle.
    rd.textureRect = Rectf(7, 9, 30, 20);
    rd.textureRectOffset = Vector2f(3, 5);
    const Vector4f padding = sprite->GetPadding();
    // Left and bottom are the offset itself. Right is what remains of the width, 40 - 3 - 30 = 7,
    // and top what remains of the height, 30 - 5 - 20 = 5.
    EXPECT_TRUE(padding.x == 3 && padding.y == 5 && padding.z == 7 && padding.w == 5);
    // The borders on opposite sides add up: 1 + 3 across and 2 + 4 upward.
    EXPECT_TRUE(sprite->GetMinSize().x == 4.0f && sprite->GetMinSize().y == 6.0f);
    const struct
    {
        // 13 is the part of the mask that is present whatever is required. Of the required bits
        // just 0x2 and 0x20 are added; the others are ignored, so 0xFFFFFFFF gives 13 + 0x2 + 0x20
        // = 0x2F.
        std::uint32_t required, mask;
    } masks[] = {{0, 13}, {0x2, 15}, {0x20, 0x2D}, {0x22, 0x2F}, {0xFFFFFFFF, 0x2F}, {0x1 | 0x4 | 0x8, 13}};
    for (const auto& m : masks)
        EXPECT_EQ(GetSpriteChannelMask(m.required), m.mask) << std::hex << m.required;
}

TEST(SpriteMeshes, TightMeshesNeedThirtyTwoPixelsAndPixelDataElseTheQuad)
{
    SpriteRuntime runtime;
    Texture2D* disc = runtime.MakeTexture(DiscImage(64));
    Sprite* narrow = runtime.MakeSprite();
    // 31 pixels across is one too few. The 64 pixels of height do not make up for it, so the quad
    // is used although a tight mesh was asked for.
    narrow->Initialize(disc, Rectf(0, 0, 31, 64), Vector2f(0.5f, 0.5f), 100.0f, 0, 1, kNoBorder);
    EXPECT_FALSE(narrow->GetRenderData().IsTightMesh());
    EXPECT_EQ(narrow->GetRenderData().vertices.size(), 4u);

    Texture2D* unread = runtime.MakeTexture(DiscImage(64));
    // Drops the pixel data, which leaves the outline code nothing to trace.
    unread->Apply(false, true);
    Sprite* noData = runtime.MakeSprite();
    noData->Initialize(unread, Rectf(0, 0, 64, 64), Vector2f(0.5f, 0.5f), 100.0f, 0, 1, kNoBorder);
    EXPECT_FALSE(noData->GetRenderData().IsTightMesh());
    EXPECT_EQ(noData->GetRenderData().indices.size(), 6u);

    Sprite* tight = runtime.MakeSprite();
    tight->Initialize(disc, Rectf(0, 0, 64, 64), Vector2f(0.5f, 0.5f), 100.0f, 0, 1, kNoBorder);
    const SpriteRenderData& rd = tight->GetRenderData();
    EXPECT_TRUE(rd.IsTightMesh());
    // More than four vertices shows that the outline was used and not the quad.
    EXPECT_GT(rd.vertices.size(), 4u);
    EXPECT_EQ(rd.indices.size() % 3, 0u);
    // The disc (radius 25.6 around the centre) grown and pushed out by a pixel each: a mesh
    // rectangle inside the sprite's and around the disc.
    EXPECT_GT(rd.textureRect.x, 0.0f);
    // The disc starts at 32 - 25.6 = 6.4, so the mesh must start before it; its diameter of 51.2
    // is the lower limit for the width.
    EXPECT_LT(rd.textureRect.x, 6.4f);
    EXPECT_GT(rd.textureRect.width, 51.2f);
    // The two agree because the sprite's rectangle starts at 0, 0.
    EXPECT_TRUE(rd.textureRectOffset.x == rd.textureRect.x && rd.textureRectOffset.y == rd.textureRect.y);
    // Half of 64 pixels at 100 per unit is 0.32, so growth may not carry vertices past the
    // sprite's rectangle.
    for (const SpriteVertex& v : rd.vertices)
        EXPECT_TRUE(std::fabs(v.pos.x) <= 0.32f && std::fabs(v.pos.y) <= 0.32f && v.pos.z == 0.0f);
}

TEST(SpriteMeshes, AnExtrudePastTheIntRangeGrowsTheMostNotTheLeast)
{
    SpriteRuntime runtime;
    Texture2D* dot = runtime.MakeTexture(RingImage(64, 6.0f, 0.0f));
    // Makes a new sprite per call, so no result depends on an earlier mesh.
    auto meshRect = [&](std::uint32_t extrude) {
        Sprite* sprite = runtime.MakeSprite();
        sprite->Initialize(dot, Rectf(0, 0, 64, 64), Vector2f(0.5f, 0.5f), 100.0f, extrude, 1, kNoBorder);
        return sprite->GetRenderData().textureRect;
    };
    const Rectf widest = meshRect(100u);
    // Shows that extrude matters for this image; without a difference the comparisons below would
    // prove nothing.
    EXPECT_GT(widest.width, meshRect(1u).width);
    // Both values turn negative when taken as a 32-bit signed int, and negative extrudes are
    // clamped to 1, the least growth. They have to be limited while still unsigned, to match 100,
    // which is clamped to 32.
    for (std::uint32_t extrude : {0x80000000u, 0xFFFFFFFFu})
    {
        const Rectf rect = meshRect(extrude);
        EXPECT_TRUE(rect.x == widest.x && rect.width == widest.width && rect.height == widest.height) << extrude;
    }
}

TEST(SpriteUVs, TheQuadsUVsAreTheRectangleOverTheTextureSize)
{
    SpriteRuntime runtime;
    Texture2D* texture = runtime.MakeTexture(FilledImage(64, 32));
    Sprite* sprite = runtime.MakeSprite();
    // The uneven pivot and the 50 pixels per unit must cancel out: positions are divided by the
    // scale and measured from the pivot, and the UV transform reverses both.
    sprite->Initialize(texture, Rectf(8, 4, 16, 20), Vector2f(0.3f, 0.7f), 50.0f, 0, 0, kNoBorder);
    SpriteRenderData& rd = sprite->GetRenderData();
    rd.UpdateUVs();
    EXPECT_FALSE(rd.uvDirty);
    // The rectangle covers x 8 to 24 and y 4 to 24, so u runs from 0.125 to 0.375 and v from 0.125
    // to 0.75.
    const float left = 8.0f / 64, right = 24.0f / 64, bottom = 4.0f / 32, top = 24.0f / 32;
    const Vector2f expected[4] = {{left, top}, {right, top}, {left, bottom}, {right, bottom}};
    for (int i = 0; i < 4; ++i)
    {
        EXPECT_FLOAT_EQ(rd.vertices[i].uv.x, expected[i].x) << i;
        EXPECT_FLOAT_EQ(rd.vertices[i].uv.y, expected[i].y) << i;
    }
    const Vector4f outer = sprite->GetOuterUV(), inner = sprite->GetInnerUV();
    EXPECT_TRUE(outer.x == left && outer.y == bottom && outer.z == right && outer.w == top);
    // Without a border the inner rectangle is the same as the outer one.
    EXPECT_TRUE(inner.x == outer.x && inner.y == outer.y && inner.z == outer.z && inner.w == outer.w);
}

TEST(SpriteUVs, APaddedNonPowerOfTwoTextureDividesByTheDeviceSize)
{
    SpriteRuntime runtime;
    // With this capability at 0 the device takes no sizes other than powers of two, so 48 x 24 is
    // padded to 64 x 32.
    runtime.textures.caps.caps.npot = 0;
    Texture2D* texture = runtime.MakeTexture(FilledImage(48, 24));
    ASSERT_FALSE(texture->IsNPOTUsable());
    ASSERT_TRUE(texture->GetGLWidth() == 64 && texture->GetGLHeight() == 32);
    Sprite* sprite = runtime.MakeSprite();
    sprite->Initialize(texture, Rectf(0, 0, 48, 24), Vector2f(0.5f, 0.5f), 100.0f, 0, 0, kNoBorder);
    sprite->GetRenderData().UpdateUVs();
    // Vertex 1 is the top right corner. The image fills 48 of the 64 padded columns, so its right
    // edge is at 0.75 and not at 1.
    EXPECT_FLOAT_EQ(sprite->GetRenderData().vertices[1].uv.x, 48.0f / 64);
    EXPECT_FLOAT_EQ(sprite->GetOuterUV().z, 48.0f / 64);
    EXPECT_FLOAT_EQ(sprite->GetInnerUV().z, 1.0f) << "the inner UVs divide by the data size";
}

TEST(SpriteUVs, AMissingTextureKeepsTheFlagAndAnswersTheWholeTexture)
{
    SpriteRuntime runtime;
    Sprite* sprite = runtime.MakeSprite();
    sprite->Initialize(nullptr, Rectf(0, 0, 10, 10), Vector2f(0.5f, 0.5f), 100.0f, 0, 0, kNoBorder);
    sprite->GetRenderData().UpdateUVs();
    // The flag stays set so that a later call can derive the UVs once a texture is there.
    EXPECT_TRUE(sprite->GetRenderData().uvDirty);
    const Vector4f outer = sprite->GetOuterUV(), inner = sprite->GetInnerUV();
    // Read as left, bottom, right, top, the answer spans the full 0 to 1 range.
    EXPECT_TRUE(outer.x == 0 && outer.y == 0 && outer.z == 1 && outer.w == 1);
    EXPECT_TRUE(inner.x == 0 && inner.y == 0 && inner.z == 1 && inner.w == 1);
}

TEST(SpriteUVs, ATextureLinkNamingAnotherClassReadsAsAMissingTexture)
{
    SpriteRuntime runtime;
    Texture2D* disc = runtime.MakeTexture(DiscImage(64));
    Sprite* sprite = runtime.MakeSprite();
    sprite->Initialize(disc, Rectf(0, 0, 64, 64), Vector2f(0.5f, 0.5f), 100.0f, 0, 0, kNoBorder);
    // Stored data may link any object where the texture belongs: here another sprite.
    Sprite* notATexture = runtime.MakeSprite();
    SpriteRenderData& data = sprite->GetRenderData();
    // The pointer is built from an instance ID, so nothing stops it from naming a sprite.
    // ResolveTexture has to check the class of the object it finds, or a Sprite would be used as a
    // Texture2D.
    data.texture = PPtr<Texture2D>(notATexture->GetInstanceID());
    // Set again so that the check after UpdateUVs shows that the call gave up and did not clear
    // it.
    data.uvDirty = true;
    EXPECT_EQ(data.ResolveTexture(), nullptr);
    data.UpdateUVs();
    EXPECT_TRUE(data.uvDirty);
    const Vector4f outer = sprite->GetOuterUV(), inner = sprite->GetInnerUV();
    EXPECT_TRUE(outer.x == 0 && outer.y == 0 && outer.z == 1 && outer.w == 1);
    EXPECT_TRUE(inner.x == 0 && inner.y == 0 && inner.z == 1 && inner.w == 1);
    SpriteOutlinePaths paths;
    // Outline generation takes the same route and ends with no paths.
    sprite->GenerateOutline(0.5f, 0, true, paths);
    EXPECT_TRUE(paths.empty());
    // Linking the real texture again is enough; the failed lookups leave nothing behind.
    data.texture = PPtr<Texture2D>(disc);
    EXPECT_EQ(data.ResolveTexture(), disc);
}

namespace
{
// Stands for a user of a sprite's mesh. Its node is the link that goes into the sprite's user list
// and points back to this object, so the list reaches the callbacks without owning the witness.
// The log is kept by reference and must outlive the witness.
class DeletionWitness : public MeshListener
{
public:
    explicit DeletionWitness(std::vector<std::string>& log) : node(this), m_Log(log) {}
    void OnMeshDeleted() override { m_Log.push_back("deleted"); }
    void OnMeshBoundsChanged() override { m_Log.push_back("bounds"); }
    MeshListenerNode node;

private:
    std::vector<std::string>& m_Log;
};
} // namespace

TEST(SpriteLifetime, DestructionWaitsOnThePendingFenceThenTellsItsUsers)
{
    SpriteRuntime runtime;
    Sprite* sprite = runtime.MakeSprite();
    std::vector<std::string> log;
    DeletionWitness first(log), second(log);
    sprite->GetUsers().PushBack(first.node);
    sprite->GetUsers().PushBack(second.node);
    sprite->SetRenderFence(42);
    // Throws away the calls made during setup, so the next take holds just what deletion causes.
    runtime.textures.device.TakeCalls();
    DeleteObject(sprite);
    EXPECT_EQ(TakeCallTexts(runtime), (std::vector<std::string>{"WaitOnCPUFence(42)"}));
    EXPECT_EQ(log, (std::vector<std::string>{"deleted", "deleted"}));
    // Deletion has to unlink the nodes as well, since the witnesses outlive the sprite and would
    // otherwise point into a list that is gone.
    EXPECT_FALSE(first.node.IsInList());
}

TEST(SpriteLifetime, RewritingTheUVsWaitsOnThePendingFenceFirst)
{
    SpriteRuntime runtime;
    Texture2D* texture = runtime.MakeTexture(FilledImage(16, 16));
    Sprite* sprite = runtime.MakeSprite();
    // Starts without a texture, so the UVs stay dirty and there is work left for later.
    sprite->Initialize(nullptr, Rectf(0, 0, 16, 16), Vector2f(0.5f, 0.5f), 100.0f, 0, 0, kNoBorder);
    sprite->SetRenderFence(42);
    runtime.textures.device.TakeCalls();
    // While the texture is missing nothing is rewritten, so nothing is waited for.
    sprite->UpdateUVs();
    EXPECT_EQ(TakeCallTexts(runtime), std::vector<std::string>());
    // Once it resolves, the vertices a threaded device may still read are rewritten: after the fence.
    sprite->GetRenderData().texture = PPtr<Texture2D>(texture);
    sprite->UpdateUVs();
    // The first call cleared the dirty flag, so this one rewrites nothing, and the expected list
    // has a single wait for two calls.
    sprite->UpdateUVs();
    EXPECT_EQ(TakeCallTexts(runtime), (std::vector<std::string>{"WaitOnCPUFence(42)"}));
    EXPECT_FALSE(sprite->GetRenderData().uvDirty);
    // Vertex 3 is the bottom right corner, at 16 of 16 pixels.
    EXPECT_FLOAT_EQ(sprite->GetRenderData().vertices[3].uv.x, 1.0f);
}

namespace
{
// A sprite as data of the first version stored it: every vertex with its UVs.
struct StoredVertexV1
{
    Vector3f pos;
    Vector2f uv;
    // Carries the current type's name so that reading by type tree pairs the two. The declared
    // version is what tells this layout from the current one, which is version 2.
    static const char* GetTypeString() { return "SpriteVertex"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.DeclareVersion(1);
        transfer.Transfer(pos, "pos");
        transfer.Transfer(uv, "uv");
    }
};

// Mirrors the stored order and names of the render data, with vertices in the old layout. Reading
// by type tree matches members by these names, so they have to agree with the current ones.
struct StoredRenderDataV1
{
    PPtr<Texture2D> texture;
    dynamic_array<StoredVertexV1> vertices;
    dynamic_array<std::uint16_t> indices;
    Rectf textureRect;
    Vector2f textureRectOffset;
    std::uint32_t settingsRaw = 0;
    // A scale of 1 and a pivot at 0: positions then count directly as texture pixels.
    Vector4f uvTransform = Vector4f(1, 0, 1, 0);
    static const char* GetTypeString() { return "SpriteRenderData"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(texture, "texture");
        transfer.Transfer(vertices, "vertices");
        transfer.Transfer(indices, "indices");
        // The indices take two bytes each, so an odd count needs padding before the four-byte
        // floats that follow.
        transfer.Align();
        transfer.Transfer(textureRect, "textureRect");
        transfer.Transfer(textureRectOffset, "textureRectOffset");
        transfer.Transfer(settingsRaw, "settingsRaw");
        transfer.Transfer(uvTransform, "uvTransform");
    }
};

// The outer object around the old render data, with the same field names and order that the
// round-trip test expects from a current sprite.
struct StoredSpriteV1
{
    EngineString name;
    Rectf rect;
    Vector2f offset;
    Vector4f border;
    float pixelsToUnits = 100.0f;
    std::uint32_t extrude = 0;
    StoredRenderDataV1 rd;
    static const char* GetTypeString() { return "Sprite"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(rect, "m_Rect");
        transfer.Transfer(offset, "m_Offset");
        transfer.Transfer(border, "m_Border");
        transfer.Transfer(pixelsToUnits, "m_PixelsToUnits");
        transfer.Transfer(extrude, "m_Extrude");
        transfer.Transfer(rd, "m_RD");
        transfer.Align();
    }
};
} // namespace

TEST(SpriteTransfer, RoundTripsThroughEveryKind)
{
    SpriteRuntime runtime;
    Texture2D* texture = runtime.MakeTexture(FilledImage(64, 64));
    Sprite* source = runtime.MakeSprite();
    source->SetName("hero");
    source->Initialize(texture, Rectf(2, 3, 33, 17), Vector2f(0.25f, 0.75f), 32.0f, 3, 0, Vector4f(1, 2, 3, 4));
    // Adds bits to those Initialize wrote, so that the comparison covers the whole settings word
    // and not just the mesh bits.
    source->GetRenderData().settingsRaw |= 0x12345600u | kSpriteSettingPacked;
    // Seven indices: the alignment after the UInt16 list matters.
    source->GetRenderData().indices.push_back(0);
    // With the quad's six, these three make nine indices, or 18 bytes: two short of a multiple of
    // four, which exercises the padding. They also complete a triangle, since a partial one would
    // make the reader drop the mesh.
    source->GetRenderData().indices.push_back(1);
    source->GetRenderData().indices.push_back(3);

    TypeTree tree;
    GenerateTypeTree(*source, tree, 0);
    std::vector<std::string> fields;
    for (const TypeTree& child : tree.m_Children)
        fields.push_back(std::string(child.m_Name.c_str()) + ":" + child.m_Type.c_str());
    EXPECT_EQ(fields, (std::vector<std::string>{"m_Name:string", "m_Rect:Rectf", "m_Offset:Vector2f",
                                                "m_Border:Vector4f", "m_PixelsToUnits:float", "m_Extrude:unsigned int",
                                                "m_RD:SpriteRenderData"}));
    // Finds a child by name and returns a reference into the tree. A miss is recorded and gives
    // back the node itself, so a chained lookup can go on without an invalid reference.
    auto child = [](const TypeTree& node, const char* name) -> const TypeTree& {
        for (const TypeTree& c : node.m_Children)
            if (std::string(c.m_Name.c_str()) == name)
                return c;
        ADD_FAILURE() << "no " << name;
        return node;
    };
    const TypeTree& rd = child(tree, "m_RD");
    EXPECT_EQ(rd.m_Children.size(), 7u);
    EXPECT_STREQ(child(rd, "texture").m_Type.c_str(), "PPtr<Texture2D>");
    // A list appears in the tree as an "Array" node whose "data" child describes one element.
    const TypeTree& vertex = child(child(child(rd, "vertices"), "Array"), "data");
    EXPECT_STREQ(vertex.m_Type.c_str(), "SpriteVertex");
    EXPECT_EQ(vertex.m_Version, 2);
    EXPECT_EQ(vertex.m_Children.size(), 1u) << "only the position is stored";

    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);
    // The final alignment pads the object to a multiple of four bytes.
    EXPECT_EQ(bytes.size() % 4, 0u);
    ByteArray swappedBytes = bytes;
    // Swaps a copy value by value, guided by the tree, which gives the bytes that a machine of the
    // other byte order would have written.
    ASSERT_TRUE(SwapByteOrderByTypeTree(swappedBytes, tree));

    // Compares what a reader produced with the source. The kind is added to the messages because
    // the four readers share these checks.
    auto expectSame = [&](Sprite& read, const char* kind) {
        const SpriteRenderData& a = source->GetRenderData();
        const SpriteRenderData& b = read.GetRenderData();
        EXPECT_STREQ(read.GetName(), "hero") << kind;
        EXPECT_EQ(read.GetRect(), source->GetRect()) << kind;
        EXPECT_TRUE(read.GetOffset() == source->GetOffset()) << kind;
        EXPECT_TRUE(read.GetBorder() == source->GetBorder()) << kind;
        EXPECT_EQ(read.GetPixelsToUnits(), 32.0f) << kind;
        EXPECT_EQ(read.GetExtrude(), 3u) << kind;
        EXPECT_EQ(b.texture, a.texture) << kind;
        // An ASSERT leaves just this lambda, so the vertex loop is not run on a short array while
        // the other readers are still tested.
        ASSERT_EQ(b.vertices.size(), 4u) << kind;
        for (int i = 0; i < 4; ++i)
            EXPECT_TRUE(b.vertices[i].pos == a.vertices[i].pos) << kind;
        EXPECT_EQ(std::vector<std::uint16_t>(b.indices.begin(), b.indices.end()),
                  std::vector<std::uint16_t>(a.indices.begin(), a.indices.end()))
            << kind;
        EXPECT_EQ(b.textureRect, a.textureRect) << kind;
        EXPECT_EQ(b.settingsRaw, a.settingsRaw) << kind;
        EXPECT_TRUE(b.uvTransform == a.uvTransform) << kind;
        // UVs are not stored, so reading has to mark them for derivation.
        EXPECT_TRUE(b.uvDirty) << kind;
    };
    Sprite* native = runtime.MakeSprite();
    ReadObjectFromMemory(*native, bytes, 0);
    expectSame(*native, "native");
    Sprite* safe = runtime.MakeSprite();
    SafeReadObject(*safe, bytes, tree, 0);
    expectSame(*safe, "safe");
    Sprite* swapped = runtime.MakeSprite();
    // The end position shows that the reader consumed the whole object, including the last
    // padding.
    EXPECT_EQ(ReadObjectByteSwapped(*swapped, swappedBytes).position, swappedBytes.size());
    expectSame(*swapped, "swapped");
    Sprite* safeSwapped = runtime.MakeSprite();
    // Combines both paths: fields matched through the tree and values swapped on the way in.
    SafeReadObject(*safeSwapped, swappedBytes, tree, TransferOptions::ByteSwapped);
    expectSame(*safeSwapped, "safe swapped");

    // The reference visitor sees the texture.
    struct Collector : GenerateIDFunctor
    {
        std::vector<std::int32_t> seen;
        // Notes the ID and returns it unchanged, so the visit leaves the sprite's links as they
        // are.
        std::int32_t GenerateInstanceID(std::int32_t id, std::uint32_t) override
        {
            seen.push_back(id);
            return id;
        }
    } collector;
    RemapPPtrTransfer visit(0, false);
    visit.SetGenerateIDFunctor(&collector);
    native->VirtualRedirectTransfer(visit);
    // Exactly one entry: the texture is the one reference a sprite reports.
    EXPECT_EQ(collector.seen, (std::vector<std::int32_t>{texture->GetInstanceID()}));
}

TEST(SpriteTransfer, VersionOneDataKeepsItsStoredUVsWhileTheyAreNotDerived)
{
    SpriteRuntime runtime;
    Texture2D* texture = runtime.MakeTexture(FilledImage(16, 16));
    StoredSpriteV1 stored;
    stored.rect = Rectf(0, 0, 16, 16);
    // Positions 0, 1 and 2 come with u values 0, 0.25 and 0.5. These differ from what the
    // transform would give, so the result tells which source was used.
    for (int i = 0; i < 3; ++i)
        stored.rd.vertices.push_back({Vector3f(float(i), 0, 0), Vector2f(0.25f * i, 0.5f)});
    stored.rd.indices = {0, 1, 2};
    const TypeTree tree = BuildTypeTree(stored);
    // The same data is read twice, first without the flag that derives UVs from the transform and
    // then with it.
    for (std::uint32_t settings : {0u, std::uint32_t(kSpriteSettingUVFromTransform)})
    {
        stored.rd.settingsRaw = settings;
        const ByteArray withSettings = WriteValue(stored);
        Sprite* sprite = runtime.MakeSprite();
        // Read through the tree of the old layout, since the bytes hold UVs that the current
        // layout lacks.
        SafeReadObject(*sprite, withSettings, tree, 0);
        // The plain writer stores no file mapping for the reference: point it at the texture.
        sprite->GetRenderData().texture = texture;
        // Settles the UVs after loading. It comes after the link is set because deriving needs the
        // texture's size.
        sprite->AwakeAfterLoad(0);
        const SpriteRenderData& rd = sprite->GetRenderData();
        ASSERT_EQ(rd.vertices.size(), 3u);
        // Holds in both cases: kept UVs count as up to date just like derived ones.
        EXPECT_FALSE(rd.uvDirty);
        // For the last vertex the stored u is 0.5, while deriving gives (2 * 1 + 0) / 16 = 0.125.
        if (settings == 0)
            EXPECT_TRUE(rd.vertices[2].uv.x == 0.5f && rd.vertices[2].uv.y == 0.5f) << "stored UVs kept";
        else
            EXPECT_EQ(rd.vertices[2].uv.x, 2.0f / 16) << "derived from the transform (1, 0, 1, 0)";
    }
}

TEST(SpriteTransfer, IndicesOutsideTheVerticesOrOfPartTrianglesDropTheMesh)
{
    SpriteRuntime runtime;
    // The quad has four vertices, so 0 to 3 are valid and 4 is the first index outside. Four
    // indices are all in range but leave one over after the first triangle.
    const struct
    {
        const char* name;
        std::vector<std::uint16_t> indices;
        bool kept;
    } cases[] = {
        {"whole triangles inside", {0, 1, 2, 2, 1, 3}, true},
        {"index past the vertices", {0, 1, 4}, false},
        {"count not a multiple of three", {0, 1, 2, 3}, false},
    };
    for (const auto& c : cases)
    {
        Sprite* source = runtime.MakeSprite();
        source->Initialize(nullptr, Rectf(0, 0, 8, 8), Vector2f(0.5f, 0.5f), 100.0f, 0, 0, kNoBorder);
        // Replaces the indices directly in the render data, so the bad values reach the written
        // bytes.
        source->GetRenderData().indices.assign(c.indices.begin(), c.indices.end());
        ByteArray bytes;
        WriteObjectToMemory(bytes, *source, 0);
        Sprite* read = runtime.MakeSprite();
        // Capturing starts after the source was written, so just the messages from reading are
        // counted.
        LogCapture log;
        ReadObjectFromMemory(*read, bytes, 0);
        EXPECT_EQ(read->GetRenderData().indices.size(), c.kept ? c.indices.size() : 0u) << c.name;
        // The vertices go together with the indices: a bad list leaves an empty mesh and one
        // message, not a partly usable one.
        EXPECT_EQ(read->GetRenderData().vertices.size(), c.kept ? 4u : 0u) << c.name;
        EXPECT_EQ(log.CountContaining("do not make whole triangles"), c.kept ? 0 : 1) << c.name;
    }
}
