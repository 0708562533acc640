/*
 * Keeps a terrain's painted layers in step with the alphamap textures that weight them, and blends
 * both into one base map in software. Layer n lives in channel n % 4 of alphamap n / 4, so the
 * count of alphamaps follows the count of layers. Weight edits only mark the base map dirty, while
 * changes to layers or resolutions blend it again at once. A blend builds one fixed-point sampler
 * per layer, extracts the weights as bytes, sums the weighted texels and rebuilds the mip levels.
 * Uploading is a separate last step, so a blend can run before the texture is registered as an
 * object.
 */
#include "Runtime/Terrain/SplatDatabase.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Strings/EngineString.h"
#include "Runtime/Objects/BaseObject.h"
#include "Runtime/Objects/ClassRegistry.h"
#include "Runtime/Objects/Scene/ObjectDestruction.h"
#include "Runtime/Terrain/TerrainData.h"
#include "Runtime/Textures/Classes/Texture2D.h"
#include "Runtime/Textures/TextureFormat.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace
{
constexpr int kWrapClamp = 1;
constexpr int kBaseMapHideFlags = 13;
// One whole texel in 16.16 fixed point: a coordinate shifted right by 16 gives the texel index,
// and the low 16 bits hold the fraction.
constexpr std::uint32_t kFixedOne = 65536;

// A texture reference that names a live (or loadable) Texture2D; safe on the loading thread.
Texture2D* ResolveTexture2D(const PPtr<Texture2D>& reference)
{
    if (reference.IsNull())
        return nullptr;
    // The ID may name an object of another class, so the class is checked before the static_cast;
    // a mismatch is treated like a missing texture.
    Object* object = InstanceIDToObjectThreadSafe(reference.GetInstanceID());
    return object != nullptr && object->IsDerivedFromClass(ClassID::Texture2D) ? static_cast<Texture2D*>(object)
                                                                              : nullptr;
}

// Alphamap and base map sizes share this range: a request for 8 gives 16 and one for 4096 gives
// 2048.
int ClampResolution(int resolution)
{
    return std::clamp(resolution, SplatDatabase::kMinimumResolution, SplatDatabase::kMaximumResolution);
}

// Float to a fixed-point integer, truncating toward zero; values past the 32-bit range (and NaN,
// as 0) are held at its ends so that no conversion is undefined.
std::int64_t TruncateToInt(double value)
{
    // Only NaN differs from itself. It has to go first, because std::clamp would pass it through
    // to the integer cast.
    if (!(value == value))
        return 0;
    // Infinity from a division by zero lands on an end of the range here: +infinity gives
    // 2147483647. In-range values lose their fraction, so 12.8 gives 12.
    return std::int64_t(std::clamp(value, -2147483648.0, 2147483647.0));
}

// One layer as the blend reads it: a texel buffer stepped through in 16.16 fixed point.
struct LayerSampler
{
    dynamic_array<ColorRGBA8> texels{kMemTempAlloc};
    std::uint32_t width = 1;
    // The masks are the buffer's size in fixed point minus one. ANDing a coordinate with them
    // repeats the tile and keeps the index inside texels; the default 0 pins the coordinate to
    // texel 0.
    std::uint32_t maskX = 0;
    std::uint32_t maskY = 0;
    // Distance in the layer's texels between neighbouring base map texels, in 16.16.
    std::uint32_t stepX = 0;
    std::uint32_t stepY = 0;
    std::uint32_t startX = 0;
    // Carried from one base map row to the next, unlike the column, which starts again from startX
    // on every row.
    std::uint32_t rowCoordinate = 0;
};

// Stands in for a layer without a texture. It relies on a freshly built sampler: masks and steps
// are still 0, so each lookup reads the single white texel and the layer contributes its weight as
// grey.
void MakeWhiteSampler(LayerSampler& sampler)
{
    sampler.texels = dynamic_array<ColorRGBA8>(1, ColorRGBA8(255, 255, 255, 255), kMemTempAlloc);
    sampler.width = 1;
}

void BuildSampler(LayerSampler& sampler, const SplatPrototype& splat, Texture2D& texture, int baseResolution,
                  const Vector3f& terrainSize, int ownerID)
{
    const int w = texture.GetDataWidth();
    const int h = texture.GetDataHeight();
    const int mipCount = std::max(texture.CountDataMipmaps(), 1);
    // A tile of zero or negative size counts as one unit, so the steps below stay finite.
    const float tileX = splat.tileSize.x > 0.0f ? splat.tileSize.x : 1.0f;
    const float tileZ = splat.tileSize.y > 0.0f ? splat.tileSize.y : 1.0f;
    const float repeatsX = terrainSize.x / tileX;
    const float repeatsZ = terrainSize.z / tileZ;
    // At least one texel per tile, since the product of both counts is the divisor of the ratio
    // below.
    const std::int64_t tileTexelsX = std::max<std::int64_t>(1, TruncateToInt(float(baseResolution) / repeatsX));
    const std::int64_t tileTexelsZ = std::max<std::int64_t>(1, TruncateToInt(float(baseResolution) / repeatsZ));
    // The terrain size cancels out, leaving the offset as a fraction of a tile: an offset of 3
    // with a tile of 15 gives 0.2.
    const float offX = terrainSize.x != 0.0f ? repeatsX * splat.tileOffset.x / terrainSize.x : 0.0f;
    const float offZ = terrainSize.z != 0.0f ? repeatsZ * splat.tileOffset.y / terrainSize.z : 0.0f;

    // Source texels per base map texel, by area. A 512 x 512 texture over 12 x 12 texels gives
    // 262144 / 144 = 1820; half its base-2 logarithm is 5.4, so mip 5 (16 x 16) is used. A ratio
    // of 0 gives a logarithm of minus infinity, which the clamps turn into mip 0.
    const std::int64_t ratio = std::int64_t(w) * h / (tileTexelsX * tileTexelsZ);
    const float logRatio = std::log(float(ratio));
    int mip = int(TruncateToInt(0.5f * logRatio / std::log(2.0f)));
    mip = std::clamp(mip, 0, mipCount - 1);

    const int minimum = GetMinimumMipSize(texture.GetTextureFormat());
    const int levelWidth = std::max(w >> mip, 1);
    const int levelHeight = std::max(h >> mip, 1);
    // The buffer is never smaller than the format's minimum mip size, while levelWidth and
    // levelHeight keep the plain halved size. The two can differ for the smallest levels, so they
    // are tracked apart.
    const int mw = std::max(w >> mip, minimum);
    const int mh = std::max(h >> mip, minimum);

    sampler.texels.clear();
    // Cleared to zero first, so a level that can't be read makes the layer add black instead of
    // stale memory.
    sampler.texels.resize(std::size_t(mw) * std::size_t(mh), ColorRGBA8(0, 0, 0, 0));
    dynamic_array<ColorRGBA8> level(kMemTempAlloc);
    level.resize(std::size_t(levelWidth) * std::size_t(levelHeight));
    if (texture.GetPixels32(mip, level.data(), int(level.size())))
    {
        // Copied row by row because the level and the buffer may have different row lengths; both
        // loops stop at the smaller of the two sizes.
        for (int y = 0; y < levelHeight && y < mh; ++y)
            std::memcpy(&sampler.texels[std::size_t(y) * std::size_t(mw)], &level[std::size_t(y) * std::size_t(levelWidth)],
                        std::size_t(std::min(levelWidth, mw)) * sizeof(ColorRGBA8));
    }
    else
        ErrorStringObject("Failed to get pixels of splat texture", ownerID);

    sampler.width = std::uint32_t(mw);
    // For a width of 16 the mask is 1048575. A coordinate that reaches 1064960 wraps to 16384, a
    // quarter of a texel into the next repeat.
    sampler.maskX = std::uint32_t(mw) * kFixedOne - 1;
    sampler.maskY = std::uint32_t(mh) * kFixedOne - 1;
    // In the 16 texel, 40 repeat, 512 base map case this is 16 * 40 / 512 = 1.25 texels, stored as
    // 81920.
    sampler.stepX = std::uint32_t(TruncateToInt(65536.0f * float(float(mw) * repeatsX / float(baseResolution))));
    sampler.stepY = std::uint32_t(TruncateToInt(65536.0f * float(float(mh) * repeatsZ / float(baseResolution))));
    sampler.startX = std::uint32_t(TruncateToInt(65536.0f * float(mw) * offX));
    // Starting half a step in samples the middle of a base map texel rather than its edge. The sum
    // is made in 64 bits and then masked, so a negative offset wraps too: -0.25 of a 16 texel tile
    // is -262144, which masks to 786432, row 12.
    const std::int64_t rowStart = std::int64_t(std::int32_t(sampler.stepY) / 2) + TruncateToInt(65536.0f * float(mh) * offZ);
    sampler.rowCoordinate = std::uint32_t(rowStart) & sampler.maskY;
}
} // namespace

