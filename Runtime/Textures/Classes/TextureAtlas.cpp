/*
 * Packs several textures into one atlas and returns where each one lies as a normalised rectangle.
 * PackTexturesFromScript drops unreadable inputs, PackTexturesIntoAtlas merges duplicates and
 * handles the upload, and PackAtlas between them chooses format, size and layout and copies the
 * pixels. The layout comes from a binary tree of AtlasNode areas whose taken leaves give the
 * positions, so the tree must live until rectangles and copies are done. Problems met while
 * copying are collected and logged only at the end, because a log handler may destroy objects
 * still in use.
 */
#include "Runtime/Textures/Classes/TextureAtlas.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Textures/BlockCompression.h"
#include "Runtime/Textures/Classes/Texture2D.h"
#include "Runtime/Textures/Image.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

// Each node owns its two children, so deleting the root frees the tree and ends the life of every
// leaf pointer handed out by Insert.
AtlasNode::~AtlasNode()
{
    delete left;
    delete right;
}

namespace
{
// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
int RoundUpToBlock(int value) { return (value + 3) & ~3; }
} // namespace

// Finds a free leaf for a w x h area, marks it taken and returns it, or returns null when nothing
// fits. A leaf with too much room is split and the search goes on in its left half. The half unit
// of tolerance absorbs float rounding: with padding 2 a node 64 wide accepts widths up to 62.5.
AtlasNode* AtlasNode::Insert(float w, float h, float padding, bool alignToBlocks)
{
    // Walks down the tree without recursion: a node with children tries its left child first.
    std::vector<AtlasNode*> pending{this};
    while (!pending.empty())
    {
        AtlasNode* node = pending.back();
        pending.pop_back();
        // No leaf below is free and large enough (a taken leaf counts as of no size): each would
        // be passed over, so the whole part is.
        if (node->freeWidth - padding + 0.5f < w || node->freeHeight - padding + 0.5f < h)
            continue;
        if (node->left != nullptr)
        {
            // The last one pushed is visited first, so the right child goes in before the left.
            pending.push_back(node->right);
            pending.push_back(node->left);
            continue;
        }
        // With little spare room in both directions the leaf is taken whole instead of being split
        // into slivers. With padding 2 up to 4 units may be left over on each axis; in block mode
        // anything under 4 counts as little, since no further block fits there.
        const float dw = node->width - w, dh = node->height - h;
        if ((dw <= 2.0f * padding && dh <= 2.0f * padding) || (alignToBlocks && dw < 4.0f && dh < 4.0f))
        {
            // The leaf must be marked before the refresh, which then carries its lost space up to
            // the parents.
            node->taken = true;
            node->RefreshFreeSizes();
            return node;
        }
        node->Split(w, h, padding, alignToBlocks);
        // The area goes into the new left leaf (it fits there by construction); the right one is
        // left free for later areas.
        pending.push_back(node->left);
    }
    return nullptr;
}

// Cuts across the axis with more spare room, which keeps the leftover piece large. For a 40 x 40
// area without padding, a 100 x 60 node has 60 and 20 to spare, so it splits into a left part 40
// wide and a right part 60 wide, both 60 high. The next round then cuts the left part by height.
void AtlasNode::Split(float w, float h, float padding, bool alignToBlocks)
{
    if (width - w > height - h)
    {
        int l = int(w + padding);
        // The root starts at 0 and block mode moves right children by multiples of 4, so every
        // corner stays on a block boundary: an area 30 wide puts its neighbour at 32.
        if (alignToBlocks)
            l = RoundUpToBlock(l);
        left = new AtlasNode(x, y, (x + w + padding) - x, (y + height) - y);
        right = new AtlasNode(x + float(l), y, (x + width) - (x + float(l)), (y + height) - y);
    }
    else
    {
        int l = int(h + padding);
        if (alignToBlocks)
            l = RoundUpToBlock(l);
        left = new AtlasNode(x, y, (x + width) - x, (y + h + padding) - y);
        right = new AtlasNode(x, y + float(l), (x + width) - x, (y + height) - (y + float(l)));
    }
    // The parent links come first because RefreshFreeSizes climbs through them.
    left->parent = right->parent = this;
    RefreshFreeSizes();
}

