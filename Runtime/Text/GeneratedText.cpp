// The generated-text cache: laid-out texts kept as meshes while they are drawn, keyed by the text
// and every layout setting.
#include "Runtime/Text/GeneratedText.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <unordered_map>

#include "Runtime/Foundation/Hash/MurmurHash.h"
#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Math/AABB.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSetup.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/VBO.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/ObjectReferences.h"
#include "Runtime/Player/ResourceManager.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Text/BuiltinFont.h"
#include "Runtime/Text/Font.h"
#include "Runtime/Text/TextLayout.h"

namespace
{
// Position, colour and texture coordinate 0.
constexpr std::uint32_t kTextChannels =
    (1u << kShaderChannelVertex) | (1u << kShaderChannelColor) | (1u << kShaderChannelTexCoord0);
// Hidden and never saved: the mesh belongs to its entry.
constexpr int kTextMeshHideFlags = 13;
// An entry last used in frame 10 is kept through frame 15 and released from frame 16 on.
constexpr int kUnusedFrames = 5;

// Never destroyed: a process that ends without the engine's shut-down still holds texts, and
// tearing their meshes down from a static destructor would reach the object registry after it is
// gone. The shut-down empties it (ReleaseAllGeneratedTexts).
std::vector<std::unique_ptr<GeneratedText>>& gGeneratedTexts = *new std::vector<std::unique_ptr<GeneratedText>>;
// Held as an ID, so a font that has been unloaded is noticed and looked up again.
std::int32_t gDefaultFontID = 0;
TextFrameCountSource gFrameCountSource = nullptr;
// The entries by the hash of their key without anchor and alignment (anchor 9 matches any), each
// list in creation order: a lookup compares only the entries of its own hash, where a scan of the
// whole cache made a script that lays out thousands of texts in one frame quadratic.
std::unordered_map<std::uint64_t, std::vector<GeneratedText*>>& gEntriesByKey =
    *new std::unordered_map<std::uint64_t, std::vector<GeneratedText*>>;
// Counts the entries compared during lookups, hits and misses alike; nothing here resets it.
std::uint64_t gKeyComparisons = 0;

// Without a source or a time manager the frame is always 0.
int CurrentFrameCount()
{
    if (gFrameCountSource != nullptr)
        return gFrameCountSource();
    const TimeManager* time = TimeManager::Get();
    return time != nullptr ? time->GetFrameCount() : 0;
}

float SnapIf(bool pixelCorrect, float value)
{
    // Halves go up, also below zero: 2.5 becomes 3 and -2.5 becomes -2.
    return pixelCorrect ? std::floor(value + 0.5f) : value;
}

// Key values compare as numbers, except that NaN matches NaN: a setting that is no number would
// otherwise lay the text out anew, with a new mesh, at every call.
bool SameKeyValue(float a, float b)
{
    return a == b || (std::isnan(a) && std::isnan(b));
}

// The bits of a key value as SameKeyValue compares it: every NaN alike, -0 as 0.
std::uint32_t KeyValueBits(float value)
{
    if (std::isnan(value))
        return 0x7FC00000u;
    return value == 0.0f ? 0u : std::bit_cast<std::uint32_t>(value);
}

// Keys that the lookup in GetGeneratedText treats as equal must hash alike, or an existing entry
// is not found. That is why the floats go through KeyValueBits, and why anchor and alignment stay
// out. A setting added to the layout has to be compared in the lookup as well, since the hash
// alone does not prove equality.
std::uint64_t KeyHash(const UTF16String& text, std::int32_t fontID, float width, float tabSize, float lineSpacing,
                      bool richText, bool pixelCorrect, ColorRGBA8 color, int fontSize, int fontStyle)
{
    // All fields are 32 bits wide, so the array has no padding bytes that could vary between equal
    // keys. The two flags share a word: rich text is bit 0 and pixel-correct bit 1.
    const std::uint32_t fields[] = {std::uint32_t(fontID),
                                    KeyValueBits(width),
                                    KeyValueBits(tabSize),
                                    KeyValueBits(lineSpacing),
                                    std::uint32_t(richText) | std::uint32_t(pixelCorrect) << 1,
                                    color.GetUInt32(),
                                    std::uint32_t(fontSize),
                                    std::uint32_t(fontStyle)};
    const std::uint64_t seed = MurmurHash64A(fields, sizeof fields, 0);
    // The hash of the settings seeds the hash of the text, which joins both into one value.
    return MurmurHash64A(text.Text(), std::size_t(text.Length()) * sizeof(UTF16Unit), seed);
}

void IndexEntries()
{
    // Rebuilt from the array in its own order, which keeps each list in creation order. Every
    // element is dereferenced, so the array must hold no moved-from pointers.
    gEntriesByKey.clear();
    for (const std::unique_ptr<GeneratedText>& entry : gGeneratedTexts)
        gEntriesByKey[entry->keyHash].push_back(entry.get());
}

bool SameText(const UTF16String& a, const UTF16String& b)
{
    // The length test comes first, so memcmp reads within both texts, and it is not called at all
    // for empty ones.
    return a.Length() == b.Length() &&
           (a.Length() == 0 || std::memcmp(a.Text(), b.Text(), std::size_t(a.Length()) * sizeof(UTF16Unit)) == 0);
}

ColorRGBA8 SwapRedBlue(ColorRGBA8 color)
{
    std::swap(color.r, color.b);
    return color;
}
} // namespace

