using MorvoEngine;

public static class MeshFilterChecks
{
    static string Name(Object o) { return o == null ? "null" : o.name; }

    // The filter's own mesh twice (the same instance), what the shared mesh then is, and the
    // shared mesh set to another mesh and to null.
    public static string OwnMesh(MeshFilter filter, Mesh other)
    {
        Mesh first = filter.mesh;
        Mesh second = filter.mesh;
        string answer = Name(first) + "," + object.ReferenceEquals(first, second) + "," + (filter.sharedMesh == first);
        filter.sharedMesh = other;
        answer += "|" + Name(filter.sharedMesh);
        filter.mesh = null;
        return answer + "|" + Name(filter.sharedMesh);
    }
}

public static class CombineInstanceChecks
{
    // A new record's mesh, a mesh set and read back (the same wrapper), and null set again.
    public static string MeshOfRecord(Mesh mesh)
    {
        CombineInstance record = new CombineInstance();
        string answer = (record.mesh == null) + ",";
        record.mesh = mesh;
        answer += (record.mesh == mesh) + "," + object.ReferenceEquals(record.mesh, mesh);
        record.mesh = null;
        return answer + "," + (record.mesh == null);
    }
}

public static class StaticBatchingChecks
{
    // Two meshes placed 10 apart become one mesh; one sub-mesh per record then points at the
    // second mesh's vertices through its offset.
    public static string CombineTwo(Mesh first, Mesh second, int firstVertexCount)
    {
        Matrix4x4 identity = new Matrix4x4();
        identity.m00 = identity.m11 = identity.m22 = identity.m33 = 1.0f;
        Matrix4x4 moved = identity;
        moved.m03 = 10.0f;
        StaticBatchingUtility.MeshRecord[] meshes = new StaticBatchingUtility.MeshRecord[2];
        meshes[0].meshInstanceID = first.GetInstanceID();
        meshes[0].transform = identity;
        meshes[0].lightmapTilingOffset = new Vector4 { x = 1, y = 1 };
        meshes[1].meshInstanceID = second.GetInstanceID();
        meshes[1].transform = moved;
        meshes[1].lightmapTilingOffset = new Vector4 { x = 1, y = 1 };
        Mesh combined = StaticBatchingUtility.InternalCombineVertices(meshes, "Batch");
        StaticBatchingUtility.SubMeshRecord[] subMeshes = new StaticBatchingUtility.SubMeshRecord[2];
        subMeshes[0].meshInstanceID = first.GetInstanceID();
        subMeshes[0].transform = identity;
        subMeshes[1].meshInstanceID = second.GetInstanceID();
        subMeshes[1].vertexOffset = firstVertexCount;
        subMeshes[1].transform = moved;
        StaticBatchingUtility.InternalCombineIndices(subMeshes, combined);
        StaticBatchingUtility.InternalCombineIndices(subMeshes, null);
        return combined.name + "|" + (StaticBatchingUtility.InternalCombineVertices(null, null) != null);
    }
}
