/*
 * Holds a square grid of 16-bit height samples and keeps the data derived from it in step: error
 * and height range per patch, the physics height field and the collider shapes on it. Samples lie
 * column by column, at x * m_Height + y, while blocks passed in and out run row by row. An edit
 * changes the samples first, then physics, then the patches, and notifies the owner last. Data
 * read from storage has to pass AcceptReadData, which leaves either a consistent grid or an empty
 * one.
 */
#include "Runtime/Terrain/Heightmap.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Objects/HeightFieldDescription.h"
#include "Runtime/Objects/ModuleInterfaces.h"
#include "Runtime/Terrain/TerrainData.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Samples past a border read the border, so clamping first answers the same; it also keeps
// NaN and huge script values out of the float-to-int conversions.
float NormalisedCoordinate(float value)
{
    // Infinity of either sign answers 0 like NaN, while a finite 7 answers 1 and -3 answers 0.
    return std::isfinite(value) ? std::clamp(value, 0.0f, 1.0f) : 0.0f;
}

// Null until a source is set; material lookups then answer index 0.
PhysicMaterialIndexSource g_MaterialIndexSource = nullptr;

bool WithinSizeLimit(const Vector3f& size)
{
    // Magnitudes are compared, so negative sizes, which mirror the terrain, are accepted up to the
    // same limit. A NaN component fails the comparison.
    return std::fabs(size.x) <= Heightmap::kMaxSize && std::fabs(size.y) <= Heightmap::kMaxSize &&
           std::fabs(size.z) <= Heightmap::kMaxSize;
}

int ClampIndex(std::int64_t value, int count)
{
    // Needs a count of at least 1: with a count of 0 the value 0 would answer -1. Callers
    // therefore rule out an empty grid first.
    return value < 0 ? 0 : (value >= count ? count - 1 : int(value));
}

// A sample of a block: the base comes from a script and may sit at either end of the int range,
// so the offset is added without wrapping.
int BlockIndex(int base, int offset, int count)
{
    return ClampIndex(std::int64_t(base) + offset, count);
}

std::int16_t HeightToSample(float height)
{
    // Negative inputs (and NaN) store 0.
    if (!(height > 0.0f))
        return 0;
    // Rounds to the nearest step. The upper limit is applied while the value is still a double,
    // because converting something like 1e30 straight to 16 bits is undefined.
    const double scaled = std::floor(double(Heightmap::kMaxHeightValue) * double(height) + 0.5);
    return std::int16_t(scaled > Heightmap::kMaxHeightValue ? Heightmap::kMaxHeightValue : scaled);
}

// Patches per side at a level.
int PatchesPerSide(int levels, int level)
{
    // With 3 levels, level 0 has 8 patches a side and level 3 has one that covers the whole
    // terrain.
    return 1 << (levels - level);
}
} // namespace

void SetPhysicMaterialIndexSource(PhysicMaterialIndexSource source)
{
    g_MaterialIndexSource = source;
}

PhysicMaterialIndexSource GetPhysicMaterialIndexSource()
{
    return g_MaterialIndexSource;
}

Heightmap::Heightmap(TerrainData& owner) : m_Owner(owner) {}

Heightmap::~Heightmap()
{
    // Releasing the field also releases the shapes of the registered colliders, so the list is
    // emptied only afterwards.
    ReleasePhysicsHeightField();
    m_Colliders.Clear();
}

void Heightmap::ReleasePhysicsHeightField()
{
    // A shape may outlive the asset's change notice (its game object is no user, or no longer):
    // the shapes on the field go before it does, so the kit never meets a field still in use.
    m_Colliders.ReleaseAll();
    if (m_PhysicsHeightField == nullptr)
        return;
    // Without a physics module there is nobody to hand the field back to, and the pointer is
    // simply dropped.
    if (PhysicsModuleInterface* physics = PhysicsModuleInterface::Get())
        physics->ReleaseHeightField(m_PhysicsHeightField);
    m_PhysicsHeightField = nullptr;
}