// Recomputes the free sizes from this node towards the root. Width and height are maximised
// separately and may come from different leaves: 100 x 10 and 10 x 100 yield 100 x 100. They are
// thus an upper bound that lets Insert skip a part, not a promise that an area fits.
void AtlasNode::RefreshFreeSizes()
{
    // Negative infinity makes a taken leaf fail the size test even for a tiny area.
    constexpr float kNone = -std::numeric_limits<float>::infinity();
    for (AtlasNode* node = this; node != nullptr; node = node->parent)
    {
        float freeW = node->taken ? kNone : node->width, freeH = node->taken ? kNone : node->height;
        if (node->left != nullptr)
        {
            freeW = std::max(node->left->freeWidth, node->right->freeWidth);
            freeH = std::max(node->left->freeHeight, node->right->freeHeight);
        }
        // The nodes above depend on this one alone of what changed.
        if (node != this && freeW == node->freeWidth && freeH == node->freeHeight)
            return;
        node->freeWidth = freeW;
        node->freeHeight = freeH;
    }
}

namespace
{
enum AtlasCompression
{
    kAtlasUncompressed = 0,
    kAtlasDXT1 = 1,
    kAtlasDXT5 = 2,
};

// One input texture and its place. The width and height are the packed size, which can be smaller
// than the texture's own after shrinking, and the leaf belongs to the layout tree, not to the
// entry.
struct PackedEntry
{
    Texture2D* texture;
    int width, height;
    AtlasNode* leaf = nullptr;
};

// One packing attempt after another, growing the atlas and then shrinking the textures, until all
// fit; false after the hundredth shrink, or once nothing is left to shrink.
bool FindLayout(std::vector<PackedEntry>& entries, const std::vector<int>& order, int maximumSize, int padding,
                int& compression, int& width, int& height, std::unique_ptr<AtlasNode>& root)
{
    int shrinks = 0;
    for (;;)
    {
        // Every attempt starts with an empty tree. Replacing the old one leaves earlier leaf
        // pointers dangling, and a successful attempt overwrites all of them.
        root = std::make_unique<AtlasNode>(0.0f, 0.0f, float(width), float(height));
        bool fitted = true;
        for (int index : order)
        {
            PackedEntry& e = entries[std::size_t(index)];
            e.leaf = root->Insert(float(e.width), float(e.height), float(padding), compression != kAtlasUncompressed);
            if (e.leaf == nullptr)
            {
                // One texture without a place spoils the attempt, as the next one uses a different
                // size anyway.
                fitted = false;
                break;
            }
        }
        if (fitted)
            return true;
        // Grows one side at a time so the atlas stays near square: 256 x 256 becomes 256 x 512 and
        // then 512 x 512. Once the height is at its maximum, only the width still grows.
        if (width < maximumSize)
        {
            if (height == maximumSize)
                width *= 2;
            else if (width >= height)
                height *= 2;
            else
                width *= 2;
        }
        else if (height < maximumSize)
            height *= 2;
        else
        {
            // At the largest atlas size the textures give way instead, all in the same step to
            // three quarters: a side of 100 goes to 75, then 56. A texture with a side under 5
            // keeps its size.
            bool shrank = false;
            for (PackedEntry& e : entries)
                if (e.width >= 5 && e.height >= 5)
                {
                    e.width = e.width * 3 / 4;
                    e.height = e.height * 3 / 4;
                    shrank = true;
                }
            // Once nothing can shrink any more, every further attempt would be this one again.
            const bool changed = shrank || compression != kAtlasUncompressed;
            // Shrunken textures have to be scaled, which copying whole blocks cannot do. Dropping
            // compression also lifts the block alignment, so it justifies one more attempt even
            // when nothing shrank.
            compression = kAtlasUncompressed;
            if (++shrinks >= 100 || !changed)
            {
                root.reset();
                return false;
            }
        }
        // Doubling never passes the maximum, which may not be a power of two.
        width = std::min(width, maximumSize);
        height = std::min(height, maximumSize);
    }
}

// A report held back until the atlas is made: each report runs the script's log handler, which may
// destroy the atlas or any input the copying still reads.
struct DeferredReport
{
    // Holds its own text and an ID instead of a pointer, so it stays valid when an earlier handler
    // destroys the texture it concerns.
    std::string message;
    std::int32_t instanceID;
};

// Reports them all; false when a handler destroyed the atlas meanwhile. An atlas without an
// instance ID (made on the loading thread, registered later) is beyond any script's reach.
bool ReportDeferred(const std::vector<DeferredReport>& reports, Texture2D& atlas)
{
    if (reports.empty())
        return true;
    // Read before the first handler runs, since afterwards the atlas may no longer exist.
    const std::int32_t atlasID = atlas.GetInstanceID();
    for (const DeferredReport& report : reports)
        ErrorStringObject(report.message.c_str(), report.instanceID);
    return atlasID == 0 || IsAlive(atlasID, &atlas);
}

// Lets unique_ptr hand the object to DeleteObject, the counterpart of ProduceObject, instead of
// using plain delete.
struct TextureDeleter
{
    void operator()(Texture2D* texture) const { DeleteObject(texture); }
};
using TextureCopy = std::unique_ptr<Texture2D, TextureDeleter>;

// A texture holding the first image of `source` (with its mip levels), or null.
TextureCopy CopyFirstImage(const Texture2D& source)
{
    TextureCopy copy(static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault)));
    if (copy == nullptr || !copy->InitTexture(source.GetDataWidth(), source.GetDataHeight(), source.GetTextureFormat(),
                                              source.HasMipMap() ? kTextureCreateMipMaps : 0, 1, 0))
        return nullptr;
    // Size, format and mip setting are the same on both sides, so the complete image size of the
    // copy also measures the first image of the source.
    std::memcpy(copy->GetRawImageData(), source.GetImageData(), std::size_t(copy->GetCompleteImageSize()));
    copy->SetName(source.GetName());
    return copy;
}