SplatDatabase::SplatDatabase(TerrainData& owner) : m_Owner(owner) {}

// A registered base map goes through object deletion, while one that never got an instance ID is
// destroyed and freed directly. GetBasemap first drops a pointer whose object is already gone,
// which prevents a second deletion.
SplatDatabase::~SplatDatabase()
{
    if (Texture2D* baseMap = GetBasemap())
    {
        if (m_BaseMapID != 0)
            DeleteObject(baseMap);
        else
            DestroyAndFreeObject(baseMap);
    }
    m_BaseMap = nullptr;
}

Texture2D* SplatDatabase::GetBasemap() const
{
    // Once registered the base map is an object like any other and may be deleted with the rest
    // (unloading, shutdown): it is looked up again rather than trusted.
    if (m_BaseMap != nullptr && m_BaseMapID != 0 && FindObjectByInstanceIDLocked(m_BaseMapID) != m_BaseMap)
    {
        // Pointer and ID are cleared together, so the next blend creates a new texture and
        // UploadBasemap registers that one.
        m_BaseMap = nullptr;
        m_BaseMapID = 0;
    }
    return m_BaseMap;
}

int SplatDatabase::GetOwnerInstanceID() const
{
    return m_Owner.GetInstanceID();
}

// The format must take exactly one int, which receives the index. Messages longer than 159
// characters are cut.
void SplatDatabase::ReportLayerProblem(const char* format, int index, LogEntryMode mode) const
{
    char message[160];
    std::snprintf(message, sizeof(message), format, index);
    ReportLogEntry(message, 0, __FILE__, __LINE__, mode, GetOwnerInstanceID());
}