// Coordinates outside the grid read the nearest border sample: on a 33 x 33 grid (2, 5) is index 2
// * 33 + 5 = 71, and (40, -1) reads (32, 0). The grid must not be empty.
std::int16_t Heightmap::Sample(int x, int y) const
{
    return m_Heights[std::size_t(ClampIndex(x, m_Width)) * std::size_t(m_Height) + std::size_t(ClampIndex(y, m_Height))];
}

// Height in world units: a sample at half the maximum with a y scale of 30 answers 15. An empty
// grid answers 0.
float Heightmap::GetHeight(int x, int y) const
{
    if (m_Heights.empty())
        return 0.0f;
    return float(Sample(x, y)) * m_Scale.y / float(kMaxHeightValue);
}

// Writes fractions of the height range, not world heights, row by row into out, which must hold
// width * height floats. Parts of the block off the grid repeat the border, and an empty grid
// gives zeros.
void Heightmap::GetHeights(int xBase, int yBase, int width, int height, float* out) const
{
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i)
            out[std::size_t(j) * std::size_t(width) + std::size_t(i)] =
                m_Heights.empty() ? 0.0f
                                  : float(Sample(BlockIndex(xBase, i, m_Width), BlockIndex(yBase, j, m_Height))) /
                                        float(kMaxHeightValue);
}

// Takes fractions of the height range, row by row. With delayLOD the patch errors are only marked
// stale, and RecomputeDelayedPatches has to finish them later.
void Heightmap::SetHeights(int xBase, int yBase, int width, int height, const float* values, bool delayLOD)
{
    if (m_Heights.empty() || width <= 0 || height <= 0)
        return;
    // Each axis clamps on its own, so a block past the right edge never wraps into the next column.
    for (int j = 0; j < height; ++j)
        for (int i = 0; i < width; ++i)
        {
            const std::size_t index = std::size_t(BlockIndex(xBase, i, m_Width)) * std::size_t(m_Height) +
                                      std::size_t(BlockIndex(yBase, j, m_Height));
            // Several cells of a block may clamp to the same border sample, and the last one
            // written stays: on a 33-wide grid, xBase 31 and width 4 write columns 31, 32, 32, 32.
            m_Heights[index] = HeightToSample(values[std::size_t(j) * std::size_t(width) + std::size_t(i)]);
        }

    // The samples written, [x0, x1) x [y0, y1): a block off the grid lands on its border, and the
    // physics field and the patches follow what was written, not the block as given.
    const int x0 = BlockIndex(xBase, 0, m_Width);
    const int y0 = BlockIndex(yBase, 0, m_Height);
    const int x1 = BlockIndex(xBase, width - 1, m_Width) + 1;
    const int y1 = BlockIndex(yBase, height - 1, m_Height) + 1;
    PhysicsModuleInterface* physics = PhysicsModuleInterface::Get();
    if (m_PhysicsHeightField != nullptr && physics != nullptr)
    {
        // Physics rows run along x and its columns along y, which matches the storage order of the
        // samples. The last argument of the replace call is the row stride in bytes.
        const int rows = x1 - x0;
        const int columns = y1 - y0;
        const std::uint32_t material = std::uint32_t(GetDefaultPhysicsMaterialIndex());
        dynamic_array<std::uint32_t> samples(kMemTempAlloc);
        samples.resize(std::size_t(rows) * std::size_t(columns));
        for (int i = 0; i < rows; ++i)
            for (int j = 0; j < columns; ++j)
                samples[std::size_t(i) * std::size_t(columns) + std::size_t(j)] =
                    PhysicsSample(Sample(x0 + i, y0 + j), material);
        physics->ReplaceHeightFieldSamples(m_PhysicsHeightField, x0, y0, rows, columns, samples.data(), columns * 4);
        // The shapes are rebuilt after the field's samples have changed, so they are made from the
        // new surface.
        RecreateColliderShapes();
    }
    UpdatePatchErrors(x0, y0, x1 - x0, y1 - y0, delayLOD);
    NotifyOwner(delayLOD ? kTerrainChangedDelayedHeightmapUpdate : kTerrainChangedHeightmap);
}

