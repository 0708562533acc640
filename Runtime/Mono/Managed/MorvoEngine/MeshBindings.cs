using System;
using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    // How a sub-mesh's indices are drawn.
    public enum MeshTopology { Triangles = 0, Quads = 2, Lines = 3, LineStrip = 4, Points = 5 }

    // The skin of one vertex: four weights, then the four bones they belong to (32 bytes, the
    // native record's layout).
    public struct BoneWeight
    {
        private float m_Weight0, m_Weight1, m_Weight2, m_Weight3;
        private int m_BoneIndex0, m_BoneIndex1, m_BoneIndex2, m_BoneIndex3;

        public float weight0 { get { return m_Weight0; } set { m_Weight0 = value; } }
        public float weight1 { get { return m_Weight1; } set { m_Weight1 = value; } }
        public float weight2 { get { return m_Weight2; } set { m_Weight2 = value; } }
        public float weight3 { get { return m_Weight3; } set { m_Weight3 = value; } }
        public int boneIndex0 { get { return m_BoneIndex0; } set { m_BoneIndex0 = value; } }
        public int boneIndex1 { get { return m_BoneIndex1; } set { m_BoneIndex1 = value; } }
        public int boneIndex2 { get { return m_BoneIndex2; } set { m_BoneIndex2 = value; } }
        public int boneIndex3 { get { return m_BoneIndex3; } set { m_BoneIndex3 = value; } }
    }

    public sealed partial class Mesh
    {
        public Mesh() { Internal_Create(this); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void Internal_Create(Mesh mono);

        [MethodImpl(MethodImplOptions.InternalCall)] public extern void Clear(bool keepVertexLayout);
        public void Clear() { Clear(true); }

        public extern bool isReadable { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        internal extern bool canAccess { [MethodImpl(MethodImplOptions.InternalCall)] get; }

        public extern Vector3[] vertices { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern Vector3[] normals { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern Vector4[] tangents { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern Vector2[] uv { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern Vector2[] uv2 { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public Vector2[] uv1 { get { return uv2; } set { uv2 = value; } }

        public Bounds bounds
        {
            get { Bounds value; INTERNAL_get_bounds(out value); return value; }
            set { INTERNAL_set_bounds(ref value); }
        }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_bounds(out Bounds value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_bounds(ref Bounds value);

        public extern Color[] colors { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern Color32[] colors32 { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }

        [MethodImpl(MethodImplOptions.InternalCall)] public extern void RecalculateBounds();
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void RecalculateNormals();
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void Optimize();

        public extern int[] triangles { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern int[] GetTriangles(int submesh);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void SetTriangles(int[] triangles, int submesh);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern int[] GetIndices(int submesh);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void SetIndices(int[] indices, MeshTopology topology, int submesh);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern MeshTopology GetTopology(int submesh);

        public extern int vertexCount { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern int subMeshCount { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }

        [MethodImpl(MethodImplOptions.InternalCall)] public extern void SetTriangleStrip(int[] triangles, int submesh);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern int[] GetTriangleStrip(int submesh);

        [MethodImpl(MethodImplOptions.InternalCall)] public extern void CombineMeshes(CombineInstance[] combine, bool mergeSubMeshes, bool useMatrices);
        public void CombineMeshes(CombineInstance[] combine, bool mergeSubMeshes) { CombineMeshes(combine, mergeSubMeshes, true); }
        public void CombineMeshes(CombineInstance[] combine) { CombineMeshes(combine, true, true); }

        public extern BoneWeight[] boneWeights { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern Matrix4x4[] bindposes { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }

        [MethodImpl(MethodImplOptions.InternalCall)] public extern void MarkDynamic();
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void UploadMeshData(bool markNoLongerReadable);

        public extern int blendShapeCount { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern string GetBlendShapeName(int index);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern int GetBlendShapeIndex(string blendShapeName);
    }
}