Texture2D* SplatDatabase::GetAlphaTexture(int index) const
{
    if (index < 0 || index >= int(m_AlphaTextures.size()))
        return nullptr;
    return ResolveTexture2D(m_AlphaTextures[std::size_t(index)]);
}

// Overwrites the top level with one colour and then applies the texture. The pixels are written as
// raw 4-byte ARGB32, so the texture must already have that format. A fill of (1, 0, 0, 0) is
// stored as the bytes 0, 255, 0, 0.
void SplatDatabase::FillAlphaTexture(Texture2D& texture, const ColorRGBA& fill) const
{
    ImageReference image;
    if (!texture.GetImageReference(&image, 0, 0))
    {
        ErrorString("Unable to retrieve image reference");
        return;
    }
    // ARGB32 memory order.
    const std::uint8_t bytes[4] = {NormalizedFloatToByte(fill.a), NormalizedFloatToByte(fill.r),
                                   NormalizedFloatToByte(fill.g), NormalizedFloatToByte(fill.b)};
    for (int y = 0; y < image.GetHeight(); ++y)
    {
        std::uint8_t* row = image.GetRowPtr(y);
        for (int x = 0; x < image.GetWidth(); ++x)
            std::memcpy(row + x * 4, bytes, 4);
    }
    texture.Apply(true, false);
}

Texture2D* SplatDatabase::CreateAlphaTexture(const ColorRGBA& fill)
{
    Texture2D* texture = static_cast<Texture2D*>(ProduceObject(ClassID::Texture2D, 0, kMemBaseObject, kCreateObjectDefault));
    if (texture == nullptr)
        return nullptr;
    texture->Reset();
    texture->AwakeAfterLoad(0);
    texture->InitTexture(m_AlphamapResolution, m_AlphamapResolution, kTexFormatARGB32, kTextureCreateMipMaps, 1, 0);
    texture->SetWrapMode(kWrapClamp);
    FillAlphaTexture(*texture, fill);
    char name[32];
    // The number is the list's size before the new texture is added, so an appended texture is
    // named after its own index.
    std::snprintf(name, sizeof(name), "SplatAlpha %u", unsigned(m_AlphaTextures.size()));
    texture->SetName(name);
    return texture;
}

