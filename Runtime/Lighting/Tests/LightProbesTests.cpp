// Baked light probes: their stored form, locating a position in the tessellation (inside the hull
// and beyond it), blending the probes' coefficients, and damaged data.
#include "Runtime/Foundation/Log/LogCapture.h"
#include "Runtime/Foundation/Math/Matrix4x4.h"
#include "Runtime/Lighting/LightProbes.h"
#include "Runtime/Lighting/Tests/LightingTest.h"
#include "Runtime/Objects/Scene/Rendering/Renderer.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{
class ProbeRenderer : public Renderer
{
public:
    ProbeRenderer(MemoryLabel label, ObjectCreationMode mode) : Renderer(7, label, mode) {}
    int GetClassIDVirtual() const override { return ClassID::MeshRenderer; }
    void Render(int) override {}
    void UpdateLocalAABB() override {}
};

Object* ProduceProbeRenderer(MemoryLabel label, ObjectCreationMode mode)
{
    return MORVO_NEW(ProbeRenderer, label)(label, mode);
}

float Det(const Vector3f& a, const Vector3f& b, const Vector3f& c)
{
    return Vector3f::Dot(a, Vector3f::Cross(b, c));
}

// The probes' tessellation of a unit corner tetrahedron: probe 3 at the origin, probes 0, 1, 2 on
// the axes; one inner cell (0) and one outer cell per face (1-4), the faces extended along rays
// from the centroid through each probe. Each probe's coefficients are (x, y, z, 1, k, 0, ...) of
// its position and index k, so a blend shows where the weights put it.
struct Fixture
{
    dynamic_array<Vector3f> positions;
    dynamic_array<LightProbeCoefficients> coefficients;
    dynamic_array<Tetrahedron> cells;
    dynamic_array<Vector3f> rays;
    Vector3f centroid{0.25f, 0.25f, 0.25f};
};

// The monic cubic in t whose root puts p in the plane of the face (P + t R): its coefficients
// of t^2, t^1 and t^0, each affine in p.
void HullCubic(const Vector3f p[3], const Vector3f r[3], const Vector3f& point, double out[3])
{
    const Vector3f A = p[1] - p[0], dA = r[1] - r[0], B = p[2] - p[0], dB = r[2] - r[0];
    const Vector3f C = point - p[0], dC = -r[0];
    const double c3 = Det(dA, dB, dC);
    const double c2 = Det(A, dB, dC) + Det(dA, B, dC) + Det(dA, dB, C);
    const double c1 = Det(A, B, dC) + Det(A, dB, C) + Det(dA, B, C);
    const double c0 = Det(A, B, C);
    out[0] = c2 / c3;
    out[1] = c1 / c3;
    out[2] = c0 / c3;
}

Fixture MakeFixture()
{
    Fixture f;
    f.positions = {Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, 0, 1), Vector3f(0, 0, 0)};
    for (std::size_t k = 0; k < f.positions.size(); ++k)
    {
        LightProbeCoefficients sh;
        sh.sh[0] = f.positions[k].x;
        sh.sh[1] = f.positions[k].y;
        sh.sh[2] = f.positions[k].z;
        sh.sh[3] = 1.0f;
        sh.sh[4] = float(k);
        f.coefficients.push_back(sh);
        f.rays.push_back(f.positions[k] - f.centroid);
    }
    // Inner cell: offsets from the origin are the weights of probes 0, 1 and 2 directly.
    Tetrahedron inner;
    for (int i = 0; i < 4; ++i)
        inner.indices[i] = i;
    for (int row = 0; row < 3; ++row)
        inner.matrix.Get(row, row) = 1.0f;
    // Faces opposite each vertex, ordered so that (P2 - P0) x (P1 - P0) points outwards.
    const int faces[4][3] = {{1, 2, 3}, {0, 3, 2}, {0, 1, 3}, {0, 2, 1}};
    f.cells.push_back(inner);
    for (int face = 0; face < 4; ++face)
    {
        Tetrahedron outer;
        Vector3f p[3], r[3];
        for (int k = 0; k < 3; ++k)
        {
            outer.indices[k] = faces[face][k];
            p[k] = f.positions[faces[face][k]];
            r[k] = f.rays[faces[face][k]];
        }
        outer.indices[3] = -1;
        EXPECT_GT(Vector3f::Dot(Vector3f::Cross(p[2] - p[0], p[1] - p[0]), p[0] - f.centroid), 0.0f) << face;
        double at[4][3];
        HullCubic(p, r, Vector3f(0, 0, 0), at[3]);
        HullCubic(p, r, Vector3f(1, 0, 0), at[0]);
        HullCubic(p, r, Vector3f(0, 1, 0), at[1]);
        HullCubic(p, r, Vector3f(0, 0, 1), at[2]);
        for (int row = 0; row < 3; ++row)
        {
            for (int axis = 0; axis < 3; ++axis)
                outer.matrix.Get(row, axis) = float(at[axis][row] - at[3][row]);
            outer.matrix.Get(row, 3) = float(at[3][row]);
        }
        outer.neighbors[3] = 0;
        f.cells[0].neighbors[face] = 1 + face;
        f.cells.push_back(outer);
    }
    // Outer cells meet across their extended edges: neighbour k lies across the edge without vertex k.
    for (int a = 1; a <= 4; ++a)
        for (int k = 0; k < 3; ++k)
        {
            const int u = f.cells[a].indices[(k + 1) % 3], v = f.cells[a].indices[(k + 2) % 3];
            for (int b = 1; b <= 4; ++b)
            {
                int shared = 0;
                for (int j = 0; j < 3; ++j)
                    shared += f.cells[b].indices[j] == u || f.cells[b].indices[j] == v;
                if (b != a && shared == 2)
                    f.cells[a].neighbors[k] = b;
            }
        }
    return f;
}

