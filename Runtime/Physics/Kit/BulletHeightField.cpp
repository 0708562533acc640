#include "Runtime/Physics/Kit/BulletPhysicsKit.h"

#include "Runtime/Foundation/Memory/MemoryManager.h"

#include <BulletCollision/CollisionShapes/btConcaveShape.h>
#include <BulletCollision/CollisionShapes/btTriangleCallback.h>
#include <LinearMath/btAabbUtil2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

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

// The corners (row step, column step) of triangle `which` of a cell, counter-clockwise seen from
// above; the sample's tessellation flag picks the diagonal.
struct CellCorner
{
    int row, column;
};
const CellCorner* TriangleCorners(std::uint32_t sample, int which)
{
    static constexpr CellCorner kFromFirst[2][3] = {{{0, 0}, {1, 1}, {1, 0}}, {{0, 0}, {0, 1}, {1, 1}}};
    static constexpr CellCorner kAcross[2][3] = {{{0, 0}, {0, 1}, {1, 0}}, {{1, 0}, {0, 1}, {1, 1}}};
    return (sample & kPhysicsHeightFieldTessellationFlag) != 0 ? kFromFirst[which] : kAcross[which];
}

bool IsHole(const BulletShape& shape, std::uint32_t sample, int which)
{
    return shape.holeMaterial != 0 && TriangleSampleMaterial(sample, which) == shape.holeMaterial;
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
                for (int k = 0; k < 2; ++k)
                {
                    if (IsHole(m_Owner, sample, k))
                        continue;
                    const CellCorner* corners = TriangleCorners(sample, k);
                    btVector3 triangle[3];
                    for (int i = 0; i < 3; ++i)
                        triangle[i] = Vertex(field, r + corners[i].row, c + corners[i].column);
                    callback->processTriangle(triangle, 0, 2 * (r * cellColumns + c) + k);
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

namespace
{
struct SampleVector
{
    double x, y, z;
};
SampleVector Minus(const SampleVector& a, const SampleVector& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double Dot(const SampleVector& a, const SampleVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
SampleVector Cross(const SampleVector& a, const SampleVector& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

// A segment crossing a height field, in sample units: rows along x, raw heights along y, columns
// along z. Heights scaled to the world can be as large as a float holds, and a triangle test there
// squares them past its range; in these units every height stays below 32768.
class HeightFieldRay
{
public:
    HeightFieldRay(const BulletShape& shape, const SampleVector& from, const SampleVector& to)
        : m_Shape(shape), m_Field(*shape.heightField), m_From(from), m_Along(Minus(to, from))
    {
    }

    // The first crossing at a fraction in [0, 1]: the fraction and the crossed triangle's normal in
    // sample units.
    bool First(double& fraction, SampleVector& normal) const
    {
        double enter = 0.0, leave = 1.0;
        const double lastRow = double(m_Field.rows) - 1.0, lastColumn = double(m_Field.columns) - 1.0;
        if (m_Field.rows < 2 || m_Field.columns < 2 || !Clip(m_From.x, m_Along.x, 0.0, lastRow, enter, leave) ||
            !Clip(m_From.z, m_Along.z, 0.0, lastColumn, enter, leave) ||
            !Clip(m_From.y, m_Along.y, double(m_Field.minimumHeight), double(m_Field.maximumHeight), enter, leave))
            return false;
        // Cell by cell along the segment, nearest first: a crossing in one cell comes before any in
        // the cells after it. Each step leaves a cell for the next, so the walk ends within
        // rows + columns steps.
        int row = CellAt(m_From.x + enter * m_Along.x, m_Field.rows);
        int column = CellAt(m_From.z + enter * m_Along.z, m_Field.columns);
        const int rowStep = m_Along.x > 0.0 ? 1 : -1, columnStep = m_Along.z > 0.0 ? 1 : -1;
        const std::int64_t steps = std::int64_t(m_Field.rows) + std::int64_t(m_Field.columns);
        for (std::int64_t i = 0; i <= steps; ++i)
        {
            if (CrossCell(row, column, enter, leave, fraction, normal))
                return true;
            const double rowExit = Exit(m_From.x, m_Along.x, row, rowStep);
            const double columnExit = Exit(m_From.z, m_Along.z, column, columnStep);
            const double exit = std::min(rowExit, columnExit);
            if (!(exit < leave))
                return false;
            if (rowExit <= columnExit)
                row += rowStep;
            if (columnExit <= rowExit)
                column += columnStep;
            if (row < 0 || column < 0 || row + 1 >= int(m_Field.rows) || column + 1 >= int(m_Field.columns))
                return false;
        }
        return false;
    }

private:
    // Narrows [enter, leave] to where from + t along lies within [low, high].
    static bool Clip(double from, double along, double low, double high, double& enter, double& leave)
    {
        if (along == 0.0)
            return from >= low && from <= high;
        double a = (low - from) / along, b = (high - from) / along;
        if (a > b)
            std::swap(a, b);
        enter = std::max(enter, a);
        leave = std::min(leave, b);
        return enter <= leave;
    }

    static int CellAt(double position, std::uint32_t samples)
    {
        return int(std::clamp(std::floor(position), 0.0, double(samples) - 2.0));
    }

    // Where the segment leaves a cell's span along one axis (infinity when it runs along it).
    static double Exit(double from, double along, int cell, int step)
    {
        if (along == 0.0)
            return std::numeric_limits<double>::infinity();
        const double line = step > 0 ? double(cell + 1) : double(cell);
        return (line - from) / along;
    }

    SampleVector Corner(int row, int column) const
    {
        return {double(row), double(m_Field.Height(std::uint32_t(row), std::uint32_t(column))), double(column)};
    }

    bool CrossCell(int row, int column, double enter, double leave, double& fraction, SampleVector& normal) const
    {
        const std::uint32_t sample = m_Field.samples[std::size_t(row) * m_Field.columns + std::size_t(column)];
        bool found = false;
        for (int k = 0; k < 2; ++k)
        {
            if (IsHole(m_Shape, sample, k))
                continue;
            const CellCorner* corners = TriangleCorners(sample, k);
            const SampleVector a = Corner(row + corners[0].row, column + corners[0].column);
            const SampleVector b = Corner(row + corners[1].row, column + corners[1].column);
            const SampleVector c = Corner(row + corners[2].row, column + corners[2].column);
            double t = 0.0;
            if (CrossTriangle(a, b, c, t) && t >= enter - 1e-12 && t <= leave + 1e-12 && (!found || t < fraction))
            {
                found = true;
                fraction = std::clamp(t, 0.0, 1.0);
                normal = Cross(Minus(b, a), Minus(c, a));
            }
        }
        return found;
    }

    // Either face, edges included.
    bool CrossTriangle(const SampleVector& a, const SampleVector& b, const SampleVector& c, double& t) const
    {
        const SampleVector e1 = Minus(b, a), e2 = Minus(c, a);
        const SampleVector p = Cross(m_Along, e2);
        const double determinant = Dot(e1, p);
        if (determinant == 0.0)
            return false;
        const double inverse = 1.0 / determinant;
        const SampleVector s = Minus(m_From, a);
        const double u = Dot(s, p) * inverse;
        constexpr double kEdge = 1e-9;
        if (u < -kEdge || u > 1.0 + kEdge)
            return false;
        const SampleVector q = Cross(s, e1);
        const double v = Dot(m_Along, q) * inverse;
        if (v < -kEdge || u + v > 1.0 + kEdge)
            return false;
        t = Dot(e2, q) * inverse;
        return t >= 0.0 && t <= 1.0;
    }

    const BulletShape& m_Shape;
    const BulletHeightField& m_Field;
    SampleVector m_From, m_Along;
};
} // namespace

bool BulletKit::RaycastHeightField(const BulletShape& shape, const btTransform& transform, const btVector3& from,
                                   const btVector3& to, btScalar& fraction, btVector3& normal)
{
    if (shape.heightField == nullptr)
        return false;
    const btVector3 localFrom = transform.invXform(from), localTo = transform.invXform(to);
    const auto toSamples = [&shape](const btVector3& p) {
        return SampleVector{double(p.x()) / shape.rowScale, double(p.y()) / shape.heightScale,
                            double(p.z()) / shape.columnScale};
    };
    double t = 0.0;
    SampleVector n{0.0, 0.0, 0.0};
    if (!HeightFieldRay(shape, toSamples(localFrom), toSamples(localTo)).First(t, n))
        return false;
    // A normal goes from sample units to the shape's frame by the inverse of the scales.
    SampleVector local{n.x / shape.rowScale, n.y / shape.heightScale, n.z / shape.columnScale};
    const double largest = std::max({std::fabs(local.x), std::fabs(local.y), std::fabs(local.z)});
    if (!(largest > 0.0) || !std::isfinite(largest))
        return false;
    local = {local.x / largest, local.y / largest, local.z / largest};
    const double length = std::sqrt(Dot(local, local));
    btVector3 facing(btScalar(local.x / length), btScalar(local.y / length), btScalar(local.z / length));
    if (facing.dot(localTo - localFrom) > 0)
        facing = -facing;
    fraction = btScalar(t);
    normal = transform.getBasis() * facing;
    return true;
}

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