void SplatDatabase::AwakeFromLoad(int awakeMode)
{
    if ((awakeMode & kTerrainAwakeAfterThreadedLoad) == 0)
    {
        // A stored list shorter than the layers need grows with fresh alphamaps.
        const int needed = AlphamapTexturesForLayers(GetDepth());
        // Missing entries are appended and unresolvable ones replaced in place, so the other
        // layers keep their channels. Five layers need two alphamaps. Only the first starts with
        // red at full weight, which makes layer 0 cover the terrain and leaves the others
        // unpainted.
        for (int i = 0; i < needed; ++i)
        {
            const ColorRGBA fill = i == 0 ? ColorRGBA(1.0f, 0.0f, 0.0f, 0.0f) : ColorRGBA(0.0f, 0.0f, 0.0f, 0.0f);
            if (i >= int(m_AlphaTextures.size()))
                m_AlphaTextures.push_back(PPtr<Texture2D>(CreateAlphaTexture(fill)));
            else if (ResolveTexture2D(m_AlphaTextures[std::size_t(i)]) == nullptr)
                m_AlphaTextures[std::size_t(i)] = CreateAlphaTexture(fill);
        }
    }
    // Set in either awake mode, so the next RecalculateBasemapIfDirty blends from the loaded
    // layers.
    m_BaseMapDirty = true;
}

// Fits the alphamap list to the new layer count, then replaces the layers and blends. Weights
// belong to list positions, not to prototypes: a reordered list gives each prototype the weights
// painted for its new position.
void SplatDatabase::SetSplatPrototypes(const dynamic_array<SplatPrototype>& prototypes)
{
    // A script's list is held to the drawn layers like a stored one: each layer past them would
    // still cost an alphamap channel and a pass of the base map blend.
    std::size_t count = prototypes.size();
    if (count > std::size_t(kMaximumStoredLayers))
    {
        const int given = int(std::min<std::size_t>(count, std::size_t(INT_MAX)));
        ReportLayerProblem("%d splat layers were given; only the first 128 are kept", given);
        count = kMaximumStoredLayers;
    }
    const int needed = AlphamapTexturesForLayers(int(count));
    while (int(m_AlphaTextures.size()) < needed)
    {
        const ColorRGBA fill = m_AlphaTextures.empty() ? ColorRGBA(1.0f, 0.0f, 0.0f, 0.0f) : ColorRGBA(0.0f, 0.0f, 0.0f, 0.0f);
        m_AlphaTextures.push_back(PPtr<Texture2D>(CreateAlphaTexture(fill)));
    }
    // Going from five layers to four drops the second alphamap along with its painted weights. The
    // reference leaves the list before the texture is destroyed, so the list never names a
    // destroyed one.
    while (int(m_AlphaTextures.size()) > needed)
    {
        const PPtr<Texture2D> surplus = m_AlphaTextures.back();
        m_AlphaTextures.pop_back();
        if (Object* texture = InstanceIDToObject(surplus.GetInstanceID()))
            DestroyObjectImmediate(texture);
    }
    m_Splats.assign(prototypes.begin(), prototypes.begin() + std::ptrdiff_t(count));
    RecalculateBasemap(true);
}

// Discards all painting in the alphamaps it can resolve: each is resized and refilled so that
// layer 0 has full weight. This happens even when the resolution stays the same.
void SplatDatabase::SetAlphamapResolution(int resolution)
{
    m_AlphamapResolution = ClampResolution(resolution);
    for (std::size_t i = 0; i < m_AlphaTextures.size(); ++i)
    {
        Texture2D* texture = ResolveTexture2D(m_AlphaTextures[i]);
        if (texture == nullptr)
            continue;
        texture->ResizeChecked(m_AlphamapResolution, m_AlphamapResolution, kTexFormatARGB32, true);
        FillAlphaTexture(*texture, i == 0 ? ColorRGBA(1.0f, 0.0f, 0.0f, 0.0f) : ColorRGBA(0.0f, 0.0f, 0.0f, 0.0f));
    }
    RecalculateBasemap(true);
}

void SplatDatabase::SetBaseMapResolution(int resolution)
{
    m_BaseMapResolution = ClampResolution(resolution);
    RecalculateBasemap(true);
}

