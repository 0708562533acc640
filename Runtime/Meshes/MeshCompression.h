#pragma once

// The compressed form of a mesh's geometry: every kind of data quantised to a fixed number of bits
// per value. Written in place of the index buffer, vertex data and bone weights when a mesh's
// compression level is 1 to 3.
#include "Runtime/Serialization/PackedBitVector.h"

class Mesh;

struct CompressedMesh
{
    PackedFloatVector m_Vertices;
    PackedFloatVector m_UV;
    PackedFloatVector m_BindPoses;
    PackedFloatVector m_Normals;
    PackedFloatVector m_Tangents;
    PackedIntVector m_Weights;
    PackedIntVector m_NormalSigns;
    PackedIntVector m_TangentSigns;
    PackedIntVector m_BoneIndices;
    PackedIntVector m_Triangles;
    PackedIntVector m_Colors;

    static const char* GetTypeString() { return "CompressedMesh"; }
    template <typename TransferFunction>
    void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Vertices, "m_Vertices");
        transfer.Transfer(m_UV, "m_UV");
        transfer.Transfer(m_BindPoses, "m_BindPoses");
        transfer.Transfer(m_Normals, "m_Normals");
        transfer.Transfer(m_Tangents, "m_Tangents");
        transfer.Transfer(m_Weights, "m_Weights");
        transfer.Transfer(m_NormalSigns, "m_NormalSigns");
        transfer.Transfer(m_TangentSigns, "m_TangentSigns");
        transfer.Transfer(m_BoneIndices, "m_BoneIndices");
        transfer.Transfer(m_Triangles, "m_Triangles");
        transfer.Transfer(m_Colors, "m_Colors");
    }
};

// Fills the record from the mesh at level 1 (finest) to 3 (coarsest); higher levels compress as 3.
// Channels are read as floats whatever their stored format.
void CompressMesh(CompressedMesh& out, Mesh& mesh, int level);

// Rebuilds the mesh's index buffer, vertex channels (as floats), bind poses and skin. A record whose
// counts do not fit its vertex count, or whose bit vectors do not hold their items, is refused with
// an error naming the mesh; the mesh is then left without geometry. Answers whether it was taken.
bool DecompressMesh(const CompressedMesh& compressed, Mesh& mesh);