float Heightmap::GetInterpolatedHeight(float u, float v) const
{
    u = NormalisedCoordinate(u);
    v = NormalisedCoordinate(v);
    const float sx = u * float(m_Width - 1);
    const float sy = v * float(m_Height - 1);
    // At u = 1 this is the last column with a fraction of 0, and the neighbour at x + 1 clamps
    // back to the border. For 33 samples, u = 0.7 gives sx = 22.4, so x = 22 and fx = 0.4.
    const int x = int(sx);
    const int y = int(sy);
    const float fx = sx - float(x);
    const float fy = sy - float(y);
    const float h00 = GetHeight(x, y);
    // The cell is split along its diagonal from (x, y) to (x + 1, y + 1).
    if (fy < fx)
    {
        const float h10 = GetHeight(x + 1, y);
        return h00 + fx * (h10 - h00) + fy * (GetHeight(x + 1, y + 1) - h10);
    }
    const float h01 = GetHeight(x, y + 1);
    return h00 + fy * (h01 - h00) + fx * (GetHeight(x + 1, y + 1) - h01);
}

Vector3f Heightmap::GetNormal(int x, int y) const
{
    // Each side is weighted 1, 2, 1 and the sides lie two samples apart, so a rise of 1 per sample
    // gives 4 * 2 = 8. That is why the y component below is 8: with a spacing of 2 the vector is
    // (-4, 8, 0), a slope of one half. At the border the outer neighbour clamps to the border
    // itself, which halves the measured slope.
    const float gx = GetHeight(x + 1, y - 1) + 2.0f * GetHeight(x + 1, y) + GetHeight(x + 1, y + 1) -
                     GetHeight(x - 1, y - 1) - 2.0f * GetHeight(x - 1, y) - GetHeight(x - 1, y + 1);
    const float gy = GetHeight(x - 1, y + 1) + 2.0f * GetHeight(x, y + 1) + GetHeight(x + 1, y + 1) -
                     GetHeight(x - 1, y - 1) - 2.0f * GetHeight(x, y - 1) - GetHeight(x + 1, y - 1);
    return Vector3f::NormalizeOrZero(Vector3f(-gx / m_Scale.x, 8.0f, -gy / m_Scale.z));
}

Vector3f Heightmap::GetInterpolatedNormal(float u, float v) const
{
    u = NormalisedCoordinate(u);
    v = NormalisedCoordinate(v);
    const float sx = u * float(m_Width - 1);
    const float sy = v * float(m_Height - 1);
    const int x = int(std::floor(sx));
    const int y = int(std::floor(sy));
    const float fx = sx - float(x);
    const float fy = sy - float(y);
    // Blends the normals of the four surrounding samples. The blend is shorter than unit length
    // where they differ, hence the normalisation at the end.
    const Vector3f bottom = GetNormal(x, y) * (1.0f - fx) + GetNormal(x + 1, y) * fx;
    const Vector3f top = GetNormal(x, y + 1) * (1.0f - fx) + GetNormal(x + 1, y + 1) * fx;
    return Vector3f::NormalizeOrZero(bottom * (1.0f - fy) + top * fy);
}

float Heightmap::GetSteepness(float u, float v) const
{
    // Rounding can push y slightly past 1, where acos would answer NaN. Flat ground gives 0
    // degrees, and a y of about 0.707 gives 45.
    const float y = std::clamp(GetInterpolatedNormal(u, v).y, -1.0f, 1.0f);
    return std::acos(y) * 180.0f / 3.14159265358979323846f;
}