struct Query
{
    float sh[27];
    int cell;
    float weights[4];
    float hullT;
};

class LightProbesTest : public LightingClassesTest
{
protected:
    void SupplyExtraClasses() override
    {
        SetClassImplementation(ClassID::MeshRenderer, {static_cast<int>(sizeof(ProbeRenderer)), &ProduceProbeRenderer,
                                                       nullptr, nullptr, nullptr});
    }

    static LightProbes* MakeProbes(const Fixture& f)
    {
        LightProbes* probes = Produce<LightProbes>();
        probes->SetBakedData(f.positions, f.coefficients, f.cells, f.rays);
        return probes;
    }

    static Query Locate(const LightProbes& probes, const Vector3f& p, int startCell = -1, Renderer* renderer = nullptr)
    {
        Query q;
        q.cell = startCell;
        q.hullT = -1234.0f;
        probes.GetInterpolatedLightProbe(p, renderer, q.sh, q.cell, q.weights, q.hullT);
        return q;
    }
};
} // namespace

TEST_F(LightProbesTest, ASetWithoutCellsGivesNothing)
{
    LightProbes* probes = Produce<LightProbes>();
    const Query q = Locate(*probes, Vector3f(1, 2, 3), 5);
    EXPECT_EQ(q.cell, -1);
    for (float w : q.weights)
        EXPECT_EQ(w, 0.0f);
    for (float c : q.sh)
        EXPECT_EQ(c, 0.0f);
    EXPECT_EQ(q.hullT, -1234.0f) << "no outer cell was tested";
}

TEST_F(LightProbesTest, InsideTheHullTheWeightsReproduceThePositionAndEachProbe)
{
    const Fixture f = MakeFixture();
    LightProbes* probes = MakeProbes(f);
    ASSERT_TRUE(probes->IsUsable());
    const Vector3f inside[] = {Vector3f(0.1f, 0.2f, 0.3f), Vector3f(0.25f, 0.25f, 0.25f), Vector3f(0.7f, 0.1f, 0.1f)};
    for (const Vector3f& p : inside)
    {
        SCOPED_TRACE(p.x);
        const Query q = Locate(*probes, p);
        EXPECT_EQ(q.cell, 0);
        float sum = 0.0f;
        for (float w : q.weights)
        {
            EXPECT_GE(w, 0.0f);
            sum += w;
        }
        EXPECT_NEAR(sum, 1.0f, 1e-6f);
        EXPECT_NEAR(q.sh[0], p.x, 1e-6f);
        EXPECT_NEAR(q.sh[1], p.y, 1e-6f);
        EXPECT_NEAR(q.sh[2], p.z, 1e-6f);
        EXPECT_EQ(q.hullT, -1234.0f) << "an inner cell leaves hullT alone";
    }
    // At a probe, exactly that probe's own set from the inner cell; from an outer cell the probe
    // lies on the face and the hull's root is found only to rounding.
    for (int k = 0; k < 4; ++k)
        for (int start : {0, 2, 4, 99, -7})
        {
            const Query q = Locate(*probes, f.positions[k], start);
            for (int j = 0; j < 27; ++j)
            {
                if (q.cell == 0)
                    ASSERT_EQ(q.sh[j], f.coefficients[k].sh[j]) << "probe " << k << " from " << start << " sh " << j;
                else
                    ASSERT_NEAR(q.sh[j], f.coefficients[k].sh[j], 1e-5f) << "probe " << k << " from " << start;
            }
        }
    EXPECT_EQ(Locate(*probes, f.positions[1], 0).cell, 0);
}