// Moves whole 4 x 4 blocks level by level without decoding them, which requires unscaled inputs at
// block-aligned positions.
void CopyIntoCompressedAtlas(Texture2D& atlas, const std::vector<PackedEntry>& entries, const std::vector<int>& order,
                             std::vector<DeferredReport>& reports)
{
    const TextureFormat atlasFormat = atlas.GetTextureFormat();
    const int blockBytes = atlasFormat == kTexFormatDXT1 ? 8 : 16;
    std::uint8_t* atlasData = atlas.GetRawImageData();
    // Gaps between the textures, and the places of inputs without data, stay zero.
    std::memset(atlasData, 0, std::size_t(atlas.GetRawImageDataSize()));
    for (int index : order)
    {
        const PackedEntry& e = entries[std::size_t(index)];
        Texture2D& texture = *e.texture;
        if (!texture.HasImageData())
        {
            char message[512];
            std::snprintf(message, sizeof message,
                          "Could not read texture data for texture '%s'. Make sure that Read/Write access is enabled "
                          "in the texture importer advanced settings\n",
                          texture.GetName());
            // The input keeps its rectangle in the atlas although nothing is copied into it.
            reports.push_back({message, texture.GetInstanceID()});
            continue;
        }
        // Only levels present in both the atlas and the input can be copied.
        const int levels = std::min(atlas.CountDataMipmaps(), texture.CountDataMipmaps());
        int x = int(e.leaf->x), y = int(e.leaf->y), nw = int(e.leaf->width), nh = int(e.leaf->height);
        int aw = atlas.GetDataWidth(), ah = atlas.GetDataHeight();
        int tw = texture.GetDataWidth(), th = texture.GetDataHeight();
        const std::uint8_t* source = texture.GetImageData();
        std::uint8_t* levelBase = atlasData;
        for (int level = 0; level < levels; ++level)
        {
            // Halving soon leaves the block grid: x = 8 becomes 4 and then 2, so this texture gets
            // levels 0 and 1 and stops before level 2. An area under one block ends it as well.
            if (x % 4 != 0 || y % 4 != 0 || nw < 4 || nh < 4)
                break;
            // Counts in blocks, row first: in a DXT1 atlas 256 wide, x = 16 and y = 8 give (2 * 64
            // + 4) * 8 = byte 1056.
            std::uint8_t* destination = levelBase + std::size_t((y / 4) * (aw / 4) + x / 4) * blockBytes;
            // PackAtlas compresses only when all inputs are DXT1 or DXT5, and picks DXT5 as soon
            // as one of them is. A differing format here therefore means DXT1 going into a DXT5
            // atlas.
            if (texture.GetTextureFormat() == atlasFormat)
                CopyCompressedImageRows(atlasFormat, source, tw, th, destination, aw, ah, false);
            else
                WidenDXT1ToDXT5(source, tw, th, destination, aw, ah);
            // Both pointers advance by the size of the level just copied, so this has to happen
            // before the sizes are halved. The sizes stop at 4 because a smaller level still fills
            // a whole block.
            source += CalculateImageSize(tw, th, texture.GetTextureFormat());
            levelBase += CalculateImageSize(aw, ah, atlasFormat);
            x /= 2, y /= 2, nw /= 2, nh /= 2;
            aw = std::max(aw / 2, 4), ah = std::max(ah / 2, 4), tw = std::max(tw / 2, 4), th = std::max(th / 2, 4);
        }
    }
}

