#include "Runtime/Physics/Kit/BulletPhysicsKit.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"

#include <BulletCollision/CollisionShapes/btConcaveShape.h>
#include <BulletCollision/CollisionShapes/btTriangleCallback.h>
#include <LinearMath/btAabbUtil2.h>

#include <algorithm>
#include <cmath>
#include <cstring>

// Height fields: the kit keeps each field's 32-bit samples, and a shape over a field is a concave
// Bullet shape of our own that hands out the triangles of the cells a box touches. Bullet's own
// height-field shape knows neither per-triangle materials nor holes, and reads heights without a
// stride; ours reads the samples live, so a replaced rectangle or a reloaded field is what the next
// query and step meet. Cell (r, c) spans rows r..r+1 and columns c..c+1; its triangles are numbered
// 2 (r (columns - 1) + c) and one more.

namespace
{
constexpr std::uint32_t kSampleMaterialMask = 0x7Fu;

std::uint32_t TriangleSampleMaterial(std::uint32_t sample, int which)
{
    return (which == 0 ? sample >> 16 : sample >> 24) & kSampleMaterialMask;
}

class HeightFieldShape final : public btConcaveShape
{
public:
    explicit HeightFieldShape(const BulletShape& owner) : m_Owner(owner)
    {
        // Not the custom concave type: Bullet reads that one as a signed-distance shape.
        m_shapeType = FAST_CONCAVE_MESH_PROXYTYPE;
        setMargin(0);
    }

    void getAabb(const btTransform& transform, btVector3& aabbMin, btVector3& aabbMax) const override
    {
        const BulletHeightField& field = *m_Owner.heightField;
        const btScalar x = btScalar(field.rows - 1) * m_Owner.rowScale;
        const btScalar z = btScalar(field.columns - 1) * m_Owner.columnScale;
        const btScalar y0 = btScalar(field.minimumHeight) * m_Owner.heightScale;
        const btScalar y1 = btScalar(field.maximumHeight) * m_Owner.heightScale;
        const btVector3 localMin(std::min<btScalar>(0, x), std::min(y0, y1), std::min<btScalar>(0, z));
        const btVector3 localMax(std::max<btScalar>(0, x), std::max(y0, y1), std::max<btScalar>(0, z));
        btTransformAabb(localMin, localMax, getMargin(), transform, aabbMin, aabbMax);
    }

    void processAllTriangles(btTriangleCallback* callback, const btVector3& aabbMin, const btVector3& aabbMax) const override
    {
        const BulletHeightField& field = *m_Owner.heightField;
        int firstRow, lastRow, firstColumn, lastColumn;
        if (!CellRange(aabbMin.x(), aabbMax.x(), m_Owner.rowScale, field.rows, firstRow, lastRow) ||
            !CellRange(aabbMin.z(), aabbMax.z(), m_Owner.columnScale, field.columns, firstColumn, lastColumn))
            return;
        const int cellColumns = int(field.columns) - 1;
        for (int r = firstRow; r <= lastRow; ++r)
        {
            for (int c = firstColumn; c <= lastColumn; ++c)
            {
                const std::uint32_t sample = field.samples[std::size_t(r) * field.columns + std::size_t(c)];
                const btVector3 p00 = Vertex(field, r, c), p10 = Vertex(field, r + 1, c);
                const btVector3 p01 = Vertex(field, r, c + 1), p11 = Vertex(field, r + 1, c + 1);
                btVector3 triangles[2][3];
                if ((sample & kPhysicsHeightFieldTessellationFlag) != 0)
                {
                    // The diagonal from (r, c) to (r + 1, c + 1); counter-clockwise seen from above.
                    triangles[0][0] = p00, triangles[0][1] = p11, triangles[0][2] = p10;
                    triangles[1][0] = p00, triangles[1][1] = p01, triangles[1][2] = p11;
                }
                else
                {
                    triangles[0][0] = p00, triangles[0][1] = p01, triangles[0][2] = p10;
                    triangles[1][0] = p10, triangles[1][1] = p01, triangles[1][2] = p11;
                }
                for (int k = 0; k < 2; ++k)
                {
                    const std::uint32_t material = TriangleSampleMaterial(sample, k);
                    if (m_Owner.holeMaterial != 0 && material == m_Owner.holeMaterial)
                        continue;
                    callback->processTriangle(triangles[k], 0, 2 * (r * cellColumns + c) + k);
                }
            }
        }
    }