// The sums are made in 64 bits, so a large x plus width can't overflow and pass as inside. An
// empty rectangle within the bounds is accepted.
bool SplatDatabase::CheckRectangle(int x, int y, int width, int height) const
{
    // The rectangle is checked here, before any texture is read or written.
    const bool inside = x >= 0 && y >= 0 && width >= 0 && height >= 0 &&
                        std::int64_t(x) + width <= m_AlphamapResolution && std::int64_t(y) + height <= m_AlphamapResolution;
    if (!inside)
        ErrorStringObject("Alphamap rectangle lies outside the alphamap resolution", GetOwnerInstanceID());
    return inside;
}

// The caller provides width * height * layers floats. With six layers, texture 0 supplies four
// channels and texture 1 supplies two. An alphamap that is null or can't be read yields zero
// weights, and the call still returns true.
bool SplatDatabase::GetAlphamaps(int x, int y, int width, int height, float* out) const
{
    if (!CheckRectangle(x, y, width, height))
        return false;
    const int layers = GetDepth();
    const std::size_t texels = std::size_t(width) * std::size_t(height);
    dynamic_array<ColorRGBA> block(kMemTempAlloc);
    block.resize(texels);
    for (int i = 0; i < int(m_AlphaTextures.size()); ++i)
    {
        const int channels = std::min(4, layers - 4 * i);
        if (channels <= 0)
            break;
        Texture2D* texture = ResolveTexture2D(m_AlphaTextures[std::size_t(i)]);
        bool read = false;
        if (texture == nullptr)
            ReportLayerProblem("splatdatabase alphamap %d is null", i);
        else
            read = texture->GetPixels(x, y, width, height, block.data(), int(block.size()), 0, 0);
        for (std::size_t t = 0; t < texels; ++t)
        {
            // Channels are reached by stepping from r, which relies on r, g, b and a lying next to
            // each other in that order.
            const float* channel = &block[t].r;
            for (int c = 0; c < channels; ++c)
                out[t * std::size_t(layers) + std::size_t(4 * i + c)] = read ? channel[c] : 0.0f;
        }
    }
    return true;
}

// Stores the weights as given, without normalising them to a sum of one. The base map is only
// marked dirty, so several edits can share one blend through RecalculateBasemapIfDirty. A null
// alphamap is reported and skipped, and the result is still true.
bool SplatDatabase::SetAlphamaps(int x, int y, int width, int height, const float* values)
{
    if (!CheckRectangle(x, y, width, height))
        return false;
    const int layers = GetDepth();
    const std::size_t texels = std::size_t(width) * std::size_t(height);
    dynamic_array<ColorRGBA> block(kMemTempAlloc);
    block.resize(texels);
    for (int i = 0; i < int(m_AlphaTextures.size()); ++i)
    {
        const int channels = std::min(4, layers - 4 * i);
        if (channels <= 0)
            break;
        for (std::size_t t = 0; t < texels; ++t)
        {
            // The whole block is written to the texture, so channels past the last layer are set
            // to zero instead of keeping values from the previous pass.
            float* channel = &block[t].r;
            for (int c = 0; c < 4; ++c)
                channel[c] = c < channels ? values[t * std::size_t(layers) + std::size_t(4 * i + c)] : 0.0f;
        }
        Texture2D* texture = ResolveTexture2D(m_AlphaTextures[std::size_t(i)]);
        if (texture == nullptr)
        {
            ReportLayerProblem("splatdatabase alphamap %d is null", i);
            continue;
        }
        texture->SetPixels(x, y, width, height, block.data(), int(block.size()), 0, 0);
        texture->Apply(true, false);
    }
    m_BaseMapDirty = true;
    return true;
}

