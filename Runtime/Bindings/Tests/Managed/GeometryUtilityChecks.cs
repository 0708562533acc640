using System;
using System.Globalization;
using System.Reflection;
using System.Threading;
using MorvoEngine;

// Frustum planes and the box-inside-planes test as scripts call them.
public static class GeometryUtilityChecks
{
    static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }
    static Vector3 V(float x, float y, float z) { return new Vector3 { x = x, y = y, z = z }; }
    static Bounds B(float x, float extent) { return new Bounds { center = V(x, 0, 0), extents = V(extent, extent, extent) }; }

    static Matrix4x4 Identity() { return new Matrix4x4 { m00 = 1, m11 = 1, m22 = 1, m33 = 1 }; }

    static string Planes(Plane[] planes)
    {
        string answer = "";
        foreach (Plane p in planes)
            answer += F(p.normal.x) + " " + F(p.normal.y) + " " + F(p.normal.z) + " " + F(p.distance) + ";";
        return answer;
    }

    public static string FrustumAndBoxes()
    {
        // The identity's frustum is the cube -1..1 on each axis.
        Plane[] planes = GeometryUtility.CalculateFrustumPlanes(Identity());
        string answer = Planes(planes) + "|";
        answer += GeometryUtility.TestPlanesAABB(planes, B(0, 0.5f)) + "," + GeometryUtility.TestPlanesAABB(planes, B(1.4f, 0.5f)) + "," +
                  GeometryUtility.TestPlanesAABB(planes, B(1.6f, 0.5f)) + "," + GeometryUtility.TestPlanesAABB(new Plane[0], B(100, 1)) + "|";
        // Forty planes: every one is tested, the last one too.
        Plane[] many = new Plane[40];
        for (int i = 0; i < many.Length; ++i)
        {
            many[i].normal = V(1, 0, 0);
            many[i].distance = 10;
        }
        many[39].distance = -10;
        answer += GeometryUtility.TestPlanesAABB(many, B(0, 1)) + "," + GeometryUtility.TestPlanesAABB(many, B(10, 1)) + "|";
        answer += BindingChecks.Catch(delegate { GeometryUtility.TestPlanesAABB(null, B(0, 1)); }) + "|";
        // A short array gets the planes that fit; null is refused.
        MethodInfo extract = typeof(GeometryUtility).GetMethod("INTERNAL_CALL_Internal_ExtractPlanes", BindingFlags.NonPublic | BindingFlags.Static);
        Plane[] two = new Plane[2];
        extract.Invoke(null, new object[] { two, Identity() });
        answer += Planes(two) + "|";
        try { extract.Invoke(null, new object[] { null, Identity() }); answer += "ok"; }
        catch (TargetInvocationException e) { answer += e.InnerException.GetType().FullName + ": " + e.InnerException.Message; }
        // Pure math: a script thread may call it.
        bool inside = false;
        Thread thread = new Thread(delegate() { inside = GeometryUtility.TestPlanesAABB(GeometryUtility.CalculateFrustumPlanes(Identity()), B(0, 0.5f)); });
        thread.Start();
        thread.Join();
        return answer + "|" + inside;
    }
}