TEST_F(LightProbesTest, BeyondTheHullTheOuterCellBlendsItsFacesThreeProbes)
{
    const Fixture f = MakeFixture();
    LightProbes* probes = MakeProbes(f);
    const Vector3f c = f.centroid;
    const struct
    {
        Vector3f p;
        int cell;
    } cases[] = {{Vector3f(2, 2, 2), 4}, {Vector3f(-1, 0.3f, 0.2f), 1}, {Vector3f(0.2f, -3, 0.3f), 2},
                 {Vector3f(0.3f, 0.2f, -2), 3}, {Vector3f(-0.5f, -0.5f, 0.1f), -2}};
    for (const auto& test : cases)
    {
        SCOPED_TRACE(test.p.x);
        for (int start : {-1, 0, 1, 2, 3, 4})
        {
            const Query q = Locate(*probes, test.p, start);
            ASSERT_GE(q.cell, 1) << "an outer cell";
            if (test.cell > 0)
            {
                EXPECT_EQ(q.cell, test.cell);
            }
            EXPECT_EQ(q.weights[3], 0.0f);
            EXPECT_GT(q.hullT, 0.0f);
            EXPECT_NEAR(q.weights[0] + q.weights[1] + q.weights[2], 1.0f, 1e-5f);
            EXPECT_NEAR(q.sh[3], 1.0f, 1e-5f) << "three weights blend the constant";
            // The face grown from the centroid by 1 + t reaches p: the blend is p brought back onto
            // the face along the same line.
            const float scale = 1.0f + q.hullT;
            const Vector3f onFace = c + (test.p - c) / scale;
            EXPECT_NEAR(q.sh[0], onFace.x, 1e-4f);
            EXPECT_NEAR(q.sh[1], onFace.y, 1e-4f);
            EXPECT_NEAR(q.sh[2], onFace.z, 1e-4f);
        }
    }
}

TEST_F(LightProbesTest, PositionsThatAreNotFiniteAreLocatedNowhere)
{
    LightProbes* probes = MakeProbes(MakeFixture());
    const float inf = std::numeric_limits<float>::infinity();
    for (const Vector3f& p : {Vector3f(std::nanf(""), 0.1f, 0.1f), Vector3f(0.1f, inf, 0.1f), Vector3f(-inf, -inf, -inf)})
    {
        SCOPED_TRACE(testing::Message() << p.x << " " << p.y << " " << p.z);
        for (int start : {-1, 0, 3})
        {
            const Query q = Locate(*probes, p, start);
            EXPECT_EQ(q.cell, -1);
            for (float c : q.sh)
                ASSERT_EQ(c, 0.0f);
        }
    }
}

TEST_F(LightProbesTest, ARendererKeepsItsCellAndAStaleCellRestartsTheWalk)
{
    const Fixture f = MakeFixture();
    LightProbes* probes = MakeProbes(f);
    auto* renderer = static_cast<Renderer*>(ProduceObject(ClassID::MeshRenderer, 0, kMemBaseObject, kCreateObjectDefault));
    ASSERT_NE(renderer, nullptr);
    EXPECT_EQ(renderer->GetLastLightProbeCell(), -1);

    Query q = Locate(*probes, Vector3f(3, 3, 3), -1, renderer);
    EXPECT_EQ(q.cell, 4);
    EXPECT_EQ(renderer->GetLastLightProbeCell(), 4);
    // A start given by the caller wins over the renderer's; an unusable one falls back to it.
    renderer->SetLastLightProbeCell(57);
    q = Locate(*probes, Vector3f(0.1f, 0.1f, 0.1f), -1, renderer);
    EXPECT_EQ(q.cell, 0);
    EXPECT_EQ(renderer->GetLastLightProbeCell(), 0);
}

