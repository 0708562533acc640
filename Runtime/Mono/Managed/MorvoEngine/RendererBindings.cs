using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    // The base of every renderer component.
    public partial class Renderer : Component {}

    // Geometry the renderers draw.
    public sealed partial class Mesh : Object {}

    // Draws the mesh of its game object's mesh filter.
    public sealed partial class MeshRenderer : Renderer {}

    // Holds the mesh its game object shows.
    public sealed partial class MeshFilter : Component
    {
        // The filter's own instance of its mesh, made on first use.
        public extern Mesh mesh { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern Mesh sharedMesh { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
    }

    // One mesh placed for combining: 72 bytes as the native side reads them.
    public struct CombineInstance
    {
        private int m_MeshInstanceID;
        private int m_SubMeshIndex;
        private Matrix4x4 m_Transform;

        public Mesh mesh { get { return InternalGetMesh(m_MeshInstanceID); } set { m_MeshInstanceID = value != null ? value.GetInstanceID() : 0; } }
        public int subMeshIndex { get { return m_SubMeshIndex; } set { m_SubMeshIndex = value; } }
        public Matrix4x4 transform { get { return m_Transform; } set { m_Transform = value; } }

        [MethodImpl(MethodImplOptions.InternalCall)] private static extern Mesh InternalGetMesh(int instanceID);
    }

    // The native half of static batching: one mesh holding the vertices of many placed meshes,
    // then one sub-mesh per batched renderer and material.
    public static class StaticBatchingUtility
    {
        // 84 bytes as the native side reads them.
        public struct MeshRecord
        {
            public int meshInstanceID;
            public Matrix4x4 transform;
            public Vector4 lightmapTilingOffset;
        }

        // 80 bytes as the native side reads them; the third field is not read.
        public struct SubMeshRecord
        {
            public int meshInstanceID;
            public int vertexOffset;
            public int gameObjectInstanceID;
            public int subMeshIndex;
            public Matrix4x4 transform;
        }

        [MethodImpl(MethodImplOptions.InternalCall)] public static extern Mesh InternalCombineVertices(MeshRecord[] meshes, string meshName);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void InternalCombineIndices(SubMeshRecord[] subMeshes, Mesh combinedMesh);
    }
}