// Blits each input into its own area, which allows mixed formats and scaled sizes, unlike the
// block copy.
void CopyIntoUncompressedAtlas(Texture2D& atlas, const std::vector<PackedEntry>& entries,
                               const std::vector<int>& order, int padding, std::vector<DeferredReport>& reports)
{
    std::memset(atlas.GetRawImageData(), 0, std::size_t(atlas.GetRawImageDataSize()));
    Image scratch;
    for (int index : order)
    {
        const PackedEntry& e = entries[std::size_t(index)];
        Texture2D& texture = *e.texture;
        if (!texture.HasImageData())
        {
            reports.push_back({"Texture is not accessible.", texture.GetInstanceID()});
            continue;
        }
        int x = int(e.leaf->x), y = int(e.leaf->y);
        // The leaf can be larger than the texture, by padding or leftover room. Taking the padding
        // off and capping at the packed size keeps the pixels within the reported rectangle: a
        // leaf of 70 with padding 2 and a packed width of 64 gives 64.
        int width = std::min(std::max(int(e.leaf->width) - padding, 1), e.width);
        int height = std::min(std::max(int(e.leaf->height) - padding, 1), e.height);
        int levelWidth = texture.GetDataWidth(), levelHeight = texture.GetDataHeight();
        const int levels = std::min(atlas.CountDataMipmaps(), std::max(texture.CountDataMipmaps(), 1));
        for (int level = 0; level < levels; ++level)
        {
            ImageReference atlasLevel;
            if (!atlas.GetImageReference(&atlasLevel, 0, level))
                break;
            // Clipping the atlas level to the area keeps the blit away from neighbouring textures.
            const ImageReference target = ClipImage(atlasLevel, x, y, width, height);
            ImageReference source;
            if (!texture.GetImageReference(&source, 0, level))
            {
                // Levels that cannot be addressed directly, as with compressed inputs, are first
                // extracted as RGBA32 into a scratch image of that level's size.
                scratch.SetSize(levelWidth, levelHeight, kTexFormatRGBA32, false);
                if (!texture.ExtractImage(scratch, 0))
                    break;
                source = scratch;
            }
            // The sizes differ when the input was halved to meet the maximum or shrunk by
            // FindLayout; the blit then gets mode 2 instead of 0.
            const bool sameSize = source.GetWidth() == target.GetWidth() && source.GetHeight() == target.GetHeight();
            BlitImage(target, source, sameSize ? 0 : 2);
            x /= 2, y /= 2, width /= 2, height /= 2;
            levelWidth = std::max(levelWidth / 2, 1), levelHeight = std::max(levelHeight / 2, 1);
        }
    }
}
} // namespace