// Works in two passes: the first settles the resolution and the second copies the bytes. It may
// change m_AlphamapResolution, so callers must read the resolution after this call to index the
// result correctly.
void SplatDatabase::ExtractAlphamapBytes(dynamic_array<std::uint8_t>& out)
{
    const int layers = GetDepth();
    const int count = int(m_AlphaTextures.size());
    int resolution = m_AlphamapResolution;
    dynamic_array<Texture2D*> textures(kMemTempAlloc);
    textures.resize(std::size_t(count), nullptr);
    for (int i = 0; i < count; ++i)
    {
        Texture2D* texture = ResolveTexture2D(m_AlphaTextures[std::size_t(i)]);
        textures[std::size_t(i)] = texture;
        if (texture == nullptr)
        {
            ReportLayerProblem("splatdatabase alphamap %d is null", i);
            continue;
        }
        const int width = texture->GetDataWidth();
        if (width == resolution)
            continue;
        // Texture 0 decides: if its width is a legal resolution, the setting follows it. Because
        // it is visited first, the later textures are compared with the adopted size.
        if (i == 0 && width >= kMinimumResolution && width <= kMaximumResolution)
        {
            ReportLayerProblem("splatdatabase alphamap %d texture size doesn't match alphamap resolution setting: "
                               "please resave the terrain asset.",
                               0, kLogModeScriptWarning);
            resolution = width;
            m_AlphamapResolution = width;
        }
        else if (i > 0)
        {
            ReportLayerProblem("splatdatabase alphamap %d texture size doesn't match to other alphamap textures.", i);
        }
        // A texture 0 of a size no resolution can have reads as invalid below.
    }

    const std::size_t texels = std::size_t(resolution) * std::size_t(resolution);
    out.clear();
    // Zero-filled, so layers whose alphamap is skipped below get no weight. At 512 with six layers
    // this is 1572864 bytes.
    out.resize(texels * std::size_t(layers), 0);
    dynamic_array<ColorRGBA8> pixels(kMemTempAlloc);
    for (int i = 0; i < count; ++i)
    {
        const int channels = std::min(4, layers - 4 * i);
        if (channels <= 0)
            break;
        Texture2D* texture = textures[std::size_t(i)];
        bool read = false;
        // Both sides must match the settled resolution, since the copy indexes texels row by row
        // with that row length.
        if (texture != nullptr && texture->GetDataWidth() == resolution && texture->GetDataHeight() == resolution)
        {
            pixels.resize(texels);
            read = texture->GetPixels32(0, pixels.data(), int(pixels.size()));
        }
        if (!read)
        {
            ReportLayerProblem("splatdatabase alphamap %d is invalid", i);
            continue;
        }
        for (std::size_t t = 0; t < texels; ++t)
        {
            const std::uint8_t* bytes = &pixels[t].r;
            for (int c = 0; c < channels; ++c)
                out[t * std::size_t(layers) + std::size_t(4 * i + c)] = bytes[c];
        }
    }
}

bool SplatDatabase::RecalculateBasemapIfDirty()
{
    if (!m_BaseMapDirty)
        return false;
    RecalculateBasemap(true);
    return true;
}