Font* GetDefaultTextFont()
{
    Font* font = static_cast<Font*>(InstanceIDToObjectOfClass(gDefaultFontID, ClassID::Font));
    if (font == nullptr)
    {
        // If the built-in font is not found the ID becomes 0, and the next call searches again.
        font = static_cast<Font*>(ResourceManager::FindBuiltinResource(ClassID::Font, kBuiltinFontName));
        gDefaultFontID = font != nullptr ? font->GetInstanceID() : 0;
    }
    return font;
}

GeneratedText::~GeneratedText()
{
    // The mesh is looked up by ID, so one that has already been destroyed is not deleted twice.
    if (Mesh* mesh = GetMesh())
        DeleteObject(mesh);
}

Mesh* GeneratedText::GetMesh() const
{
    return static_cast<Mesh*>(InstanceIDToObjectOfClass(meshInstanceID, ClassID::Mesh));
}

Font* GeneratedText::GetFont() const
{
    Font* font = static_cast<Font*>(InstanceIDToObjectOfClass(fontInstanceID, ClassID::Font));
    // An entry whose font has gone falls back to the default font, though its key keeps the old
    // font's ID.
    return font != nullptr ? font : GetDefaultTextFont();
}

void GeneratedText::Generate()
{
    Font* font = GetFont();
    // The old results are cleared before the font test, so an entry without any font has no cursor
    // positions and an empty rectangle.
    cursorPositions.clear();
    rect = Rectf();
    if (font == nullptr)
        return;
    TextLayoutSettings settings;
    settings.font = font;
    settings.color = color;
    settings.fontSize = fontSize;
    // Only the width limits the layout; the height is left practically unbounded.
    settings.extents = Vector2f(width, std::numeric_limits<float>::max());
    settings.richText = richText;
    settings.fontStyle = fontStyle;
    settings.lineSpacing = lineSpacing;
    settings.alignment = alignment;
    // Truncated like a C cast; a size beyond the int range has no meaning and leaves tabs in place.
    settings.tabSize = std::fabs(tabSize) < 2147483520.0f ? int(tabSize) : 0;
    settings.pixelCorrect = pixelCorrect;
    settings.scale = 1.0f;
    settings.convertColors = true;
    // The layout writes its vertices into this array, which has to outlive it; they are read back
    // below.
    dynamic_array<TextVertex> vertices(kMemTempAlloc);
    TextLayoutGenerator layout(text, settings, vertices);
    layout.Prepare();
    // A layout cut by the height still makes an entry.
    layout.Generate();
    rect = layout.GetTextRect();
    // Settings or font values that are no finite number (a script's NaN line spacing, damaged glyph
    // records or kerning) would reach the mesh: such a text keeps an empty mesh.
    const bool finite = layout.IsFinite();
    if (!finite)
        rect = Rectf();

    // A mesh left from an earlier call is cleared and reused; otherwise one is made here.
    Mesh* mesh = GetMesh();
    if (mesh == nullptr)
    {
        mesh = static_cast<Mesh*>(ProduceObject(ClassID::Mesh, 0, kMemBaseObject, kCreateObjectDefault));
        if (mesh == nullptr)
            return;
        // The ID is stored at once, so the destructor can find and delete the mesh from here on.
        meshInstanceID = mesh->GetInstanceID();
        mesh->Reset();
        mesh->AwakeAfterLoad(4);
        mesh->SetHideFlags(kTextMeshHideFlags);
        mesh->MarkDynamic();
    }
    else
        mesh->Clear(true);

    // Four vertices per character and four more: a length of 5 gives 24. Zero for values that are
    // not finite makes the setters below store an empty mesh.
    const std::uint32_t count = finite ? std::uint32_t(4 * layout.GetLength() + 4) : 0u;
    std::vector<Vector3f> positions(count);
    std::vector<ColorRGBA8> colors(count);
    std::vector<Vector2f> uvs(count);
    // The layout wrote colours in the device's order; the mesh's setter puts them there itself.
    const bool swapped = gGraphicsCaps.needsBGRAVertexColors;
    for (std::uint32_t v = 0; v < count; ++v)
    {
        positions[v] = vertices[v].position;
        colors[v] = swapped ? SwapRedBlue(vertices[v].color) : vertices[v].color;
        uvs[v] = vertices[v].uv;
    }
    mesh->SetVertices(positions.data(), count);
    mesh->SetColors32(colors.data(), count);
    mesh->SetUV(0, uvs.data(), count);
    // One submesh for each material the layout used.
    mesh->SetSubMeshCount(std::uint32_t(layout.GetMaterialCount()));
    for (int m = 0; m < layout.GetMaterialCount(); ++m)
    {
        const std::vector<std::uint16_t>& indices = layout.GetIndices(m);
        // With no vertices the layout's indices would point at nothing, so they are left out.
        if (!indices.empty() && count != 0)
            mesh->SetIndices(indices.data(), std::uint32_t(indices.size()), std::uint32_t(m), kPrimitiveTriangles,
                             kSetIndicesInput16Bit);
    }
    // The bounds come from two opposite corners of the text rectangle, not from the vertices, and
    // are flat in z.
    MinMaxBounds bounds;
    bounds.Encapsulate(Vector3f(rect.x, rect.y, 0.0f));
    bounds.Encapsulate(Vector3f(rect.x + rect.width, rect.y + rect.height, 0.0f));
    mesh->SetBounds(AABB(bounds.GetCenter(), bounds.GetExtent()));
    // Left empty otherwise, which the cursor functions test before they index the positions.
    if (count != 0)
        cursorPositions = layout.GetCursorPositions();
}

