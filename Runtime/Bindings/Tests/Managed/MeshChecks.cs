using System;
using System.Globalization;
using MorvoEngine;
using Object = MorvoEngine.Object;

// Meshes made and edited from scripts.
public static class MeshChecks
{
    static string Catch(Action action) { return BindingChecks.Catch(action); }
    static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }
    static string Length(Array array) { return array == null ? "null" : array.Length.ToString(); }
    static string Ints(int[] values) { return values == null ? "null" : string.Join(" ", Array.ConvertAll(values, v => v.ToString())); }
    static Vector3 V(float x, float y, float z) { return new Vector3 { x = x, y = y, z = z }; }
    static string B(Bounds b) { return F(b.center.x) + "," + F(b.extents.x); }

    static Mesh Quad()
    {
        Mesh mesh = new Mesh();
        mesh.vertices = new Vector3[] { V(0, 0, 0), V(2, 0, 0), V(2, 1, 0), V(0, 1, 0) };
        mesh.triangles = new int[] { 0, 1, 2, 0, 2, 3 };
        return mesh;
    }

    // Channels: an absent one reads empty, a wrong length is refused, null removes; positions of
    // the same count keep the bounds, of another count move them at once; 65536 is too many.
    public static string Channels()
    {
        Mesh mesh = Quad();
        string answer = mesh.vertexCount + "," + mesh.subMeshCount + "," + mesh.isReadable + "," + Length(mesh.normals) + "," + Length(mesh.colors) + "," + Length(mesh.boneWeights) + "|";
        Vector3[] up = new Vector3[4];
        for (int i = 0; i < 4; ++i) up[i] = V(0, 0, 1);
        mesh.normals = up;
        mesh.normals = new Vector3[3];
        answer += Length(mesh.normals) + "," + F(mesh.normals[2].z) + ",";
        mesh.normals = null;
        answer += Length(mesh.normals) + "|";
        mesh.uv = new Vector2[] { new Vector2 { x = 1, y = 0.5f }, new Vector2(), new Vector2(), new Vector2() };
        mesh.uv2 = new Vector2[5];
        mesh.colors32 = new Color32[] { new Color32 { r = 255, a = 255 }, new Color32(), new Color32(), new Color32() };
        answer += F(mesh.uv[0].y) + "," + Length(mesh.uv2) + "," + F(mesh.colors[0].r) + "," + mesh.colors32[0].r + "|";
        answer += B(mesh.bounds) + ",";
        mesh.vertices = new Vector3[] { V(0, 0, 0), V(4, 0, 0), V(4, 1, 0), V(0, 1, 0) };
        answer += B(mesh.bounds) + ",";
        mesh.RecalculateBounds();
        answer += B(mesh.bounds) + ",";
        mesh.vertices = new Vector3[] { V(0, 0, 0), V(6, 0, 0), V(6, 1, 0), V(0, 1, 0), V(0, 0, 0) };
        answer += B(mesh.bounds) + ",";
        mesh.vertices = new Vector3[65536];
        answer += mesh.vertexCount + ",";
        mesh.vertices = new Vector3[2];
        answer += mesh.vertexCount + ",";
        mesh.vertices = null;
        answer += mesh.vertexCount + "|";
        Bounds set = new Bounds { center = V(7, 0, 0), extents = V(1, 1, 1) };
        mesh.bounds = set;
        answer += B(mesh.bounds);
        Object.DestroyImmediate(mesh);
        return answer;
    }

    // Indices by sub-mesh and topology, their refusals, and strips.
    public static string Indices()
    {
        Mesh mesh = Quad();
        mesh.subMeshCount = 2;
        mesh.SetTriangles(new int[7], 1);
        string answer = Length(mesh.GetIndices(1)) + ",";
        mesh.SetIndices(new int[] { 0, 1, 1, 2, 2, 3, 3 }, MeshTopology.Lines, 1);
        answer += Length(mesh.GetIndices(1)) + "," + mesh.GetTopology(1) + "," + Length(mesh.GetTriangles(1)) + ",";
        answer += mesh.GetTopology(-1) + "," + mesh.GetTopology(2) + "," + Length(mesh.GetTriangles(-1)) + "," + Length(mesh.GetIndices(5)) + "|";
        mesh.SetTriangles(new int[] { 0, 1, 9 }, 0);
        mesh.SetTriangles(new int[] { 0, 1, -1 }, 0);
        mesh.SetTriangles(new int[] { 0, 1, 2 }, 7);
        mesh.SetIndices(new int[] { 0, 1, 2 }, (MeshTopology)99, 0);
        mesh.SetIndices(new int[] { 0, 1, 2 }, (MeshTopology)(-1), 0);
        answer += Ints(mesh.GetIndices(0)) + "|";
        mesh.SetIndices(new int[] { 0, 1, 2, 3 }, MeshTopology.Quads, 0);
        answer += Ints(mesh.GetTriangles(0)) + "," + Ints(mesh.GetTriangleStrip(0)) + "|";
        mesh.SetTriangleStrip(new int[] { 0, 1, 3, 2 }, 0);
        answer += Ints(mesh.GetIndices(0)) + "|";
        mesh.SetTriangles(new int[] { 0, 1, 2, 0, 2, 3 }, 0);
        mesh.SetIndices(new int[] { 0, 1, 2 }, MeshTopology.Triangles, 1);
        answer += Ints(mesh.triangles) + "|";
        mesh.SetTriangles(null, 1);
        answer += Length(mesh.GetIndices(1)) + ",";
        mesh.SetTriangleStrip(null, 1);
        mesh.SetTriangleStrip(new int[] { 0, 1 }, 1);
        answer += Length(mesh.GetIndices(1)) + "|";
        mesh.subMeshCount = -1;
        mesh.subMeshCount = int.MaxValue;
        answer += mesh.subMeshCount + ",";
        mesh.triangles = null;
        answer += mesh.subMeshCount + "," + Length(mesh.triangles);
        Object.DestroyImmediate(mesh);
        return answer;
    }

    // Two triangles that share no edge make no single strip.
    public static string SeparateTriangles()
    {
        Mesh mesh = new Mesh();
        mesh.vertices = new Vector3[6];
        mesh.triangles = new int[] { 0, 1, 2, 3, 4, 5 };
        string answer = Length(mesh.GetTriangleStrip(0)) + "," + Length(mesh.GetTriangleStrip(3));
        Object.DestroyImmediate(mesh);
        return answer;
    }

    // Every guarded call on a mesh that does not allow access.
    public static string Unreadable(Mesh mesh)
    {
        string answer = mesh.isReadable + "," + mesh.vertexCount + "|";
        answer += Length(mesh.vertices) + Length(mesh.normals) + Length(mesh.tangents) + Length(mesh.uv) + Length(mesh.uv2) +
                  Length(mesh.colors) + Length(mesh.colors32) + Length(mesh.triangles) + Length(mesh.GetTriangles(0)) +
                  Length(mesh.GetIndices(0)) + "|";
        mesh.vertices = new Vector3[1];
        mesh.normals = null;
        mesh.tangents = null;
        mesh.uv = null;
        mesh.uv2 = null;
        mesh.colors = null;
        mesh.colors32 = null;
        mesh.triangles = null;
        mesh.SetTriangles(null, 0);
        mesh.SetIndices(null, MeshTopology.Points, 0);
        mesh.RecalculateBounds();
        mesh.RecalculateNormals();
        mesh.MarkDynamic();
        mesh.UploadMeshData(false);
        return answer + mesh.vertexCount + "," + mesh.subMeshCount;
    }

    // Skin and blend shape data.
    public static string Skin(Mesh shaped)
    {
        Mesh mesh = Quad();
        BoneWeight[] weights = new BoneWeight[4];
        weights[2].weight0 = 0.25f; weights[2].weight3 = 0.75f; weights[2].boneIndex3 = 9;
        mesh.boneWeights = new BoneWeight[3];
        string answer = Length(mesh.boneWeights) + ",";
        mesh.boneWeights = weights;
        BoneWeight back = mesh.boneWeights[2];
        answer += F(back.weight0) + "," + F(back.weight3) + "," + back.boneIndex3 + ",";
        mesh.boneWeights = null;
        answer += Length(mesh.boneWeights) + "|";
        Matrix4x4 pose = new Matrix4x4();
        pose.m03 = 5;
        mesh.bindposes = new Matrix4x4[] { pose, pose, pose };
        answer += mesh.bindposes.Length + "," + F(mesh.bindposes[1].m03) + ",";
        mesh.bindposes = null;
        answer += mesh.bindposes.Length + "|";
        answer += shaped.blendShapeCount + "," + shaped.GetBlendShapeName(1) + "," + shaped.GetBlendShapeIndex("Smile") + "," +
                  shaped.GetBlendShapeIndex("Frown") + "," + shaped.GetBlendShapeIndex(null) + "|";
        answer += Catch(delegate { shaped.GetBlendShapeName(2); }) + "|";
        mesh.Clear();
        answer += mesh.vertexCount + "," + mesh.subMeshCount;
        Object.DestroyImmediate(mesh);
        return answer;
    }

    // A destroyed mesh: the null-reference exception from every call that resolves it, but the
    // argument checks that come first still speak.
    public static string Destroyed()
    {
        Mesh mesh = Quad();
        Object.DestroyImmediate(mesh);
        string answer = Catch(delegate { mesh.vertices = new Vector3[3]; }) + "|";
        answer += Catch(delegate { mesh.GetIndices(0); }) + "|";
        answer += Catch(delegate { mesh.CombineMeshes(new CombineInstance[2]); }) + "|";
        answer += Catch(delegate { mesh.subMeshCount = -1; }) + "|";
        return answer + Catch(delegate { mesh.GetBlendShapeName(-1); });
    }

    // Combining: null entries and a destroyed source are reported and skipped, the destination
    // among the sources is refused, a bad sub-mesh index is reported.
    public static string Combine()
    {
        Mesh a = Quad();
        Mesh gone = Quad();
        Object.DestroyImmediate(gone);
        Matrix4x4 moved = new Matrix4x4();
        moved.m00 = moved.m11 = moved.m22 = moved.m33 = 1;
        moved.m03 = 10;
        CombineInstance[] parts = new CombineInstance[4];
        parts[0].mesh = a;
        parts[0].transform = moved;
        parts[1].mesh = gone;
        parts[3].mesh = a;
        parts[3].subMeshIndex = 5;
        Mesh target = new Mesh();
        target.CombineMeshes(parts, true, true);
        string answer = target.vertexCount + "," + target.subMeshCount + "," + B(target.bounds) + "|";
        target.CombineMeshes(null);
        answer += target.vertexCount + ",";
        CombineInstance[] self = new CombineInstance[1];
        self[0].mesh = target;
        target.CombineMeshes(self);
        answer += target.vertexCount;
        Object.DestroyImmediate(a);
        Object.DestroyImmediate(target);
        return answer;
    }
}