TEST_F(LightProbesTest, CoefficientsAreReplacedOnlyWithOneSetPerProbe)
{
    const Fixture f = MakeFixture();
    LightProbes* probes = MakeProbes(f);
    std::vector<float> data(4 * 27);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = float(i);

    for (int count : {4 * 27 - 1, 3 * 27, 0, 5 * 27})
    {
        LogCapture capture;
        probes->SetCoefficients(data.data(), count);
        const std::string expected = "Number of coefficient sets (" + std::to_string(count / 27) +
                                     ") has to be equal to current light probe count (4).";
        EXPECT_EQ(capture.CountContaining(expected), 1) << count;
        EXPECT_EQ(probes->GetCoefficients()[1].sh[0], 0.0f) << "unchanged";
    }
    {
        LogCapture capture;
        probes->SetCoefficients(nullptr, 4 * 27);
        EXPECT_EQ(capture.CountContaining("has to be equal to current light probe count"), 1);
    }
    probes->SetCoefficients(data.data(), 4 * 27);
    EXPECT_EQ(probes->GetCoefficients()[1].sh[0], 27.0f);
    EXPECT_EQ(probes->GetCoefficients()[3].sh[26], 4 * 27 - 1.0f);
}

TEST_F(LightProbesTest, TheTessellationTravelsThroughEveryReaderUnderItsStoredNames)
{
    const Fixture f = MakeFixture();
    LightProbes* source = MakeProbes(f);
    source->SetName("Probes");

    TypeTree tree;
    GenerateTypeTree(*source, tree, 0);
    const struct
    {
        const char* path;
        const char* type;
    } fields[] = {{"bakedPositions.Array.data", "Vector3f"},
                  {"bakedCoefficients.Array.data", "LightmapData"},
                  {"bakedCoefficients.Array.data.sh[26]", "float"},
                  {"tetrahedra.Array.data", "Tetrahedron"},
                  {"tetrahedra.Array.data.neighbors[3]", "int"},
                  {"tetrahedra.Array.data.matrix", "Matrix3x4f"},
                  {"tetrahedra.Array.data.matrix.e23", "float"},
                  {"hullRays.Array.data", "Vector3f"}};
    for (const auto& field : fields)
    {
        const TypeTree* node = FindTypeTreeChildByPath(tree, field.path);
        ASSERT_NE(node, nullptr) << field.path;
        EXPECT_EQ(node->m_Type, field.type) << field.path;
    }
    // The matrix is stored row by row: e01 is element (0, 1).
    const TypeTree* matrix = FindTypeTreeChildByPath(tree, "tetrahedra.Array.data.matrix");
    std::vector<std::string> names;
    for (const TypeTree& child : matrix->m_Children)
        names.push_back(child.m_Name.c_str());
    EXPECT_EQ(names, (std::vector<std::string>{"e00", "e01", "e02", "e03", "e10", "e11", "e12", "e13", "e20", "e21",
                                               "e22", "e23"}));
    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);
    // Name (4 + 8, aligned), then the four arrays: 80 bytes per cell as stored.
    EXPECT_EQ(bytes.size(), 12u + (4 + 4 * 12) + (4 + 4 * 108) + (4 + 5 * 80) + (4 + 4 * 12));

    ForEachReaderKind<LightProbes>(*source, [] { return Produce<LightProbes>(); }, [&](LightProbes& read) {
        EXPECT_STREQ(read.GetName(), "Probes");
        EXPECT_TRUE(read.IsUsable());
        const Query original = Locate(*source, Vector3f(2, -1, 0.5f)), copy = Locate(read, Vector3f(2, -1, 0.5f));
        EXPECT_EQ(copy.cell, original.cell);
        for (int j = 0; j < 27; ++j)
            EXPECT_EQ(copy.sh[j], original.sh[j]);
    });
}