Vector2f GeneratedText::GetAnchorOffset(const Rectf& r) const
{
    // Any other anchor adds no offset, not even the rectangle's own position.
    if (anchor < 0 || anchor > 8)
        return Vector2f(0.0f, 0.0f);
    // This is the height of the laid-out text; r is the rectangle it is placed in.
    const float h = rect.height;
    float x = r.x;
    // Anchor % 3 is the column and anchor / 3 the row. Anchor 5 in a 200 by 100 rectangle at 0, 0
    // with text 20 high gives x = 200 and y = (100 - 20) / 2 = 40. Unlike y, x is not reduced by
    // the text's own size.
    if (anchor % 3 == 1)
        x = r.x + r.width * 0.5f;
    else if (anchor % 3 == 2)
        x = r.x + r.width;
    float y = r.y;
    if (anchor / 3 == 1)
        y = (r.height + r.y + r.y - h) * 0.5f;
    else if (anchor / 3 == 2)
        y = r.height + r.y - h;
    return Vector2f(SnapIf(pixelCorrect, x), SnapIf(pixelCorrect, y));
}

Vector2f GeneratedText::GetCursorPosition(const Rectf& r, int index) const
{
    if (cursorPositions.empty())
        return GetAnchorOffset(r);
    // Any index is accepted: a negative one means the start, one past the text its end.
    index = std::clamp(index, 0, text.Length());
    // Vertex numbers are 16 bits wide. Index 16382 gives 65532 and passes, while 16383 gives 65536
    // and is replaced by the layout's limit. The 64-bit product cannot overflow.
    if (4 * std::int64_t(index) + 4 > 65535)
        index = TextLayoutGenerator::kMaxCharacters;
    // The layout may hold fewer positions than the text has characters, so the last stored one is
    // the final bound.
    index = std::min(index, int(cursorPositions.size()) - 1);
    const Vector2f offset = GetAnchorOffset(r);
    const Vector2f& at = cursorPositions[std::size_t(index)];
    return Vector2f(at.x + offset.x, at.y + offset.y);
}