    void calculateLocalInertia(btScalar, btVector3& inertia) const override { inertia.setValue(0, 0, 0); }
    void setLocalScaling(const btVector3& scaling) override { m_Scaling = scaling; }
    const btVector3& getLocalScaling() const override { return m_Scaling; }
    const char* getName() const override { return "HeightField"; }

private:
    btVector3 Vertex(const BulletHeightField& field, int row, int column) const
    {
        return btVector3(btScalar(row) * m_Owner.rowScale, btScalar(field.Height(row, column)) * m_Owner.heightScale,
                         btScalar(column) * m_Owner.columnScale);
    }

    // The cells (first .. last, inclusive) whose span along one axis meets [low, high]; false when
    // none does.
    static bool CellRange(btScalar low, btScalar high, float scale, std::uint32_t samples, int& first, int& last)
    {
        double a = double(low) / scale, b = double(high) / scale;
        if (a > b)
            std::swap(a, b);
        const double lastCell = double(samples) - 2.0;
        if (!(b >= 0.0) || !(a <= lastCell + 1.0))
            return false;
        first = int(std::max(0.0, std::floor(a)));
        last = int(std::min(lastCell, std::floor(b)));
        return first <= last;
    }

    const BulletShape& m_Owner;
    btVector3 m_Scaling{1, 1, 1};
};
} // namespace

std::unique_ptr<btCollisionShape> BulletKit::MakeHeightFieldShape(BulletShape& shape)
{
    return std::make_unique<HeightFieldShape>(shape);
}

PhysicsMaterialIndex BulletKit::HeightFieldTriangleMaterial(const BulletShape& shape, int triangle)
{
    const BulletHeightField* field = shape.heightField;
    if (field == nullptr || triangle < 0)
        return shape.material;
    const std::size_t cell = std::size_t(triangle) / 2;
    const std::size_t row = cell / (field->columns - 1), column = cell % (field->columns - 1);
    if (row + 1 >= field->rows)
        return shape.material;
    const std::uint32_t material =
        shape.materialIndexHighBits | TriangleSampleMaterial(field->samples[row * field->columns + column], triangle % 2);
    return static_cast<PhysicsMaterialIndex>(std::min<std::uint32_t>(material, kPhysicsInvalidMaterial));
}

void BulletPhysicsKit::FillHeightField(BulletHeightField& field, const PhysicsHeightFieldDesc& desc)
{
    // The boundary checks have accepted the sizes; the copy is what the field keeps.
    std::vector<std::uint32_t> samples(std::size_t(desc.rows) * desc.columns);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(desc.samples);
    std::int16_t minimum = INT16_MAX, maximum = INT16_MIN;
    for (std::size_t i = 0; i < samples.size(); ++i)
    {
        std::uint32_t sample;
        std::memcpy(&sample, bytes + i * desc.sampleStride, sizeof(sample));
        samples[i] = sample;
        const auto height = static_cast<std::int16_t>(sample & 0xFFFFu);
        minimum = std::min(minimum, height);
        maximum = std::max(maximum, height);
    }
    field.rows = desc.rows;
    field.columns = desc.columns;
    field.samples = std::move(samples);
    field.thickness = desc.thickness;
    field.minimumHeight = minimum;
    field.maximumHeight = maximum;
}

// The kit's field behind a handle, or null: a stale handle is compared, never cast, since its object
// may be gone.
static BulletHeightField* KnownField(const std::vector<BulletHeightField*>& fields, const PhysicsHeightField* handle)
{
    for (BulletHeightField* field : fields)
        if (field == handle)
            return field;
    return nullptr;
}