TEST_F(LightProbesTest, DamagedTessellationsAnswerNothingOrStayInsideTheirCells)
{
    const Fixture good = MakeFixture();
    struct Damage
    {
        const char* name;
        void (*apply)(Fixture&);
        bool usable;
    };
    const Damage damages[] = {
        {"probe index past the end", [](Fixture& f) { f.cells[0].indices[2] = 4; }, false},
        {"negative inner index", [](Fixture& f) { f.cells[2].indices[0] = -1; }, false},
        {"missing coefficients", [](Fixture& f) { f.coefficients.pop_back(); }, false},
        {"missing hull ray", [](Fixture& f) { f.rays.pop_back(); }, false},
        {"neighbour naming no cell", [](Fixture& f) { f.cells[0].neighbors[0] = -1; f.cells[0].neighbors[1] = 77; }, true},
        {"cells pointing at themselves", [](Fixture& f) { for (Tetrahedron& t : f.cells) for (int& n : t.neighbors) n = 0; }, true},
        {"degenerate cell's matrix", [](Fixture& f) { f.cells[0].matrix.Get(0, 0) = std::numeric_limits<float>::infinity(); }, false},
        {"probe at NaN", [](Fixture& f) { f.positions[1].y = std::nanf(""); }, false},
        {"NaN coefficient", [](Fixture& f) { f.coefficients[2].sh[5] = std::nanf(""); }, false},
        {"infinite hull ray", [](Fixture& f) { f.rays[0].x = -std::numeric_limits<float>::infinity(); }, false},
        // A face without area has no barycentric weights (0 / 0): the walk may end there.
        {"hull face shrunk to a point", [](Fixture& f) {
             f.positions[1] = f.positions[2] = f.positions[3];
             f.rays[1] = f.rays[2] = f.rays[3];
             for (int& n : f.cells[1].neighbors)
                 n = 1;
         }, true},
        // Four probes' values near the float range's end, blended with the weights of a walk that
        // stops outside its cell (5, 5, 5, -14 at (5, 5, 5)): each product overflows.
        {"coefficients at the float range's end", [](Fixture& f) {
             for (LightProbeCoefficients& probe : f.coefficients)
                 probe.sh[0] = 3e38f;
             for (Tetrahedron& t : f.cells)
                 for (int& n : t.neighbors)
                     n = 0;
         }, true},
        {"hull face on one line", [](Fixture& f) {
             f.positions[1] = Vector3f(0, 2, 2);
             f.positions[2] = Vector3f(0, 1, 1);
             f.rays[1] = f.rays[2] = f.rays[3] = Vector3f(-1, 0, 0);
             for (int& n : f.cells[1].neighbors)
                 n = 1;
         }, true},
    };
    for (const Damage& damage : damages)
    {
        SCOPED_TRACE(damage.name);
        Fixture f = good;
        damage.apply(f);
        LogCapture capture;
        LightProbes* probes = MakeProbes(f);
        EXPECT_EQ(probes->IsUsable(), damage.usable);
        EXPECT_EQ(capture.CountContaining("The baked light probe data is damaged"), damage.usable ? 0 : 1);
        for (const Vector3f& p : {Vector3f(5, 5, 5), Vector3f(-2, 0.1f, 0.1f), Vector3f(0.1f, 0.1f, 0.1f)})
        {
            const Query q = Locate(*probes, p);
            if (!damage.usable)
            {
                EXPECT_EQ(q.cell, -1);
            }
            if (q.cell < 0 || q.cell >= probes->GetCellCount())
            {
                for (float c : q.sh)
                    EXPECT_EQ(c, 0.0f);
            }
            for (float c : q.sh)
                EXPECT_TRUE(std::isfinite(c)) << p.x;
        }
    }

    // Every flipped byte of a stored set, read and queried: the reader and the walk stay in bounds.
    LightProbes* source = MakeProbes(good);
    ByteArray bytes;
    WriteObjectToMemory(bytes, *source, 0);
    LogCapture capture;
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        ByteArray damaged = bytes;
        damaged[i] ^= 0x5A;
        LightProbes* read = Produce<LightProbes>();
        ReadObjectFromMemory(*read, damaged, 0);
        read->AwakeAfterLoad(0);
        for (const Vector3f& p : {Vector3f(5, 5, 5), Vector3f(0.1f, 0.1f, 0.1f)})
            Locate(*read, p, int(i % 7) - 1);
        DeleteObject(read);
    }
}

TEST_F(LightProbesTest, FarPositionsBlendTheFaceTheirDirectionMeets)
{
    // The grown face's areas square the hull parameter: past about 1e19 units they overflowed a
    // float, the weights came out NaN and the walk ended in the inner cell with weights as large
    // as the position (or NaN coefficients near the float range's end).
    LightProbes* probes = MakeProbes(MakeFixture());
    const struct
    {
        Vector3f direction;
        int cell;
    } kDirections[] = {{Vector3f(1, 1, 1), 4}, {Vector3f(-1, 0.3f, 0.2f), 1}, {Vector3f(0.2f, -1, 0.1f), 2},
                       {Vector3f(0.3f, 0.2f, -1), 3}};
    for (const auto& direction : kDirections)
    {
        const Query near = Locate(*probes, direction.direction * 1e6f);
        ASSERT_EQ(near.cell, direction.cell);
        for (float distance : {1e19f, 1e25f, 1e37f, 3e38f})
            for (int start : {-1, 0, 4})
            {
                SCOPED_TRACE(testing::Message() << direction.cell << " at " << distance << " from " << start);
                const Query q = Locate(*probes, direction.direction * distance, start);
                EXPECT_EQ(q.cell, direction.cell);
                for (int j = 0; j < 5; ++j)
                    EXPECT_NEAR(q.sh[j], near.sh[j], 1e-5f) << j;
            }
    }
}
