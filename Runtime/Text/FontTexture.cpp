// The glyph texture of a dynamic font: square blocks filled one at a time by a small rectangle
// packer, glyphs uploaded one by one, rebuilt or grown when full.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Text/Font.h"
#include "Runtime/Text/FontEngine.h"
#include "Runtime/Text/GeneratedText.h"
#include "Runtime/Textures/Classes/Texture2D.h"
#include "Runtime/Textures/TextureFormat.h"

namespace
{
int gRebuildDepth = 0;
// The fonts whose script callback is running, innermost last. A callback may rebuild any font's
// texture, its own included; a font is told again only once its callback has returned, so a
// callback that rebuilds its own texture (or two fonts' callbacks that rebuild each other's) cannot
// call itself until the stack runs out, while other fonts' scripts are still told.
std::vector<std::int32_t> gFontsInScriptCallback;
// Callbacks that rebuild other fonts nest one per font; fonts made from inside the callbacks (copies
// of a font) could nest without end, so the nesting stops here.
constexpr std::size_t kMaxNestedScriptCallbacks = 8;
GlyphRasterizerOverride gRasterizerOverride = nullptr;

std::uint32_t NextPowerOfTwoOf(std::int64_t value)
{
    if (value <= 0)
        return 0;
    std::uint32_t result = 1;
    while (result < value && result < (1u << 30))
        result <<= 1;
    return result;
}

void ApplyTag(std::vector<std::pair<int, int>>& stack, const FontRequestTag& tag)
{
    // Entries are (size, style).
    if (tag.kind == FontRequestTag::kClose)
    {
        if (stack.size() > 1)
            stack.pop_back();
        return;
    }
    std::pair<int, int> top = stack.back();
    if (tag.kind == FontRequestTag::kBold)
        top.second |= kFontStyleBold;
    else if (tag.kind == FontRequestTag::kItalic)
        top.second |= kFontStyleItalic;
    else if (tag.kind == FontRequestTag::kSize)
        top.first = tag.value;
    stack.push_back(top);
}
} // namespace

std::uint32_t GlyphTextureLimit()
{
    const FontRebuildHooks& hooks = GetFontRebuildHooks();
    const int device = hooks.maxTextureSize != nullptr ? hooks.maxTextureSize() : gGraphicsCaps.maxTextureSize;
    return std::min<std::uint32_t>(std::uint32_t(std::max(device, 0)), kMaxGlyphTextureSide);
}

void SetGlyphRasterizerForTests(GlyphRasterizerOverride rasterizer)
{
    gRasterizerOverride = rasterizer;
}

Texture2D* Font::GetGlyphTexture() const
{
    return static_cast<Texture2D*>(InstanceIDToObjectOfClass(m_Texture.GetInstanceID(), ClassID::Texture2D));
}

void Font::ResetPacker()
{
    m_UsedCells.clear();
    m_FreePositions.clear();
    m_FreePositions.insert({0, 0});
    m_SearchStart = m_FreePositions.begin();
    m_OccupiedSide = 0;
}

void Font::SyncOccupiedTexels() const
{
    const std::uint32_t side = m_BlockSize;
    if (m_OccupiedSide != side || m_OccupiedCells > m_UsedCells.size())
    {
        m_OccupiedTexels.assign((std::size_t(side) * side + 63) / 64, 0);
        m_OccupiedSide = side;
        m_OccupiedCells = 0;
        m_HasUnmarkedCell = false;
    }
    for (; m_OccupiedCells < m_UsedCells.size(); ++m_OccupiedCells)
    {
        const Cell& u = m_UsedCells[m_OccupiedCells];
        // A cell without a positive size covers no texel but still takes part in the cell-by-cell
        // test, as would one outside the block (the area test placed none there).
        if (u.w <= 0 || u.h <= 0 || u.x < 0 || u.y < 0 || std::int64_t(u.x) + u.w > side ||
            std::int64_t(u.y) + u.h > side)
        {
            m_HasUnmarkedCell = true;
            continue;
        }
        for (std::int64_t row = u.y; row < std::int64_t(u.y) + u.h; ++row)
            for (std::int64_t at = row * side + u.x, end = at + u.w; at < end; ++at)
                m_OccupiedTexels[std::size_t(at) / 64] |= std::uint64_t(1) << (at % 64);
    }
}