// A binary search that relies on positions ordered by line downwards and by x within a line. It
// finds the cursor place nearest to the point on the point's line. With places at x 0, 10 and 20,
// a point at 14 gives index 1 and one at 16 gives index 2.
int GeneratedText::GetCursorIndexAtPosition(const Rectf& r, Vector2f point) const
{
    if (cursorPositions.empty())
        return 0;
    const Vector2f offset = GetAnchorOffset(r);
    // The stored positions do not contain the anchor offset, so it is taken off the point instead.
    const Vector2f q(point.x - offset.x, point.y - offset.y);
    const Font* font = GetFont();
    // Snapped by the same rule as the offset, so that lines are told apart in whole pixels for
    // pixel-correct text.
    const float lh = SnapIf(pixelCorrect, font != nullptr ? font->LineSpacingForSize(fontSize) : 0.0f);
    const int last = int(cursorPositions.size()) - 1;
    int lo = 0, hi = last;
    while (lo <= hi)
    {
        const int mid = (lo + hi) / 2;
        const Vector2f& at = cursorPositions[std::size_t(mid)];
        // This position's line ends at or above the point, so the answer lies later.
        if (at.y <= q.y - lh)
        {
            lo = mid + 1;
            continue;
        }
        if (at.y <= q.y)
        {
            const Vector2f& right = cursorPositions[std::size_t(mid == last ? mid : mid + 1)];
            // A neighbour on another line is replaced by a far x, so a point to the right of a
            // line's end still picks that end: at x 50 the boundary is (50 + 10000) / 2 = 5025.
            // The last position is its own neighbour; a point beyond it ends the loop with hi at
            // last.
            const float rightX = right.y == at.y ? right.x : 10000.0f;
            if (q.x > (at.x + rightX) * 0.5f)
            {
                lo = mid + 1;
                continue;
            }
            const Vector2f& left = cursorPositions[std::size_t(mid == 0 ? 0 : mid - 1)];
            // The mirror case: a point to the left of a line's start picks that start, not the end
            // of the line before.
            const float leftX = left.y == at.y ? left.x : -10000.0f;
            if (q.x >= (at.x + leftX) * 0.5f)
                return mid;
        }
        // Reached when the position lies on a line below the point, or when the point is nearer to
        // an earlier position.
        hi = mid - 1;
    }
    // Without an exact hit hi is the last position ahead of the point. It is -1 for a point before
    // the first position, which becomes 0.
    return std::max(hi, 0);
}

