using System;
using System.Globalization;
using MorvoEngine;
using Object = MorvoEngine.Object;

// 2D colliders and materials as scripts drive them: stored shapes and their clamps, point lists and
// paths with the index checks, primitives, materials by reference, and counts a script makes up.
public static class Collider2DChecks
{
    static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }
    static string V(Vector2 v) { return F(v.x) + " " + F(v.y); }
    static string P(Vector2[] points)
    {
        string answer = points.Length + ":";
        foreach (Vector2 p in points) answer += " " + V(p);
        return answer;
    }
    // Rounded: the primitive's corners come from sine and cosine.
    static string Rounded(Vector2[] points)
    {
        string answer = points.Length + ":";
        foreach (Vector2 p in points)
            answer += " " + Math.Round(p.x, 4).ToString(CultureInfo.InvariantCulture) + " " + Math.Round(p.y, 4).ToString(CultureInfo.InvariantCulture);
        return answer;
    }
    static string Raised(Action action)
    {
        try { action(); return "none"; }
        catch (Exception e) { return e.GetType().Name + " " + e.Message; }
    }

    public static string Shapes(CircleCollider2D circle, BoxCollider2D box)
    {
        circle.center = new Vector2(1, 2); circle.radius = 2.5f;
        box.center = new Vector2(-1, 0.5f); box.size = new Vector2(3, 4);
        string answer = V(circle.center) + "," + F(circle.radius) + "|" + V(box.center) + "," + V(box.size) + "|";
        circle.radius = 0; box.size = new Vector2(0, 2);
        answer += F(circle.radius) + "," + V(box.size) + "|";
        circle.isTrigger = true;
        answer += circle.isTrigger + "," + (circle.attachedRigidbody == null) + "," + circle.shapeCount + "," +
                  circle.errorState + "," + circle.OverlapPoint(new Vector2(1, 2)) + "," + circle.OverlapPoint(new Vector2(9, 9));
        return answer;
    }

    public static string Edges(EdgeCollider2D edge)
    {
        edge.points = new Vector2[] { new Vector2(0, 0), new Vector2(1, 0), new Vector2(1, 1) };
        string answer = edge.pointCount + "," + edge.edgeCount + "," + P(edge.points) + "|";
        edge.points = new Vector2[] { new Vector2(5, 5) };
        edge.points = null;
        edge.points = new Vector2[] { new Vector2(0, 0), new Vector2(float.NaN, 0) };
        answer += P(edge.points) + "|";
        edge.Reset();
        answer += edge.pointCount;
        return answer;
    }

    public static string Paths(PolygonCollider2D polygon)
    {
        polygon.pathCount = 3;
        string answer = polygon.pathCount + ",";
        polygon.points = new Vector2[] { new Vector2(0, 0), new Vector2(2, 0), new Vector2(0, 2) };
        answer += polygon.pathCount + "," + P(polygon.GetPath(0)) + "," + polygon.GetTotalPointCount() + "|";
        answer += Raised(() => polygon.GetPath(1)) + "|" + Raised(() => polygon.GetPath(-1)) + "|" +
                  Raised(() => polygon.SetPath(-2, null)) + "|";
        polygon.SetPath(3, new Vector2[] { new Vector2(1, 1) });
        polygon.SetPath(int.MaxValue, null);
        answer += polygon.pathCount + "," + polygon.GetTotalPointCount() + "|";
        polygon.pathCount = 0;
        answer += P(polygon.points) + ",";
        polygon.SetPath(0, new Vector2[] { new Vector2(0, 0), new Vector2(1, 0), new Vector2(0, 1) });
        answer += polygon.pathCount + "," + P(polygon.points) + "|";
        polygon.pathCount = int.MaxValue;
        polygon.pathCount = -4;
        answer += polygon.pathCount + "|";
        polygon.CreatePrimitive(2);
        polygon.CreatePrimitive(4, new Vector2(0, 1));
        polygon.CreatePrimitive(4, new Vector2(float.NaN, 1));
        polygon.CreatePrimitive(int.MaxValue);
        answer += polygon.pathCount + ",";
        polygon.CreatePrimitive(4, new Vector2(2, 1), new Vector2(1, 0));
        answer += polygon.pathCount + "," + Rounded(polygon.points);
        return answer;
    }

    public static string Materials(BoxCollider2D box)
    {
        PhysicsMaterial2D material = new PhysicsMaterial2D("Rubber");
        material.bounciness = 2; material.friction = 200000;
        string answer = material.name + "," + F(material.bounciness) + "," + F(material.friction) + ",";
        material.bounciness = -1; material.friction = 0.25f;
        answer += F(material.bounciness) + "," + F(material.friction) + "|";
        box.sharedMaterial = material;
        answer += (box.sharedMaterial == material) + ",";
        Object.DestroyImmediate(material);
        answer += (box.sharedMaterial == null) + ",";
        box.sharedMaterial = null;
        answer += (box.sharedMaterial == null);
        return answer;
    }

    public static string Destroyed(CircleCollider2D circle, PolygonCollider2D polygon, PhysicsMaterial2D material)
    {
        Object.DestroyImmediate(circle);
        Object.DestroyImmediate(polygon);
        Object.DestroyImmediate(material);
        return Raised(() => { float r = circle.radius; }) + "|" + Raised(() => { Bounds b = circle.bounds; }) + "|" +
               Raised(() => polygon.GetPath(0)) + "|" + Raised(() => polygon.SetPath(0, null)) + "|" +
               Raised(() => polygon.CreatePrimitive(5)) + "|" + Raised(() => material.friction = 1);
    }
}
