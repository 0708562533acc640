#pragma once

#include <vector>

#include "Runtime/Foundation/Math/Rect.h"

class Texture2D;

// A binary space partition of the atlas: leaves are free or taken areas.
class AtlasNode
{
public:
    AtlasNode(float x, float y, float width, float height)
        : x(x), y(y), width(width), height(height), freeWidth(width), freeHeight(height)
    {
    }
    ~AtlasNode();
    AtlasNode(const AtlasNode&) = delete;
    AtlasNode& operator=(const AtlasNode&) = delete;

    // The leaf that takes a w x h area (leaving padding around it), or null. With alignToBlocks the
    // areas after a split start on multiples of 4 pixels.
    AtlasNode* Insert(float w, float h, float padding, bool alignToBlocks);

    AtlasNode* left = nullptr;
    AtlasNode* right = nullptr;
    AtlasNode* parent = nullptr;
    float x, y, width, height;
    bool taken = false;
    // The widest and the tallest free leaf at or below this node (minus infinity when none is
    // free): an insert passes over a part of the tree where no leaf can take its area.
    float freeWidth, freeHeight;

private:
    void Split(float w, float h, float padding, bool alignToBlocks);
    // Brings freeWidth and freeHeight up to date here and above, after this node changed.
    void RefreshFreeSizes();
};

// Packs the distinct textures into the atlas (block-compressed when every input is DXT1 or DXT5 at
// its own size, else ARGB32) and writes one rectangle per texture, normalised to the atlas. False,
// with the atlas and the rectangles untouched, when even shrinking cannot make them fit.
bool PackAtlas(Texture2D& atlas, int maximumSize, const std::vector<Texture2D*>& textures,
               std::vector<Rectf>& rectangles, int padding, int initFlags);

// Packs a list that may hold nulls and repeats: repeats share one area, nulls get (0, 0, 0, 0).
// With upload, the atlas's mips are rebuilt (uncompressed atlases) and it is uploaded, made
// non-readable first when asked.
bool PackTexturesIntoAtlas(Texture2D& atlas, int maximumSize, const std::vector<Texture2D*>& textures,
                           std::vector<Rectf>& rectangles, int padding, bool upload, bool makeNoLongerReadable);

// What scripts pass: entries that are not readable are logged and treated as missing.
bool PackTexturesFromScript(Texture2D& atlas, std::vector<Texture2D*> textures, std::vector<Rectf>& rectangles,
                            int padding, int maximumSize, bool makeNoLongerReadable);