// Needs non-null textures. The rectangles come back in the order of the inputs, and atlas is not
// reinitialised until a layout has been found.
bool PackAtlas(Texture2D& atlas, int maximumSize, const std::vector<Texture2D*>& textures,
               std::vector<Rectf>& rectangles, int padding, int initFlags)
{
    maximumSize = std::max(maximumSize, 8);
    // A negative padding would let every leaf accept areas wider than itself and split without end.
    padding = std::max(padding, 0);
    std::vector<PackedEntry> entries;
    int compression = kAtlasDXT1;
    bool anyMips = false, allMips = true;
    for (Texture2D* texture : textures)
    {
        PackedEntry e{texture, texture->GetDataWidth(), texture->GetDataHeight()};
        // Sides are halved independently until they fit: 4096 x 512 with a maximum of 1024 is
        // packed as 1024 x 512. Scaling rules out copying blocks, so compression goes off.
        while (e.width > maximumSize && e.width >= 5)
            e.width /= 2, compression = kAtlasUncompressed;
        while (e.height > maximumSize && e.height >= 5)
            e.height /= 2, compression = kAtlasUncompressed;
        // Starts from DXT1 and can only move one way. A DXT5 input raises it to DXT5, any other
        // format turns compression off, and no later input turns it on again.
        const TextureFormat format = texture->GetTextureFormat();
        if (format != kTexFormatDXT1 && format != kTexFormatDXT5)
            compression = kAtlasUncompressed;
        else if (format == kTexFormatDXT5 && compression == kAtlasDXT1)
            compression = kAtlasDXT5;
        anyMips |= texture->HasMipMap();
        allMips &= texture->HasMipMap();
        entries.push_back(e);
    }
    // A compressed atlas takes its smaller levels from the inputs, so it needs all of them to have
    // mips, or none.
    if (anyMips && !allMips)
        compression = kAtlasUncompressed;

    std::vector<int> order(entries.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    // Large areas are placed first, while the atlas still has big free parts. Only the indices are
    // sorted, so the entries keep the caller's order for the rectangles.
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        return std::int64_t(entries[a].width) * entries[a].height > std::int64_t(entries[b].width) * entries[b].height;
    });
    std::int64_t total = 0;
    for (const PackedEntry& e : entries)
        total += std::int64_t(e.width) * e.height;
    if (total <= 0)
    {
        ErrorString("Texture atlas has nothing to pack: every texture is empty.");
        return false;
    }
    // Begins with powers of two near the square root of the total area: 100000 texels give 316,
    // hence a width of 512, and 100000 / 512 = 195 gives a height of 256. FindLayout enlarges this
    // when needed.
    int width = int(std::min<std::int64_t>(NextPowerOfTwo(int(std::sqrt(double(total)))), maximumSize));
    int height = int(std::min<std::int64_t>(NextPowerOfTwo(int(std::min<std::int64_t>(total / width, 1 << 30))),
                                            maximumSize));
    std::unique_ptr<AtlasNode> root;
    if (!FindLayout(entries, order, maximumSize, padding, compression, width, height, root))
        return false;
    // Making the atlas replaces its pixels: when it is one of its own inputs they are read from a
    // copy taken first (else its blocks would be copied over themselves, past its new rows).
    TextureCopy atlasInput;
    for (PackedEntry& e : entries)
        if (e.texture == &atlas && atlas.HasImageData())
        {
            atlasInput = CopyFirstImage(atlas);
            // Stops before the atlas is reinitialised, so its own pixels survive this failure.
            if (atlasInput == nullptr)
                return false;
            e.texture = atlasInput.get();
        }

    rectangles.resize(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
    {
        const PackedEntry& e = entries[i];
        // Positions are divided by the atlas size: a texture 64 wide at x = 128 in an atlas 512
        // wide gets x 0.25 and width 0.125. The packed size is used, not the leaf's, so padding
        // lies outside the rectangle.
        const float x = e.leaf->x, y = e.leaf->y, W = float(width), H = float(height);
        rectangles[i] = Rectf(x / W, y / H, (x + float(e.width)) / W - x / W, (y + float(e.height)) / H - y / H);
    }
    const TextureFormat format =
        compression == kAtlasDXT1 ? kTexFormatDXT1 : (compression == kAtlasDXT5 ? kTexFormatDXT5 : kTexFormatARGB32);
    if (!atlas.InitTexture(width, height, format, (anyMips ? kTextureCreateMipMaps : 0) | initFlags, 1, 0))
        return false;
    std::vector<DeferredReport> reports;
    if (compression != kAtlasUncompressed)
        CopyIntoCompressedAtlas(atlas, entries, order, reports);
    else
        CopyIntoUncompressedAtlas(atlas, entries, order, padding, reports);
    atlasInput.reset();
    // False may also mean that a log handler destroyed the atlas, so the caller must not touch it
    // after a failure.
    return ReportDeferred(reports, atlas);
}