// Copies the mesh into the dynamic vertex buffer and draws all submeshes in one draw with the
// given channels, so the caller has to set the pass up first.
void GeneratedText::Render(const ChannelBinding& channels)
{
    Mesh* mesh = GetMesh();
    if (mesh == nullptr || !IsGfxDeviceCreated())
        return;
    const std::uint32_t vertexCount = mesh->GetVertexCount();
    const std::uint32_t indexCount = mesh->GetIndexCount();
    DynamicVBO& vbo = GetGfxDevice().GetDynamicVBO();
    void* vertexBytes = nullptr;
    void* indexBytes = nullptr;
    if (!vbo.GetChunk(kTextChannels, vertexCount, indexCount, kPrimitiveTriangles, &vertexBytes, &indexBytes))
        return;
    // Each channel has its own start and stride in the mesh, so the fields are gathered one by one
    // into TextVertex order.
    std::uint32_t positionStride = 0, colorStride = 0, uvStride = 0;
    const VertexData& data = mesh->GetVertexData();
    const std::uint8_t* positions = data.GetChannelPointer(kShaderChannelVertex, &positionStride);
    const std::uint8_t* colors = data.GetChannelPointer(kShaderChannelColor, &colorStride);
    const std::uint8_t* uvs = data.GetChannelPointer(kShaderChannelTexCoord0, &uvStride);
    auto* out = static_cast<TextVertex*>(vertexBytes);
    for (std::uint32_t v = 0; v < vertexCount && positions != nullptr && colors != nullptr && uvs != nullptr; ++v)
    {
        std::memcpy(&out[v].position, positions + std::size_t(positionStride) * v, sizeof(Vector3f));
        std::memcpy(&out[v].color, colors + std::size_t(colorStride) * v, sizeof(ColorRGBA8));
        std::memcpy(&out[v].uv, uvs + std::size_t(uvStride) * v, sizeof(Vector2f));
    }
    auto* indices = static_cast<std::uint16_t*>(indexBytes);
    std::uint32_t written = 0;
    for (std::uint32_t m = 0; m < mesh->GetSubMeshCount() && indices != nullptr; ++m)
    {
        const std::uint32_t n = mesh->GetSubMesh(m).indexCount;
        const std::uint16_t* source = mesh->GetSubMeshIndices16(m);
        // Submeshes that would run past the requested index count are skipped, so the copy stays
        // inside the chunk.
        if (source != nullptr && n != 0 && written + n <= indexCount)
        {
            // Indices are copied unchanged because the submeshes share one set of vertices.
            // Submeshes of 12 and 6 indices land at 0 and 12, and written ends at 18.
            std::memcpy(indices + written, source, n * sizeof(std::uint16_t));
            written += n;
        }
    }
    // Releases the number of indices really written, which may be lower than requested; the draw
    // must come after this.
    vbo.ReleaseChunk(vertexCount, written);
    vbo.DrawChunk(channels);
    // Drawing counts as use, so a text that is drawn regularly survives
    // ReleaseUnusedGeneratedTexts without being looked up again.
    lastUsedFrame = CurrentFrameCount();
}

