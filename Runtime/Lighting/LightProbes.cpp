/*
 * Finds which cell of a baked probe tessellation holds a position and blends that cell's probe
 * coefficients into 27 floats. The walk starts from a remembered cell, asks CellWeights for four
 * weights, and crosses the face opposite the smallest weight until none is negative. Inner cells
 * get their weights from a stored matrix, outer cells by growing a hull face along its rays until
 * it reaches the position. The walk indexes the arrays without checking probe indices, so whatever
 * changes the arrays must run CheckTessellation, whose verdict in m_Usable gates every lookup.
 */
#include "Runtime/Lighting/LightProbes.h"

#include "Runtime/Foundation/Log/LogAssert.h"
#include "Runtime/Foundation/Math/FiniteValues.h"
#include "Runtime/Foundation/Math/Polynomial.h"
#include "Runtime/Foundation/Memory/MemoryManager.h"
#include "Runtime/Foundation/Utilities/StringUtilities.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"
#include "Runtime/Serialization/MathTransfer.h"
#include "Runtime/Serialization/ObjectSerialize.h"

#include <cmath>

namespace
{
// Indexed by row * 4 + column, so e12 is entry 6.
const char* const kMatrixFieldNames[12] = {"e00", "e01", "e02", "e03", "e10", "e11",
                                           "e12", "e13", "e20", "e21", "e22", "e23"};
const char* const kIndexFieldNames[4] = {"indices[0]", "indices[1]", "indices[2]", "indices[3]"};
const char* const kNeighborFieldNames[4] = {"neighbors[0]", "neighbors[1]", "neighbors[2]", "neighbors[3]"};

// The weights are worked out in double precision: a position far beyond the probes is met by a
// hull parameter as large as itself, and the triangle areas of the grown face square it, which a
// float cannot hold past about 1e19 units.
struct Point3d
{
    double x, y, z;
};

Point3d ToDouble(const Vector3f& v)
{
    return {v.x, v.y, v.z};
}

Point3d operator-(const Point3d& a, const Point3d& b)
{
    return {a.x - b.x, a.y - b.y, a.z - b.z};
}

// Because t is a double, each product and sum is carried out in double even though start and
// direction hold floats.
Point3d Along(const Vector3f& start, const Vector3f& direction, double t)
{
    return {start.x + direction.x * t, start.y + direction.y * t, start.z + direction.z * t};
}

Point3d Cross(const Point3d& a, const Point3d& b)
{
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}

double Dot(const Point3d& a, const Point3d& b)
{
    return a.x * b.x + a.y * b.y + a.z * b.z;
}

// Treats the point as having a fourth coordinate of 1, so column 3 is added unscaled.
double RowTimesPoint(const Matrix3x4f& m, int row, const Point3d& p)
{
    return m.Get(row, 0) * p.x + m.Get(row, 1) * p.y + m.Get(row, 2) * p.z + m.Get(row, 3);
}

// Twice the signed area of a b c seen along one coordinate axis (0 x, 1 y, 2 z): the component of
// (b - a) x (c - a) on that axis, negated for y so that the three planes keep one orientation.
double ProjectedArea(const Point3d& a, const Point3d& b, const Point3d& c, int droppedAxis)
{
    const Point3d ab = b - a, ac = c - a;
    switch (droppedAxis)
    {
    case 0:
        return ab.y * ac.z - ab.z * ac.y;
    case 1:
        return ab.x * ac.z - ab.z * ac.x;
    default:
        return ab.x * ac.y - ab.y * ac.x;
    }
}

// Barycentric weights as ratios of projected areas; the shared sign cancels, so the winding of the
// triangle does not matter. For q0 (0,0,0), q1 (1,0,0), q2 (0,1,0) and p (0.25,0.5,0), z is
// dropped, the area term is 1 and the weights come out as 0.25, 0.25 and 0.5.
void TriangleWeights(const Point3d& q0, const Point3d& q1, const Point3d& q2, const Point3d& p, float* weights)
{
    const Point3d n = Cross(q1 - q0, q2 - q0);
    // Dropping the axis where the normal is largest keeps the projected triangle as big as
    // possible; along another axis it could be seen edge-on, and the division below would be by
    // zero.
    const double ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    int dropped = 2;
    if (ay <= ax && ax >= az)
        dropped = 0;
    else if (ay >= ax && ay >= az)
        dropped = 1;
    const double area = ProjectedArea(q0, q1, q2, dropped);
    const double w0 = ProjectedArea(p, q1, q2, dropped) / area;
    const double w1 = ProjectedArea(p, q2, q0, dropped) / area;
    weights[0] = static_cast<float>(w0);
    weights[1] = static_cast<float>(w1);
    weights[2] = static_cast<float>(1.0 - w0 - w1);
}

// Index of the smallest weight, later indices winning ties.
int SmallestWeight(const float* w)
{
    // The strict comparisons pass ties on: {-0.2, -0.2, 0.5, 0.9} fails here and gives 1. Weights
    // that are all NaN fail every test and give 3.
    if (w[0] < w[1] && w[0] < w[2] && w[0] < w[3])
        return 0;
    if (w[1] < w[2] && w[1] < w[3])
        return 1;
    if (w[2] < w[3])
        return 2;
    return 3;
}
} // namespace