bool Font::IsAreaFree(int x, int y, int w, int h) const
{
    const std::int64_t l = m_BlockSize;
    if (x < 0 || y < 0 || std::int64_t(x) + w > l || std::int64_t(y) + h > l)
        return false;
    SyncOccupiedTexels();
    if (w <= 0 || h <= 0 || m_HasUnmarkedCell)
    {
        for (const Cell& u : m_UsedCells)
            if (x < u.x + u.w && y < u.y + u.h && u.x < x + w && u.y < y + h)
                return false;
        return true;
    }
    // Two rectangles of positive size overlap exactly when they share a texel.
    for (std::int64_t row = y; row < std::int64_t(y) + h; ++row)
    {
        std::int64_t at = row * l + x;
        const std::int64_t end = at + w;
        while (at < end)
        {
            const std::int64_t bit = at % 64, count = std::min<std::int64_t>(64 - bit, end - at);
            const std::uint64_t mask = (count == 64 ? ~std::uint64_t(0) : ((std::uint64_t(1) << count) - 1)) << bit;
            if (m_OccupiedTexels[std::size_t(at / 64)] & mask)
                return false;
            at += count;
        }
    }
    return true;
}

bool Font::UploadGlyph(Texture2D& texture, const std::uint8_t* pixels, int x, int y, int pitch, int rows)
{
    const int width = texture.GetDataWidth(), height = texture.GetDataHeight();
    if (x < 0 || y < 0 || x + pitch > width || y + rows > height)
        return false;
    // The CPU copy follows the device copy, so a reload shows the same glyphs.
    if (std::uint8_t* data = texture.GetRawImageData())
        for (int row = 0; row < rows; ++row)
            std::memcpy(data + std::size_t(y + row) * width + x, pixels + std::size_t(row) * pitch, std::size_t(pitch));
    if (IsGfxDeviceCreated())
        GetGfxDevice().UploadTextureSubData2D(texture.GetTextureID(), pixels, pitch * rows, 0, x, y, pitch, rows,
                                              kTexFormatAlpha8, texture.GetActiveTextureColorSpace());
    return true;
}

bool Font::ResetGlyphTexture()
{
    if (!IsDynamic())
        return true;
    m_CharacterRects.clear();
    RebuildCharacterLookup();
    const std::uint32_t limit = GlyphTextureLimit();
    if (limit == 0 || limit < m_TexWidth || limit < m_TexHeight)
    {
        ErrorString("Failed to generate dynamic font texture, because all the needed characters do not fit onto a "
                    "single texture. Try using less text or a smaller font size.");
        // A device that reports no texture size leaves the sizes as they were: the packer divides by
        // them, and a size of 0 would never grow.
        if (limit != 0)
            m_TexWidth = m_TexHeight = limit;
        return false;
    }
    Texture2D* texture = GetGlyphTexture();
    if (texture == nullptr)
        return false;
    texture->SetUnreloadable(true);
    const int width = int(m_TexWidth), height = int(m_TexHeight);
    // Glyph rows are written one byte per texel: a texture of another format (a stored link to some
    // other texture) is made over.
    if (texture->GetDataWidth() != width || texture->GetDataHeight() != height || !texture->IsUploaded() ||
        texture->GetTextureFormat() != kTexFormatAlpha8)
    {
        if (!texture->InitTexture(width, height, kTexFormatAlpha8, 0, 1, 0))
            return false;
        if (IsGfxDeviceCreated())
            texture->UploadTexture(true);
    }
    std::vector<std::uint8_t> zeros(std::size_t(width) * height, 0);
    UploadGlyph(*texture, zeros.data(), 0, 0, width, height);
    ResetPacker();
    m_BlockIndex = 0;
    m_BlockSize = std::min(m_TexWidth, std::max(m_BlockSize, NextPowerOfTwoOf(std::int64_t(m_FontSize) * 8)));
    return true;
}

void Font::GrowGlyphTexture(int largestSize)
{
    if (m_TexWidth < m_TexHeight)
        m_TexWidth *= 2;
    else
        m_TexHeight *= 2;
    m_BlockSize = std::min(m_TexWidth, std::max(m_BlockSize, NextPowerOfTwoOf(std::int64_t(largestSize) * 4)));
}