// There is one step fewer than samples: 33 samples spaced 2 apart span 64.
Vector3f Heightmap::GetSize() const
{
    return Vector3f(float(m_Width - 1) * m_Scale.x, m_Scale.y, float(m_Height - 1) * m_Scale.z);
}

// A refused size returns before anything is changed. An accepted one is stored as spacing between
// samples, so 64 over 33 samples becomes 2.
void Heightmap::SetSize(const Vector3f& size)
{
    // A NaN or infinite size would reach every vertex, bound and collider of the terrain.
    if (!std::isfinite(size.x) || !std::isfinite(size.y) || !std::isfinite(size.z))
    {
        ErrorStringObject("Terrain size must be finite", m_Owner.GetInstanceID());
        return;
    }
    if (!WithinSizeLimit(size))
    {
        ErrorStringObject("Terrain size is too large", m_Owner.GetInstanceID());
        return;
    }
    // A height field without samples keeps its sample spacing.
    if (m_Width > 1)
        m_Scale.x = size.x / float(m_Width - 1);
    m_Scale.y = size.y;
    if (m_Height > 1)
        m_Scale.z = size.z / float(m_Height - 1);
    // Patch errors are kept in world height units, so a new y size makes them stale although no
    // sample changed.
    UpdatePatchErrors(0, 0, m_Width, m_Height, false);
    ReloadPhysics();
    RecreateColliderShapes();
    NotifyOwner(kTerrainChangedHeightmap);
}

// Answers a size of the form 16 * 2^levels + 1 with at least one level. A request of 100 gives 5
// blocks, power grows to 8 in 3 steps, and the result is 129. Zero and negative requests answer
// 33, and the result can be below the request: 50 also gives 33.
int Heightmap::AdjustResolution(int requested)
{
    const int blocks = requested > 0 ? requested / 17 : 0;
    int power = 0;
    int levels = 0;
    if (blocks > 0)
    {
        power = 1;
        while (power < blocks && levels < kMaxLevels)
        {
            power <<= 1;
            ++levels;
        }
    }
    if (levels <= 1)
        levels = 1;
    return 16 * (1 << levels) + 1;
}

// Replaces the grid with flat ground at height 0; old samples are not resampled. Zero errors and
// zero height ranges are already right for flat ground, so no patch needs computing.
void Heightmap::SetResolution(int requested)
{
    const int resolution = AdjustResolution(requested);
    int levels = 0;
    // Recovers the level count from the adjusted resolution: 129 stops at 3, as 16 * 8 + 1 is no
    // longer below it.
    while ((16 << levels) + 1 < resolution)
        ++levels;
    m_Levels = levels;
    m_Width = m_Height = resolution;
    KeepSizeWithinLimit();
    m_Heights.clear();
    m_Heights.resize(std::size_t(m_Width) * std::size_t(m_Height), 0);
    // The count depends on m_Levels and m_Width, so both are set before this point. Each patch has
    // one error but two range values, lowest and highest.
    const int patches = GetTotalPatchCount();
    m_PrecomputedError.clear();
    m_PrecomputedError.resize(std::size_t(patches), 0.0f);
    m_MinMaxPatchHeights.clear();
    m_MinMaxPatchHeights.resize(std::size_t(patches) * 2, 0.0f);
    // An existing field is reloaded with the new sample count; none is created here if none was in
    // use.
    if (m_PhysicsHeightField != nullptr)
    {
        ReloadPhysics();
        RecreateColliderShapes();
    }
    NotifyOwner(kTerrainChangedHeightmap);
}

void Heightmap::KeepSizeWithinLimit()
{
    // The spacing is kept across resolutions, so more samples make a larger terrain.
    const float steps = float(m_Width - 1);
    // A spacing of 2 spans 64 with 33 samples but 256 with 129. Clamping on both sides of zero
    // keeps the sign, so a mirrored terrain stays mirrored.
    m_Scale.x = std::clamp(m_Scale.x, -kMaxSize / steps, kMaxSize / steps);
    m_Scale.z = std::clamp(m_Scale.z, -kMaxSize / steps, kMaxSize / steps);
}