template <typename TransferFunction>
void Matrix3x4f::Transfer(TransferFunction& transfer)
{
    // Goes through Get because memory is column-major: e10 is the fifth value transferred but sits
    // at m_Data[1].
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 4; ++column)
            transfer.Transfer(Get(row, column), kMatrixFieldNames[row * 4 + column]);
}

template <typename TransferFunction>
void Tetrahedron::Transfer(TransferFunction& transfer)
{
    for (int i = 0; i < 4; ++i)
        transfer.Transfer(indices[i], kIndexFieldNames[i]);
    for (int i = 0; i < 4; ++i)
        transfer.Transfer(neighbors[i], kNeighborFieldNames[i]);
    transfer.Transfer(matrix, "matrix");
}

template <typename TransferFunction>
void LightProbeCoefficients::Transfer(TransferFunction& transfer)
{
    static const char* const kNames[kCount] = {
        "sh[0]",  "sh[1]",  "sh[2]",  "sh[3]",  "sh[4]",  "sh[5]",  "sh[6]",  "sh[7]",  "sh[8]",
        "sh[9]",  "sh[10]", "sh[11]", "sh[12]", "sh[13]", "sh[14]", "sh[15]", "sh[16]", "sh[17]",
        "sh[18]", "sh[19]", "sh[20]", "sh[21]", "sh[22]", "sh[23]", "sh[24]", "sh[25]", "sh[26]"};
    for (int i = 0; i < kCount; ++i)
        transfer.Transfer(sh[i], kNames[i]);
}

LightProbes::LightProbes(MemoryLabel label, ObjectCreationMode mode)
    : NamedObject(label, mode), m_BakedPositions(kMemDynamicArray), m_BakedCoefficients(kMemDynamicArray),
      m_Tetrahedra(kMemDynamicArray), m_HullRays(kMemDynamicArray)
{
}

void LightProbes::CheckTessellation(bool report)
{
    const std::size_t probeCount = m_BakedPositions.size();
    // A set with no probes and no coefficients passes; lookups in it stop at the cell count
    // instead.
    bool usable = m_BakedCoefficients.size() == probeCount;
    // A value that is not finite (a degenerate cell's matrix among them) makes every blend that
    // reaches it NaN.
    for (std::size_t i = 0; usable && i < probeCount; ++i)
        usable = IsFinite(m_BakedPositions[i]) && AllFinite(m_BakedCoefficients[i].sh, LightProbeCoefficients::kCount);
    for (std::size_t i = 0; usable && i < m_HullRays.size(); ++i)
        usable = IsFinite(m_HullRays[i]);
    // Only probe indices are checked here. Neighbour indices are range-tested by the walk itself
    // as it follows them.
    for (std::size_t i = 0; usable && i < m_Tetrahedra.size(); ++i)
    {
        const Tetrahedron& cell = m_Tetrahedra[i];
        usable = AllFinite(cell.matrix.m_Data, 12);
        const bool outer = cell.indices[3] < 0;
        // An outer cell's probes are extended along their hull rays.
        const std::size_t limit = outer && m_HullRays.size() < probeCount ? m_HullRays.size() : probeCount;
        // An outer cell's fourth index is a negative marker, not a probe, so only three are
        // tested. With 10 probes and 6 hull rays, index 7 is accepted in an inner cell but makes
        // an outer one unusable.
        for (int k = 0; k < (outer ? 3 : 4); ++k)
            if (cell.indices[k] < 0 || static_cast<std::size_t>(cell.indices[k]) >= limit)
                usable = false;
    }
    m_Usable = usable;
    if (!usable && report)
        ErrorStringObject("The baked light probe data is damaged: light probes give no lighting.", GetInstanceID());
}

// Transfer has already checked the data silently; repeating the check here is what gets damage
// reported after a load.
void LightProbes::AwakeAfterLoad(int awakeMode)
{
    NamedObject::AwakeAfterLoad(awakeMode);
    CheckTessellation(true);
}

