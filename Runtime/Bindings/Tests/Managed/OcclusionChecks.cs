using System;
using System.Globalization;
using MorvoEngine;

// Occlusion areas and portals as scripts change them.
public static class OcclusionChecks
{
    static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }

    public static string Area(OcclusionArea area)
    {
        area.center = new Vector3 { x = 1, y = 2, z = 3 };
        area.size = new Vector3 { x = 4, y = 5, z = 6 };
        return F(area.center.y) + "," + F(area.size.z);
    }

    public static string Portal(OcclusionPortal portal)
    {
        string answer = portal.open + ",";
        portal.open = false;
        return answer + portal.open;
    }

    public static string Destroyed(OcclusionArea area, OcclusionPortal portal)
    {
        MorvoEngine.Object.DestroyImmediate(area);
        MorvoEngine.Object.DestroyImmediate(portal);
        return BindingChecks.Catch(delegate { area.size = new Vector3(); }) + "|" + BindingChecks.Catch(delegate { portal.open = true; });
    }
}