bool Font::PackGlyph(unsigned c, int size, int style)
{
    // Padding and spacing are stored values: beyond the largest texture no cell has room for them
    // (and the cell arithmetic would leave the int range).
    const std::int64_t most = kMaxGlyphTextureSide;
    if (std::abs(std::int64_t(m_CharacterPadding)) > most || std::abs(std::int64_t(m_CharacterSpacing)) > most)
        return false;
    if (m_MissingGlyphs.count({c, size, style}) != 0)
        return true;
    Texture2D* texture = GetGlyphTexture();
    if (texture == nullptr)
        return false;
    // A font without a size of its own takes its block size from the first size it is asked for.
    if (m_FontSize == 0 && m_BlockSize == 1 && m_BlockIndex == 0 && m_UsedCells.empty())
        m_BlockSize = std::min(m_TexWidth, std::max<std::uint32_t>(1, NextPowerOfTwoOf(std::int64_t(size) * 8)));

    RasterizedGlyph glyph;
    const int requested = style | int(m_DefaultStyle);
    const bool drawn = gRasterizerOverride != nullptr ? gRasterizerOverride(*this, c, size, requested, glyph)
                                                      : RasterizeGlyph(c, size, requested, glyph);
    if (!drawn && glyph.outsized)
        return false;
    if (!drawn)
    {
        glyph = RasterizedGlyph();
        // Scripts choose the sizes and styles: the memory of missing characters is bounded. Forgetting
        // costs only another rasterisation and one more empty cell.
        if (m_MissingGlyphs.size() >= kMissingGlyphLimit)
            m_MissingGlyphs.clear();
        m_MissingGlyphs.insert({c, size, style});
    }
    int w = glyph.width, h = glyph.rows, pitch = glyph.pitch;
    const std::uint8_t* pixels = glyph.pixels;
    bool flipped = false;
    std::vector<std::uint8_t> scratch;
    if (w > h)
    {
        scratch.resize(std::size_t(w) * h);
        if (pixels != nullptr)
            for (int j = 0; j < h; ++j)
                for (int i = 0; i < w; ++i)
                    scratch[std::size_t(w - 1 - i) * h + (h - 1 - j)] = pixels[std::size_t(j) * pitch + i];
        std::swap(w, h);
        pitch = w;
        flipped = true;
        pixels = pixels != nullptr ? scratch.data() : nullptr;
    }
    else if (w < pitch)
    {
        scratch.resize(std::size_t(w) * h);
        if (pixels != nullptr)
            for (int j = 0; j < h; ++j)
                std::memcpy(scratch.data() + std::size_t(j) * w, pixels + std::size_t(j) * pitch, std::size_t(w));
        pitch = w;
        pixels = pixels != nullptr ? scratch.data() : nullptr;
    }
    const int p = m_CharacterPadding;
    Rectf vert = glyph.vert;
    vert.x -= float(p);
    vert.y += float(p);
    vert.width += float(2 * p);
    vert.height -= float(2 * p);
    const int cw = w + m_CharacterSpacing + 2 * p, ch = h + m_CharacterSpacing + 2 * p;

    for (;;)
    {
        const bool fromFirst = m_SearchStart == m_FreePositions.begin();
        for (auto it = m_SearchStart; it != m_FreePositions.end(); ++it)
        {
            int x = it->x, y = it->y;
            if (!IsAreaFree(x, y, cw, ch))
                continue;
            while (x > 1 && IsAreaFree(x - 1, y, cw, ch))
                --x;
            while (y > 1 && IsAreaFree(x, y - 1, cw, ch))
                --y;
            m_UsedCells.push_back({x, y, cw, ch});
            m_SearchStart = m_FreePositions.erase(it);
            m_FreePositions.insert({x + cw, y});
            m_FreePositions.insert({x, y + ch});
            if (m_SearchStart == m_FreePositions.end())
                m_SearchStart = m_FreePositions.begin();

            const std::uint64_t o = std::uint64_t(m_BlockSize) * m_BlockIndex;
            const int bx = int(o % m_TexWidth), by = int(m_BlockSize * (o / m_TexWidth));
            if (pixels != nullptr)
                UploadGlyph(*texture, pixels, bx + x + p, by + y + p, pitch, h);
            const float W = float(m_TexWidth), H = float(m_TexHeight);
            const Rectf uv(float(bx + x) / W, float(by + y + 2 * p + h) / H, float(w + 2 * p) / W,
                           -float(2 * p + h) / H);
            AddGlyphRecord(uv, vert, glyph.advance, c, flipped, size, style);
            return true;
        }
        if (!fromFirst)
        {
            m_SearchStart = m_FreePositions.begin();
            continue;
        }
        const std::uint64_t blocks = std::uint64_t(m_TexHeight / m_BlockSize) * (m_TexWidth / m_BlockSize);
        if (m_BlockIndex + 1 >= blocks)
            return false;
        ++m_BlockIndex;
        ResetPacker();
    }
}