// Levels are stored one after another, finest first, and row by row within a level. With m_Levels
// = 2 level 0 takes 16 entries, so patch (1, 0) of level 1 is entry 17.
int Heightmap::GetPatchIndex(int px, int py, int level) const
{
    int index = 0;
    for (int j = 0; j < level; ++j)
        index += PatchesPerSide(m_Levels, j) * PatchesPerSide(m_Levels, j);
    return index + py * PatchesPerSide(m_Levels, level) + px;
}

int Heightmap::GetTotalPatchCount() const
{
    // The coarsest level has a single patch in the last entry, so its index plus 1 is the total:
    // 16 + 4 + 1 = 21 for two levels. An empty grid would otherwise count one patch.
    return m_Heights.empty() && m_Width == 0 ? 0 : GetPatchIndex(0, 0, m_Levels) + 1;
}

// The patch must exist, as the index is not checked. The answer is +infinity while a delayed
// update is pending.
float Heightmap::GetPatchError(int px, int py, int level) const
{
    return m_PrecomputedError[std::size_t(GetPatchIndex(px, py, level))];
}

AABB Heightmap::GetPatchBounds(int px, int py, int level) const
{
    const int index = GetPatchIndex(px, py, level);
    // The patch side in samples: 32 at level 1, so with a spacing of 2 patch (1, 0) reaches from
    // 64 to 128 along x. The stored range is a fraction and is scaled by the height here.
    const float span = float(16 << level);
    const Vector3f first(span * float(px) * m_Scale.x, m_MinMaxPatchHeights[std::size_t(index) * 2] * m_Scale.y,
                         span * float(py) * m_Scale.z);
    const Vector3f second(span * float(px + 1) * m_Scale.x, m_MinMaxPatchHeights[std::size_t(index) * 2 + 1] * m_Scale.y,
                          span * float(py + 1) * m_Scale.z);
    // A negative size (a script's) mirrors the terrain: the corners are sorted so that the box keeps
    // a non-negative extent and still holds the patch.
    const Vector3f minimum = Vector3f::Min(first, second);
    const Vector3f maximum = Vector3f::Max(first, second);
    return AABB((minimum + maximum) * 0.5f, (maximum - minimum) * 0.5f);
}

// Fills kPatchSize * kPatchSize world heights, taking one sample in 2^level. The first block index
// r follows x and the second follows y, the order ComputePatchError relies on.
void Heightmap::GetPatchHeights(int px, int py, int level, float* block) const
{
    const int step = 1 << level;
    for (int r = 0; r < kPatchSize; ++r)
        for (int c = 0; c < kPatchSize; ++c)
            block[r * kPatchSize + c] = GetHeight(step * (16 * px + r), step * (16 * py + c));
}

// Finds the greatest vertical distance between the full-resolution samples and the surface
// interpolated from the patch's coarser grid. Level 0 uses the samples themselves, so its error is
// 0.
void Heightmap::ComputePatchError(int px, int py, int level, int index)
{
    if (level == 0)
    {
        m_PrecomputedError[std::size_t(index)] = 0.0f;
        return;
    }
    float block[kPatchSize * kPatchSize];
    GetPatchHeights(px, py, level, block);
    const int step = 1 << level;
    const int span = 16 * step;
    const int x0 = span * px;
    const int y0 = span * py;
    const float inverseStep = 1.0f / float(step);
    float worst = 0.0f;
    for (int m = 0; m <= span; ++m)
    {
        // Position of the fine sample in the coarse grid: at level 1, m = 5 gives 2.5, halfway
        // between coarse rows 2 and 3.
        const float row = float(m) * inverseStep;
        const int r0 = int(row);
        // At m = span the row is already 16, and the limit keeps the neighbour inside the block.
        // The fraction is 0 there, so the repeated row does not change the result.
        const int r1 = std::min(r0 + 1, 16);
        const float fr = row - float(r0);
        const int x = ClampIndex(x0 + m, m_Width);
        // Samples with the same x are contiguous, so the inner loop walks one column through this
        // pointer.
        const std::int16_t* column = &m_Heights[std::size_t(x) * std::size_t(m_Height)];
        for (int n = 0; n <= span; ++n)
        {
            const float col = float(n) * inverseStep;
            const int c0 = int(col);
            const int c1 = std::min(c0 + 1, 16);
            const float fc = col - float(c0);
            const float near = block[r0 * kPatchSize + c0] + fc * (block[r0 * kPatchSize + c1] - block[r0 * kPatchSize + c0]);
            const float far = block[r1 * kPatchSize + c0] + fc * (block[r1 * kPatchSize + c1] - block[r1 * kPatchSize + c0]);
            const float interpolated = near + fr * (far - near);
            const float actual = float(column[ClampIndex(y0 + n, m_Height)]) * m_Scale.y / float(kMaxHeightValue);
            worst = std::max(worst, std::fabs(interpolated - actual));
        }
    }
    m_PrecomputedError[std::size_t(index)] = worst;
}