// Packs each distinct texture once and gives all its occurrences the same rectangle; null entries
// get an empty one. The caller's rectangles are replaced only after packing succeeded.
bool PackTexturesIntoAtlas(Texture2D& atlas, int maximumSize, const std::vector<Texture2D*>& textures,
                           std::vector<Rectf>& rectangles, int padding, bool upload, bool makeNoLongerReadable)
{
    maximumSize = std::min(maximumSize, gGraphicsCaps.maxTextureSize);
    std::vector<Texture2D*> distinct;
    // Maps each input to its place among the distinct ones, with -1 for null: A, null, A, B gives
    // 0, -1, 0, 1.
    std::vector<int> slot(textures.size(), -1);
    for (std::size_t i = 0; i < textures.size(); ++i)
    {
        if (textures[i] == nullptr)
            continue;
        auto found = std::find(distinct.begin(), distinct.end(), textures[i]);
        // When nothing was found this is the index the texture is about to get. It must be
        // computed before push_back, which may invalidate the iterator.
        slot[i] = int(found - distinct.begin());
        if (found == distinct.end())
            distinct.push_back(textures[i]);
    }
    std::vector<Rectf> packed;
    if (!distinct.empty() && !PackAtlas(atlas, maximumSize, distinct, packed, padding, upload ? 0 : kTextureCreateKeepPrevious))
        return false;
    rectangles.assign(textures.size(), Rectf(0.0f, 0.0f, 0.0f, 0.0f));
    for (std::size_t i = 0; i < textures.size(); ++i)
        if (slot[i] >= 0)
            rectangles[i] = packed[std::size_t(slot[i])];
    if (upload)
    {
        // Compressed atlases already received their smaller levels block by block from the inputs;
        // the others have theirs rebuilt from level 0.
        if (!IsCompressedTextureFormat(atlas.GetTextureFormat()))
            atlas.RebuildMipMap();
        // A non-readable atlas keeps no pixels after the upload, so it must not be reloaded from
        // data it no longer has: the unreloadable flag is set as the texture's own Apply does.
        if (makeNoLongerReadable)
            atlas.MakeNoLongerReadable();
        atlas.AwakeAfterLoad(0);
    }
    return true;
}

// The list is taken by value, so clearing entries leaves the caller's list alone. An unreadable
// texture is reported and ends up with an empty rectangle, while the remaining ones are still
// packed.
bool PackTexturesFromScript(Texture2D& atlas, std::vector<Texture2D*> textures, std::vector<Rectf>& rectangles,
                            int padding, int maximumSize, bool makeNoLongerReadable)
{
    for (Texture2D*& texture : textures)
        if (texture != nullptr && !texture->IsReadable())
        {
            ErrorString("Texture atlas needs textures to have Readable flag set!");
            texture = nullptr;
        }
    return PackTexturesIntoAtlas(atlas, maximumSize, textures, rectangles, padding, true, makeNoLongerReadable);
}