// Returns the cached entry for these settings or lays out a new one. The cache owns the entry: the
// reference holds until one of the release functions removes it, so callers should not keep it
// across frames without using it.
GeneratedText& GetGeneratedText(const UTF16String& text, Font* font, int anchor, int alignment, float width,
                                float tabSize, float lineSpacing, bool richText, bool pixelCorrect,
                                ColorRGBA8 color, int fontSize, int fontStyle)
{
    if (font == nullptr)
        font = GetDefaultTextFont();
    bool overridesIgnored = false;
    // Dropping the overrides before the key is built lets calls that differ only in ignored
    // settings share one entry.
    if (font != nullptr && !font->IsDynamic() && (fontSize != 0 || fontStyle != 0))
    {
        overridesIgnored = true;
        fontSize = 0;
        fontStyle = 0;
    }
    // Alignment 3 follows the anchor's column, so anchor 5 gives 2. The second modulo keeps a
    // negative anchor in 0..2: -1 gives 2. It is resolved before the lookup because entries store
    // the resolved value.
    if (alignment == 3)
        alignment = ((anchor % 3) + 3) % 3;
    const std::int32_t fontID = font != nullptr ? font->GetInstanceID() : 0;
    const std::uint64_t hash =
        KeyHash(text, fontID, width, tabSize, lineSpacing, richText, pixelCorrect, color, fontSize, fontStyle);
    auto found = gEntriesByKey.find(hash);
    if (found != gEntriesByKey.end())
        for (GeneratedText* entry : found->second)
        {
            ++gKeyComparisons;
            // Anchor 9 accepts an entry with any anchor, and then the alignment is not compared
            // either.
            if (entry->fontInstanceID != fontID ||
                (anchor != 9 && (entry->anchor != anchor || entry->alignment != alignment)) ||
                !SameKeyValue(entry->width, width) || !SameKeyValue(entry->tabSize, tabSize) ||
                !SameKeyValue(entry->lineSpacing, lineSpacing) || entry->fontSize != fontSize ||
                entry->fontStyle != fontStyle || entry->richText != richText || entry->pixelCorrect != pixelCorrect ||
                entry->color.GetUInt32() != color.GetUInt32() || !SameText(entry->text, text))
                continue;
            entry->lastUsedFrame = CurrentFrameCount();
            return *entry;
        }
    // The warning is given on a miss only, so a text drawn from the cache every frame does not
    // repeat it.
    if (overridesIgnored)
        WarningString("Font size and style overrides are only supported for dynamic fonts.");
    auto entry = std::make_unique<GeneratedText>();
    entry->width = width;
    // Entries never store 9; a text made for it gets anchor 0, which GetAnchorOffset places at the
    // rectangle's x and y.
    entry->anchor = anchor == 9 ? 0 : anchor;
    entry->alignment = alignment;
    entry->lineSpacing = lineSpacing;
    entry->tabSize = tabSize;
    entry->richText = richText;
    entry->fontInstanceID = fontID;
    entry->fontSize = fontSize;
    entry->fontStyle = fontStyle;
    entry->color = color;
    entry->pixelCorrect = pixelCorrect;
    entry->text = text;
    // Kept in the entry so that IndexEntries can rebuild the index without hashing the text again.
    entry->keyHash = hash;
    // Generating may run scripts that lay out (and cache) other texts or empty the cache: the entry
    // joins the cache and its index afterwards.
    entry->Generate();
    // Taken before the pointer is moved. The entry stays at its address when the array grows, so
    // this reference and the pointer in the index remain valid.
    GeneratedText& made = *entry;
    gGeneratedTexts.push_back(std::move(entry));
    // Looks the hash up afresh, since the iterator found above may no longer be valid after
    // Generate has run.
    gEntriesByKey[hash].push_back(&made);
    return made;
}

void ReleaseUnusedGeneratedTexts()
{
    const int frame = CurrentFrameCount();
    auto unused = [frame](const std::unique_ptr<GeneratedText>& entry) {
        // The 64-bit difference cannot overflow. If the frame count goes back the result is
        // negative and the entry is kept.
        return std::int64_t(frame) - entry->lastUsedFrame > kUnusedFrames;
    };
    // With nothing to release, neither the array nor the index is rebuilt.
    if (std::none_of(gGeneratedTexts.begin(), gGeneratedTexts.end(), unused))
        return;
    // The cache and its index are whole again before an entry's mesh is destroyed.
    std::vector<std::unique_ptr<GeneratedText>> kept, released;
    for (std::unique_ptr<GeneratedText>& entry : gGeneratedTexts)
        (unused(entry) ? released : kept).push_back(std::move(entry));
    // The old array now holds only moved-from pointers, so the swap must come before IndexEntries
    // reads the cache.
    gGeneratedTexts.swap(kept);
    IndexEntries();
    // Destroys the entries and their meshes last, when no index list points at them any more.
    released.clear();
}

void ReleaseAllGeneratedTexts()
{
    // Destroying an entry's mesh may run listeners; the array is emptied before that.
    std::vector<std::unique_ptr<GeneratedText>> entries;
    entries.swap(gGeneratedTexts);
    // The index holds plain pointers into the entries, so it is emptied before they are destroyed.
    gEntriesByKey.clear();
    entries.clear();
}

int GetGeneratedTextCount()
{
    return int(gGeneratedTexts.size());
}

std::uint64_t GetGeneratedTextKeyComparisonsForTests()
{
    // A running total, so a test compares readings taken before and after the calls it measures.
    return gKeyComparisons;
}

void SetTextFrameCountSourceForTests(TextFrameCountSource source)
{
    // Null brings back the time manager's frame count.
    gFrameCountSource = source;
}