void Heightmap::ComputePatchMinMax(int px, int py, int level, int index)
{
    // As fractions of the height range, straight from the samples (a zero range stays defined).
    const int step = 1 << level;
    // Starting from the opposite ends works because stored samples lie between 0 and
    // kMaxHeightValue. Only samples on the patch's own grid count, at level 2 one in four along
    // each axis.
    int lowest = kMaxHeightValue;
    int highest = 0;
    for (int r = 0; r < kPatchSize; ++r)
        for (int c = 0; c < kPatchSize; ++c)
        {
            const int value = Sample(step * (16 * px + r), step * (16 * py + c));
            lowest = std::min(lowest, value);
            highest = std::max(highest, value);
        }
    m_MinMaxPatchHeights[std::size_t(index) * 2] = float(lowest) / float(kMaxHeightValue);
    m_MinMaxPatchHeights[std::size_t(index) * 2 + 1] = float(highest) / float(kMaxHeightValue);
}

// Refreshes the patches at every level that a changed sample rectangle reaches. The ends are
// computed in 64 bits so that start plus extent cannot wrap.
void Heightmap::UpdatePatchErrors(int xStart, int yStart, int width, int height, bool delayed)
{
    if (m_Heights.empty())
        return;
    const std::int64_t xEnd = std::int64_t(xStart) + width;
    const std::int64_t yEnd = std::int64_t(yStart) + height;
    for (int level = 0; level <= m_Levels; ++level)
    {
        const int f = 1 << level;
        const int side = PatchesPerSide(m_Levels, level);
        for (int py = 0; py < side; ++py)
            for (int px = 0; px < side; ++px)
            {
                // The test is inclusive and reaches slightly past the patch, because neighbours
                // share border samples. A change at sample 32 on level 0 touches patch 1, which
                // ends there, as well as patch 2, which begins there.
                const bool touched = 16 * f * px + 17 * f >= xStart && 16 * f * px <= xEnd &&
                                     16 * f * py + 17 * f >= yStart && 16 * f * py <= yEnd;
                if (!touched)
                    continue;
                const int index = GetPatchIndex(px, py, level);
                // Infinity marks the costly error as pending. The height range is still refreshed
                // at once, so patch bounds follow the new samples even in delayed mode.
                if (delayed)
                    m_PrecomputedError[std::size_t(index)] = std::numeric_limits<float>::infinity();
                else
                    ComputePatchError(px, py, level, index);
                ComputePatchMinMax(px, py, level, index);
            }
    }
}

