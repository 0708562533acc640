using System;
using System.Globalization;
using MorvoEngine;
using Object = MorvoEngine.Object;

// Level-of-detail groups as scripts set them up.
public static class LODGroupChecks
{
    static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }
    static string P(Vector3 v) { return F(v.x) + " " + F(v.y) + " " + F(v.z); }

    // Bounds without renderers, then levels: refused when not getting smaller, clamped to eight,
    // heights clamped; bounds follow the renderers; forced levels.
    public static string Levels(LODGroup group, Renderer near, Renderer gone)
    {
        group.RecalculateBounds();
        string answer = P(group.localReferencePoint) + "," + F(group.size) + "|";
        group.SetLODS(new LOD[] { new LOD(1.5f, new Renderer[] { near, gone, null }), new LOD(0.3f, null), new LOD(-0.2f, new Renderer[0]) });
        answer += group.lodCount + "," + P(group.localReferencePoint) + "," + F(group.size) + "|";
        group.SetLODS(new LOD[] { new LOD(0.6f, null), new LOD(0.6f, null) });
        answer += group.lodCount + ",";
        LOD[] many = new LOD[10];
        for (int i = 0; i < many.Length; ++i) many[i] = new LOD(0.95f - 0.1f * i, null);
        group.SetLODS(many);
        answer += group.lodCount + ",";
        group.SetLODS(null);
        answer += group.lodCount + "|";
        group.SetLODS(new LOD[] { new LOD(0.5f, new Renderer[] { near }), new LOD(0.1f, null) });
        group.ForceLOD(1);
        group.ForceLOD(2);
        group.ForceLOD(-1);
        group.enabled = false;
        answer += group.enabled + ",";
        group.ForceLOD(0);
        group.enabled = true;
        group.size = 3;
        group.localReferencePoint = new Vector3 { x = 1 };
        return answer + F(group.size) + "," + F(group.localReferencePoint.x);
    }

    public static string Force(LODGroup group, int index)
    {
        group.ForceLOD(index);
        return "ok";
    }

    public static string Destroyed(LODGroup group)
    {
        Object.DestroyImmediate(group);
        return BindingChecks.Catch(delegate { group.SetLODS(new LOD[1]); }) + "|" + BindingChecks.Catch(delegate { group.ForceLOD(0); });
    }
}