void BulletPhysicsKit::RefreshHeightFieldUsers(const BulletHeightField& field)
{
    for (BulletScene* scene : m_Scenes)
        for (BulletActor* actor : scene->actors)
            for (BulletShape* shape : actor->shapes)
                if (shape->heightField == &field)
                {
                    BulletKit::RefreshChildren(*actor);
                    BulletKit::RefreshPairs(*actor);
                    break;
                }
}

PhysicsHeightField* BulletPhysicsKit::RunCreateHeightField(const PhysicsHeightFieldDesc& desc)
{
    BulletHeightField* field = MORVO_NEW(BulletHeightField, kMemPhysics)();
    FillHeightField(*field, desc);
    m_HeightFields.push_back(field);
    return field;
}

void BulletPhysicsKit::RunReleaseHeightField(PhysicsHeightField* handle)
{
    BulletHeightField* field = KnownField(m_HeightFields, handle);
    if (field == nullptr || field->users > 0)
    {
        Report(kPhysicsErrorInvalidOperation, "ReleaseHeightField: unknown height field or still used by shapes",
               __FILE__, __LINE__);
        return;
    }
    m_HeightFields.erase(std::find(m_HeightFields.begin(), m_HeightFields.end(), field));
    MORVO_DELETE(field, kMemPhysics);
}

void BulletPhysicsKit::RunReplaceHeightFieldSamples(PhysicsHeightField* handle, int firstRow, int firstColumn,
                                                    int rowCount, int columnCount, const std::uint32_t* samples,
                                                    int rowStrideBytes)
{
    BulletHeightField* field = KnownField(m_HeightFields, handle);
    if (field == nullptr)
    {
        Report(kPhysicsErrorInvalidParameter, "ReplaceHeightFieldSamples: unknown height field", __FILE__, __LINE__);
        return;
    }
    const bool inside = firstRow >= 0 && firstColumn >= 0 && rowCount >= 0 && columnCount >= 0 &&
                        std::int64_t(firstRow) + rowCount <= std::int64_t(field->rows) &&
                        std::int64_t(firstColumn) + columnCount <= std::int64_t(field->columns);
    if (!inside || (rowCount > 0 && columnCount > 0 &&
                    (samples == nullptr || rowStrideBytes < 0 || std::int64_t(rowStrideBytes) < std::int64_t(columnCount) * 4)))
    {
        Report(kPhysicsErrorInvalidParameter, "ReplaceHeightFieldSamples: the rectangle does not fit the height field",
               __FILE__, __LINE__);
        return;
    }
    if (rowCount == 0 || columnCount == 0)
        return;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples);
    for (int r = 0; r < rowCount; ++r)
    {
        std::uint32_t* row = field->samples.data() + std::size_t(firstRow + r) * field->columns + std::size_t(firstColumn);
        std::memcpy(row, bytes + std::size_t(r) * std::size_t(rowStrideBytes), std::size_t(columnCount) * 4);
        // The bounds only grow here: a lowered rectangle leaves them wider than needed, never short.
        for (int c = 0; c < columnCount; ++c)
        {
            const auto height = static_cast<std::int16_t>(row[c] & 0xFFFFu);
            field->minimumHeight = std::min(field->minimumHeight, height);
            field->maximumHeight = std::max(field->maximumHeight, height);
        }
    }
    RefreshHeightFieldUsers(*field);
}

void BulletPhysicsKit::RunLoadHeightFieldFromDesc(PhysicsHeightField* handle, const PhysicsHeightFieldDesc& desc)
{
    BulletHeightField* field = KnownField(m_HeightFields, handle);
    if (field == nullptr)
    {
        Report(kPhysicsErrorInvalidParameter, "LoadHeightFieldFromDesc: unknown height field", __FILE__, __LINE__);
        return;
    }
    FillHeightField(*field, desc);
    RefreshHeightFieldUsers(*field);
}