// Finishes what delayed edits left behind and appends the indices of the patches it computed;
// recomputed is not cleared first. The computed errors replace the marks, so a second call without
// further edits adds nothing. The owner is not notified from here.
void Heightmap::RecomputeDelayedPatches(dynamic_array<int>& recomputed)
{
    if (m_Heights.empty())
        return;
    for (int level = 0; level <= m_Levels; ++level)
    {
        const int side = PatchesPerSide(m_Levels, level);
        for (int py = 0; py < side; ++py)
            for (int px = 0; px < side; ++px)
            {
                const int index = GetPatchIndex(px, py, level);
                if (m_PrecomputedError[std::size_t(index)] != std::numeric_limits<float>::infinity())
                    continue;
                ComputePatchError(px, py, level, index);
                ComputePatchMinMax(px, py, level, index);
                recomputed.push_back(index);
            }
    }
}

std::uint32_t Heightmap::PhysicsSample(std::int16_t height, std::uint32_t material) const
{
    // The index is cut to 7 bits, so 130 becomes 2, and it is stored twice, from bit 16 and from
    // bit 24, with bit 23 set between them. Height 100 with index 3 packs to 0x03830064. The
    // height passes through an unsigned 16-bit type so that a sign could not spread into the
    // material bits.
    const std::uint32_t index = material & 0x7Fu;
    return (std::uint32_t(std::uint16_t(height))) | (index << 16) | (1u << 23) | (index << 24);
}

// The description points into samples rather than owning them, so the caller has to keep that
// array alive and unchanged while the description is in use.
void Heightmap::FillDescription(HeightFieldDescription& description, dynamic_array<std::uint32_t>& samples) const
{
    const std::uint32_t material = std::uint32_t(GetDefaultPhysicsMaterialIndex());
    samples.resize(m_Heights.size());
    for (std::size_t i = 0; i < m_Heights.size(); ++i)
        samples[i] = PhysicsSample(m_Heights[i], material);
    description = HeightFieldDescription();
    description.rows = m_Width;
    description.columns = m_Height;
    description.samples = samples.data();
}

// Creates the field on first request and then answers the same one until it is released. The
// answer is null when there is no physics module or no samples.
PhysicsHeightField* Heightmap::GetPhysicsHeightField()
{
    PhysicsModuleInterface* physics = PhysicsModuleInterface::Get();
    // A height field without samples has nothing the kit could build.
    if (m_PhysicsHeightField == nullptr && physics != nullptr && !m_Heights.empty())
    {
        HeightFieldDescription description;
        dynamic_array<std::uint32_t> samples(kMemTempAlloc);
        FillDescription(description, samples);
        m_PhysicsHeightField = physics->CreateHeightField(description);
    }
    return m_PhysicsHeightField;
}

// Refills the existing field in place, so its pointer stays valid for holders. It does nothing
// when no field has been created.
void Heightmap::ReloadPhysics()
{
    PhysicsModuleInterface* physics = PhysicsModuleInterface::Get();
    if (m_PhysicsHeightField == nullptr || physics == nullptr)
        return;
    HeightFieldDescription description;
    dynamic_array<std::uint32_t> samples(kMemTempAlloc);
    FillDescription(description, samples);
    physics->ReloadHeightField(m_PhysicsHeightField, description);
}

// Unlike ReloadPhysics this also creates a missing field. The shapes are rebuilt in either case,
// after the field is up to date.
void Heightmap::RefreshPhysics()
{
    if (PhysicsModuleInterface::Get() != nullptr)
    {
        if (m_PhysicsHeightField != nullptr)
            ReloadPhysics();
        else
            GetPhysicsHeightField();
    }
    RecreateColliderShapes();
}

// The material index is packed into each physics sample, so a new material means refilling the
// whole field before the shapes are rebuilt.
void Heightmap::SetDefaultPhysicMaterial(PPtr<PhysicMaterial> material)
{
    m_DefaultPhysicMaterial = material;
    ReloadPhysics();
    RecreateColliderShapes();
}