void LightProbes::SetBakedData(const dynamic_array<Vector3f>& positions,
                               const dynamic_array<LightProbeCoefficients>& coefficients,
                               const dynamic_array<Tetrahedron>& tetrahedra, const dynamic_array<Vector3f>& hullRays)
{
    m_BakedPositions = positions;
    m_BakedCoefficients = coefficients;
    m_Tetrahedra = tetrahedra;
    m_HullRays = hullRays;
    // Runs after all four arrays are in place, since the invariants span them.
    CheckTessellation(true);
}

void LightProbes::SetCoefficients(const float* data, int floatCount)
{
    const int probeCount = GetProbeCount();
    // The product is formed in 64 bits so that a large probe count cannot overflow it. Once it
    // equals floatCount, the int index arithmetic in the copy loop is known to fit as well.
    if (data == nullptr || static_cast<long long>(floatCount) != static_cast<long long>(probeCount) * LightProbeCoefficients::kCount)
    {
        ErrorString(FormatString("Number of coefficient sets (%i) has to be equal to current light probe count (%i).",
                                 floatCount / LightProbeCoefficients::kCount, probeCount));
        return;
    }
    // The stored count may differ from the probe count in damaged data; resizing restores the
    // match, so the check below can make the set usable again.
    m_BakedCoefficients.resize(static_cast<std::size_t>(probeCount));
    for (int probe = 0; probe < probeCount; ++probe)
        for (int j = 0; j < LightProbeCoefficients::kCount; ++j)
            m_BakedCoefficients[static_cast<std::size_t>(probe)].sh[j] = data[probe * LightProbeCoefficients::kCount + j];
    CheckTessellation(false);
}

void LightProbes::CellWeights(const Tetrahedron& cell, const Vector3f& position, float* weights, float& hullT) const
{
    const Matrix3x4f& m = cell.matrix;
    const Point3d p = ToDouble(position);
    if (cell.indices[3] >= 0)
    {
        // The matrix applies to the offset from the fourth probe, so its last column is not read
        // for inner cells.
        const Point3d d = p - ToDouble(m_BakedPositions[static_cast<std::size_t>(cell.indices[3])]);
        double w[3];
        for (int row = 0; row < 3; ++row)
            w[row] = m.Get(row, 0) * d.x + m.Get(row, 1) * d.y + m.Get(row, 2) * d.z;
        for (int row = 0; row < 3; ++row)
            weights[row] = static_cast<float>(w[row]);
        // The remainder makes the four weights sum to 1. At the fourth probe itself the offset is
        // zero and the weights are 0, 0, 0, 1.
        weights[3] = static_cast<float>(1.0 - w[0] - w[1] - w[2]);
        return;
    }

    const Vector3f* corners[3];
    for (int k = 0; k < 3; ++k)
        corners[k] = &m_BakedPositions[static_cast<std::size_t>(cell.indices[k])];
    const Point3d p0 = ToDouble(*corners[0]), p1 = ToDouble(*corners[1]), p2 = ToDouble(*corners[2]);
    // The sign tells which side of the face p is on, so it depends on the corner order. With
    // corners (0,0,0), (1,0,0), (0,1,0), the point (0,0,-2) gives 2 and is outside, while (0,0,2)
    // gives -2 and is inside.
    const double side = Dot(p - p0, Cross(p2 - p0, p1 - p0));
    if (side < 0.0)
    {
        // On the inner side of the hull face: the walk moves on inwards.
        weights[0] = weights[1] = weights[2] = 0.0f;
        // The lone negative weight makes SmallestWeight answer 3, which sends the walk to
        // neighbors[3] across the hull face.
        weights[3] = -1.0f;
        hullT = static_cast<float>(side);
        return;
    }
    // The polynomial's coefficients depend on the position, so the matrix yields them afresh for
    // each point tested.
    const double a = RowTimesPoint(m, 0, p), b = RowTimesPoint(m, 1, p), c = RowTimesPoint(m, 2, p);
    double t = 0.0;
    // Exactly -1 selects the cubic; any other negative marker selects the quadratic. Without a
    // real root t stays 0 and the face is used where it was baked.
    if (cell.indices[3] == -1)
        t = CubicRealRoot(a, b, c);
    else
    {
        double second = 0.0;
        if (SolveQuadratic(a, b, c, t, second) == 0)
            t = 0.0;
    }
    hullT = static_cast<float>(t);
    Point3d q[3];
    for (int k = 0; k < 3; ++k)
        q[k] = Along(*corners[k], m_HullRays[static_cast<std::size_t>(cell.indices[k])], t);
    TriangleWeights(q[0], q[1], q[2], p, weights);
    // Zero lets an outer cell pass the fourth sign test, leaving the other three to decide whether
    // the walk moves sideways to another cell.
    weights[3] = 0.0f;
}