// Makes or resizes the target, prepares a sampler per layer, then blends every texel of the top
// level. The samplers' row positions are used up by the blend, so they are built anew each time.
void SplatDatabase::RecalculateBasemap(bool finishOnMainThread)
{
    const int B = m_BaseMapResolution;
    if (GetBasemap() == nullptr)
    {
        // Unregistered: this may run on the loading thread; UploadBasemap registers it.
        m_BaseMap = static_cast<Texture2D*>(ProduceTexture2D(kMemTexture, kCreateObjectFromNonMainThread));
        m_BaseMap->Reset();
        m_BaseMap->InitTexture(B, B, kTexFormatRGBA32, kTextureCreateMipMaps | kTextureCreateKeepPrevious, 1, 0);
    }
    else if (m_BaseMap->GetDataWidth() != B || m_BaseMap->GetDataHeight() != B ||
             m_BaseMap->GetTextureFormat() != kTexFormatRGBA32 || !m_BaseMap->HasMipMap())
        m_BaseMap->ResizeChecked(B, B, kTexFormatRGBA32, true);

    const int layers = GetDepth();
    const Vector3f size = m_Owner.GetHeightmap().GetSize();
    dynamic_array<LayerSampler> samplers(kMemTempAlloc);
    samplers.resize(std::size_t(layers));
    // One layer texture with a non-zero stored colour space is enough to mark the whole base map;
    // layers without a texture have no say.
    int colorSpace = 0;
    for (int i = 0; i < layers; ++i)
    {
        Texture2D* texture = ResolveTexture2D(m_Splats[std::size_t(i)].texture);
        if (texture == nullptr)
        {
            ReportLayerProblem("Terrain splat %d is null.", i);
            MakeWhiteSampler(samplers[std::size_t(i)]);
            continue;
        }
        if (texture->GetStoredColorSpace() != 0)
            colorSpace = 1;
        BuildSampler(samplers[std::size_t(i)], m_Splats[std::size_t(i)], *texture, B, size, GetOwnerInstanceID());
    }
    m_BaseMap->SetStoredColorSpace(colorSpace);

    dynamic_array<std::uint8_t> weights(kMemTempAlloc);
    ExtractAlphamapBytes(weights);
    // Read only now, because ExtractAlphamapBytes may have adopted another resolution, and the
    // weights are laid out for that one.
    const int R = m_AlphamapResolution;

    ImageReference image;
    if (m_BaseMap->GetImageReference(&image, 0, 0))
    {
        // Without layers there are no weights to read, so the map is filled with white, alpha
        // included.
        if (layers == 0)
        {
            for (int y = 0; y < image.GetHeight(); ++y)
                std::memset(image.GetRowPtr(y), 255, std::size_t(image.GetWidth()) * 4);
        }
        else
        {
            // Alphamap texels per base map texel in 16.16, read without filtering. With R = 512
            // and B = 1024 the step is 32768, so each weight serves two base map texels per axis.
            // The division rounds down, which keeps the last index below R.
            const std::uint32_t stepA = std::uint32_t((std::int64_t(R) * kFixedOne) / B);
            dynamic_array<std::uint32_t> columns(kMemTempAlloc);
            columns.resize(samplers.size());
            std::uint32_t alphaRow = 0;
            for (int y = 0; y < B; ++y, alphaRow += stepA)
            {
                const std::size_t ay = alphaRow >> 16;
                std::uint8_t* pixel = image.GetRowPtr(y);
                // Every row starts again from each layer's column origin.
                for (std::size_t i = 0; i < samplers.size(); ++i)
                    columns[i] = (samplers[i].stepX / 2 + samplers[i].startX) & samplers[i].maskX;
                std::uint32_t alphaColumn = 0;
                for (int x = 0; x < B; ++x, alphaColumn += stepA, pixel += 4)
                {
                    const std::size_t ax = alphaColumn >> 16;
                    const std::uint8_t* weight = &weights[(ay * std::size_t(R) + ax) * std::size_t(layers)];
                    std::uint32_t red = 0, green = 0, blue = 0;
                    for (std::size_t i = 0; i < samplers.size(); ++i)
                    {
                        LayerSampler& sampler = samplers[i];
                        const ColorRGBA8& texel =
                            sampler.texels[(columns[i] >> 16) + (sampler.rowCoordinate >> 16) * sampler.width];
                        // Weights are bytes and the shift divides by 256: a texel of 200 at weight
                        // 128 adds 100, and 255 at full weight adds 254.
                        const std::uint32_t a = weight[i];
                        red += (texel.r * a) >> 8;
                        green += (texel.g * a) >> 8;
                        blue += (texel.b * a) >> 8;
                        columns[i] = (columns[i] + sampler.stepX) & sampler.maskX;
                    }
                    // Each channel saturates: weights summing past 255 must not carry into the
                    // neighbouring channel.
                    pixel[0] = std::uint8_t(std::min<std::uint32_t>(red, 255));
                    pixel[1] = std::uint8_t(std::min<std::uint32_t>(green, 255));
                    pixel[2] = std::uint8_t(std::min<std::uint32_t>(blue, 255));
                    pixel[3] = 0;
                }
                // Rows advance once per base map row, after every column has been blended, and
                // wrap at the tile's height just as the columns wrap at its width.
                for (LayerSampler& sampler : samplers)
                    sampler.rowCoordinate = (sampler.rowCoordinate + sampler.stepY) & sampler.maskY;
            }
        }
        m_BaseMap->RebuildMipMap();
    }
    // Without this step the new pixels stay on the CPU side until the caller runs UploadBasemap;
    // the dirty flag is cleared either way.
    if (finishOnMainThread)
        UploadBasemap();
    m_BaseMapDirty = false;
}

// An instance ID of 0 marks a base map that was never registered, so registration and its settings
// happen once, while the awake call runs on each upload.
void SplatDatabase::UploadBasemap()
{
    if (GetBasemap() == nullptr)
        return;
    if (m_BaseMap->GetInstanceID() == 0)
    {
        Object::AllocateAndRegisterInstanceIDNoLock(m_BaseMap);
        // The ID is kept beside the pointer, because GetBasemap and the destructor use it to tell
        // whether the object still exists and how to delete it.
        m_BaseMapID = m_BaseMap->GetInstanceID();
        m_BaseMap->SetHideFlags(kBaseMapHideFlags);
        m_BaseMap->SetWrapMode(kWrapClamp);
    }
    m_BaseMap->AwakeAfterLoad(0);
}