int Heightmap::GetDefaultPhysicsMaterialIndex() const
{
    if (m_DefaultPhysicMaterial.IsNull() || g_MaterialIndexSource == nullptr)
        return 0;
    // The reference may name an object that no longer resolves, in which case index 0 is used as
    // if no material were set.
    Object* material = InstanceIDToObject(m_DefaultPhysicMaterial.GetInstanceID());
    return material != nullptr ? g_MaterialIndexSource(material) : 0;
}

// Registered colliders have their shapes rebuilt when the field changes and released before it
// goes, so a collider has to be removed before it is destroyed.
void Heightmap::AddCollider(HeightmapCollider& collider)
{
    m_Colliders.Add(collider);
}

void Heightmap::RemoveCollider(HeightmapCollider& collider)
{
    m_Colliders.Remove(collider);
}

void Heightmap::RecreateColliderShapes()
{
    m_Colliders.RecreateAll();
}

void Heightmap::NotifyOwner(int flags)
{
    m_Owner.NotifyUsers(flags);
}

// Leaves the state that AcceptReadData recognises as empty. The scale, the physics field and the
// colliders are untouched, and the owner is not notified.
void Heightmap::Clear()
{
    m_Heights.clear();
    m_PrecomputedError.clear();
    m_MinMaxPatchHeights.clear();
    m_Width = m_Height = m_Levels = 0;
}

// The comparisons are negated so that NaN, which fails them, counts as unsound along with negative
// errors and fractions outside 0 to 1.
bool Heightmap::LevelOfDetailDataIsSound() const
{
    // +infinity marks a patch whose delayed update is pending.
    for (const float error : m_PrecomputedError)
        if (!(error >= 0.0f))
            return false;
    for (const float fraction : m_MinMaxPatchHeights)
        if (!(fraction >= 0.0f && fraction <= 1.0f))
            return false;
    return true;
}

// Checks data just read before other methods index with it. Structural damage is logged and
// empties the height field, while out-of-range samples and unsound patch values are repaired.
void Heightmap::AcceptReadData()
{
    // Arrays read from a resource image point into it: the height field edits its own copy.
    TakeOwnership(m_Heights);
    TakeOwnership(m_PrecomputedError);
    TakeOwnership(m_MinMaxPatchHeights);

    const char* problem = nullptr;
    const bool empty = m_Width == 0 && m_Height == 0 && m_Heights.empty() && m_PrecomputedError.empty() &&
                       m_MinMaxPatchHeights.empty();
    if (empty)
        return;
    // The order of the checks matters: the level count is bounded before it is used as a shift,
    // and the patch count further down relies on valid levels. Level 3, for example, requires 129
    // samples a side.
    if (m_Levels < 0 || m_Levels > kMaxLevels || m_Width != (16 << m_Levels) + 1 || m_Height != m_Width)
        problem = "Heightmap levels do not match its resolution";
    else if (m_Heights.size() != std::size_t(m_Width) * std::size_t(m_Height))
        problem = "Heightmap sample count does not match its resolution";
    else if (m_PrecomputedError.size() != std::size_t(GetTotalPatchCount()) ||
             m_MinMaxPatchHeights.size() != std::size_t(GetTotalPatchCount()) * 2)
        problem = "Heightmap level-of-detail data does not match its patch count";
    else if (!std::isfinite(m_Scale.x) || !std::isfinite(m_Scale.y) || !std::isfinite(m_Scale.z))
        problem = "Heightmap scale is not finite";
    else if (!WithinSizeLimit(GetSize()))
        problem = "Heightmap size is too large";
    if (problem == nullptr)
    {
        // Stored values past the range would break the physics samples' bit layout.
        for (std::int16_t& value : m_Heights)
            value = std::clamp<std::int16_t>(value, 0, kMaxHeightValue);
        // Damaged level-of-detail values would put NaN into patch bounds and choices: the
        // samples answer them again.
        if (!LevelOfDetailDataIsSound())
            UpdatePatchErrors(0, 0, m_Width, m_Height, false);
        return;
    }
    ErrorStringObject(problem, m_Owner.GetInstanceID());
    Clear();
}
