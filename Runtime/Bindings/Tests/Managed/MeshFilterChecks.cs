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