void Font::CollectCharactersToKeep(std::vector<std::uint16_t>& characters, std::vector<int>& sizes,
                                   std::vector<int>& styles)
{
    const std::uint32_t frame = GetFontFrameCounter();
    sizes.assign(characters.size(), -1);
    styles.assign(characters.size(), -1);
    for (const CharacterInfo& record : m_CharacterRects)
    {
        if (record.lastUsedFrame != frame)
            continue;
        characters.push_back(std::uint16_t(record.index + std::uint32_t(m_AsciiStartOffset)));
        sizes.push_back(record.size);
        styles.push_back(record.style);
    }
}

bool Font::RequestCharacters(const std::uint16_t* text, int count, int size, int style,
                             const std::vector<FontRequestTag>& tags)
{
    if (!IsDynamic())
        return true;
    if (GetGlyphTexture() == nullptr && !ResetGlyphTexture())
        return false;
    std::vector<std::uint16_t> characters(text, text + std::max(count, 0));
    std::vector<int> sizes, styles;
    bool overrides = false;
    int largest = 0;
    for (;;)
    {
        bool rebuild = false;
        std::vector<std::pair<int, int>> formats{{size, style}};
        std::size_t nextTag = 0;
        const int total = int(characters.size());
        for (int e = 0; e < total; ++e)
        {
            while (nextTag < tags.size() && tags[nextTag].start <= e)
            {
                ApplyTag(formats, tags[nextTag]);
                e += std::max(tags[nextTag].length, 0);
                ++nextTag;
            }
            if (e >= total)
                break;
            int glyphSize = formats.back().first, glyphStyle = formats.back().second;
            if (overrides && sizes[std::size_t(e)] != -1)
            {
                glyphSize = sizes[std::size_t(e)];
                glyphStyle = styles[std::size_t(e)];
            }
            if (glyphSize == 0)
                glyphSize = m_FontSize;
            largest = std::max(largest, glyphSize);
            const unsigned c = characters[std::size_t(e)];
            if (c < 32 || IsCharacterCached(c, glyphSize, glyphStyle) || PackGlyph(c, glyphSize, glyphStyle))
                continue;
            if (overrides)
                GrowGlyphTexture(largest);
            else
            {
                CollectCharactersToKeep(characters, sizes, styles);
                overrides = true;
            }
            rebuild = true;
            if (!ResetGlyphTexture())
                return false;
            break;
        }
        if (!rebuild)
            break;
    }
    if (overrides)
        TellTextUsersOfRebuild();
    return true;
}

void Font::TellTextUsersOfRebuild()
{
    const FontRebuildHooks& hooks = GetFontRebuildHooks();
    ++gRebuildDepth;
    ReleaseAllGeneratedTexts();
    if (hooks.refreshAllTextMeshes != nullptr)
        hooks.refreshAllTextMeshes();
    --gRebuildDepth;
    // Rebuilds of the text users' own requests above are told by the outermost one.
    if (gRebuildDepth != 0 || hooks.invokeScriptRebuildCallback == nullptr)
        return;
    const std::int32_t id = GetInstanceID();
    if (std::find(gFontsInScriptCallback.begin(), gFontsInScriptCallback.end(), id) != gFontsInScriptCallback.end())
    {
        ErrorString("The font texture was rebuilt again by its rebuild callback; the callback is not "
                    "called for that rebuild.");
        return;
    }
    if (gFontsInScriptCallback.size() >= kMaxNestedScriptCallbacks)
    {
        ErrorString("Font texture rebuild callbacks rebuild other fonts too deeply; the callback is not called "
                    "for that rebuild.");
        return;
    }
    gFontsInScriptCallback.push_back(id);
    // The callback may destroy this font: nothing of it is used afterwards.
    hooks.invokeScriptRebuildCallback(*this);
    gFontsInScriptCallback.pop_back();
}

void Font::SetFontNames(const std::vector<std::string>& names)
{
    if (!IsDynamic())
    {
        ErrorString("Font.names can only be set for dynamic fonts.");
        return;
    }
    if (names == m_FontNames)
        return;
    m_FontNames = names;
    NoteFontFacesChanged();
    m_MissingGlyphs.clear();
    ResetGlyphTexture();
}
