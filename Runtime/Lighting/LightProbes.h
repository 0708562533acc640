#pragma once

#include "Runtime/Foundation/Containers/dynamic_array.h"
#include "Runtime/Foundation/Math/Vector3.h"
#include "Runtime/Objects/Scene/NamedObject.h"
// Declares the stored name of references to light probes.
#include "Runtime/Textures/Classes/LightmapSettings.h"

class Renderer;

// Twelve floats, column-major: element (row r, column c) at index 3c + r. Stored row by row.
struct Matrix3x4f
{
    float m_Data[12] = {};

    float& Get(int row, int column) { return m_Data[column * 3 + row]; }
    float Get(int row, int column) const { return m_Data[column * 3 + row]; }

    static const char* GetTypeString() { return "Matrix3x4f"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// One cell of the probes' tessellation. An inner cell is a tetrahedron of four probes whose matrix
// maps an offset from its fourth probe to barycentric weights; an outer cell (negative fourth
// index) is a hull face of three probes extended to infinity along their hull rays, its matrix
// holding the coefficients of the polynomial solved for the extension.
struct Tetrahedron
{
    int indices[4] = {};
    // neighbors[i] lies across the face opposite vertex i.
    int neighbors[4] = {};
    Matrix3x4f matrix;

    static const char* GetTypeString() { return "Tetrahedron"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// The second-order spherical-harmonic coefficients of one probe: sh[3k + c] is coefficient k of
// colour channel c (red, green, blue).
struct LightProbeCoefficients
{
    static constexpr int kCount = 27;
    float sh[kCount] = {};

    static const char* GetTypeString() { return "LightmapData"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer);
};

// The baked light probes of a scene (class 197): probe positions, their coefficients and a
// tessellation of the probe cloud. A position is located by walking from cell to cell and the
// coefficients of its cell's probes are blended with its barycentric weights. Data that breaks the
// tessellation's invariants (an index naming nothing, too few coefficients or hull rays, a value
// that is not finite) is reported when loaded and then answers like a set without cells; so does a
// position that is not finite. Main thread only.
class LightProbes : public NamedObject
{
public:
    LightProbes(MemoryLabel label, ObjectCreationMode mode);

    int GetClassIDVirtual() const override { return ClassID::LightProbes; }
    static constexpr int kClassID = ClassID::LightProbes;
    MORVO_DECLARE_OBJECT_SERIALIZE();

    void AwakeAfterLoad(int awakeMode) override;

    // Blends the probes around the position into coefficients (27 floats). cellIndex is where the
    // walk starts (outside the cells: the renderer's cached cell, else cell 0) and, afterwards,
    // where it ended; weights receives that cell's four weights. hullT receives the extension
    // parameter of the last outer cell tested and is left alone when no outer cell was tested.
    // A blend that leaves the float range (damaged data) gives zeros. Allocates nothing.
    void GetInterpolatedLightProbe(const Vector3f& position, Renderer* renderer, float* coefficients,
                                   int& cellIndex, float* weights, float& hullT) const;
    // Replaces every probe's coefficients; floatCount must be the probe count times 27.
    void SetCoefficients(const float* data, int floatCount);

    int GetProbeCount() const { return static_cast<int>(m_BakedPositions.size()); }
    int GetCellCount() const { return static_cast<int>(m_Tetrahedra.size()); }
    const dynamic_array<Vector3f>& GetPositions() const { return m_BakedPositions; }
    const dynamic_array<LightProbeCoefficients>& GetCoefficients() const { return m_BakedCoefficients; }

    // Baked data from code (the tests' fixtures); checked like loaded data.
    void SetBakedData(const dynamic_array<Vector3f>& positions, const dynamic_array<LightProbeCoefficients>& coefficients,
                      const dynamic_array<Tetrahedron>& tetrahedra, const dynamic_array<Vector3f>& hullRays);
    // Whether the tessellation may be walked (checked after every read and change).
    bool IsUsable() const { return m_Usable; }

private:
    // Checks the invariants and sets m_Usable; reports damaged data when `report` is set.
    void CheckTessellation(bool report);
    // The four weights of p in the cell; hullT is written for outer cells on their outer side.
    void CellWeights(const Tetrahedron& cell, const Vector3f& p, float* weights, float& hullT) const;

    dynamic_array<Vector3f> m_BakedPositions;
    dynamic_array<LightProbeCoefficients> m_BakedCoefficients;
    dynamic_array<Tetrahedron> m_Tetrahedra;
    dynamic_array<Vector3f> m_HullRays;
    bool m_Usable = true;
};

Object* ProduceLightProbes(MemoryLabel label, ObjectCreationMode mode);

// The light probes of the scene's lightmap settings, or null.
LightProbes* GetSceneLightProbes();