void LightProbes::GetInterpolatedLightProbe(const Vector3f& position, Renderer* renderer, float* coefficients,
                                            int& cellIndex, float* weights, float& hullT) const
{
    for (int j = 0; j < LightProbeCoefficients::kCount; ++j)
        coefficients[j] = 0.0f;
    const int cellCount = GetCellCount();
    // A position that is not finite lies in no cell.
    if (cellCount == 0 || !m_Usable || !IsFinite(position))
    {
        // With -1 the caller's next lookup falls back to the renderer's cell or cell 0. hullT is
        // left untouched on this path.
        cellIndex = -1;
        weights[0] = weights[1] = weights[2] = weights[3] = 0.0f;
        return;
    }

    auto inRange = [cellCount](int cell) { return cell >= 0 && cell < cellCount; };
    int cell = cellIndex;
    // A cached cell is only a hint and is range-tested too, as it may not fit this set's cell
    // count.
    if (!inRange(cell) && renderer != nullptr)
        cell = renderer->GetLastLightProbeCell();
    if (!inRange(cell))
        cell = 0;

    int previous = -1, beforePrevious = -1;
    for (int steps = 0;;)
    {
        CellWeights(m_Tetrahedra[static_cast<std::size_t>(cell)], position, weights, hullT);
        // Written as "all at least zero" so that a NaN weight does not count as a hit.
        if (weights[0] >= 0.0f && weights[1] >= 0.0f && weights[2] >= 0.0f && weights[3] >= 0.0f)
            break;
        // Oscillating between two cells.
        if (cell == beforePrevious)
            break;
        const int left = cell;
        cell = m_Tetrahedra[static_cast<std::size_t>(cell)].neighbors[SmallestWeight(weights)];
        // A neighbour that names no cell ends the walk there; nothing is blended.
        if (++steps >= cellCount || !inRange(cell))
            break;
        // Keeps the last two cells left. Walking 5, 8, 5 finds beforePrevious equal to 5 on the
        // return and stops there with cell 5's fresh weights, which may include a negative one.
        beforePrevious = previous;
        previous = left;
    }
    // Stored before the range test, so the caller may receive an index that names no cell; the
    // renderer's cache is only given valid ones.
    cellIndex = cell;
    if (!inRange(cell))
        return;
    if (renderer != nullptr)
        renderer->SetLastLightProbeCell(cell);

    const Tetrahedron& found = m_Tetrahedra[static_cast<std::size_t>(cell)];
    // Reading a fourth probe of an outer cell would index the coefficients with its negative
    // marker.
    const int probes = found.indices[3] < 0 ? 3 : 4;
    for (int i = 0; i < probes; ++i)
    {
        const float* sh = m_BakedCoefficients[static_cast<std::size_t>(found.indices[i])].sh;
        for (int j = 0; j < LightProbeCoefficients::kCount; ++j)
            coefficients[j] += weights[i] * sh[j];
    }
    // Damaged data may blend past the float range (a hull face without area weighs 0 / 0; huge
    // matrices or coefficients overflow): the object then gets nothing from the probes, not NaN.
    if (!AllFinite(coefficients, LightProbeCoefficients::kCount))
        for (int j = 0; j < LightProbeCoefficients::kCount; ++j)
            coefficients[j] = 0.0f;
}

template <typename TransferFunction>
void LightProbes::Transfer(TransferFunction& transfer)
{
    // The base class's fields come first in the stored order.
    NamedObject::Transfer(transfer);
    transfer.Transfer(m_BakedPositions, "bakedPositions", 1);
    transfer.Transfer(m_BakedCoefficients, "bakedCoefficients");
    transfer.Transfer(m_Tetrahedra, "tetrahedra", 1);
    transfer.Transfer(m_HullRays, "hullRays", 1);
    // Reading may have replaced any of the arrays: nothing is walked before it is checked again.
    if constexpr (TransferFunction::kIsReading && !TransferFunction::kIsRemap)
        CheckTessellation(false);
}

MORVO_IMPLEMENT_OBJECT_SERIALIZE(LightProbes)

Object* ProduceLightProbes(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(LightProbes, label)(label, mode);
}

// The cast is unchecked: it relies on the settings' reference being a LightProbes object.
LightProbes* GetSceneLightProbes()
{
    LightmapSettings* settings = GetLightmapSettings();
    return settings != nullptr ? static_cast<LightProbes*>(settings->GetLightProbes()) : nullptr;
}
