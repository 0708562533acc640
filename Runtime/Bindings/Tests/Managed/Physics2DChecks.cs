using System;
using System.Globalization;
using MorvoEngine;
using Object = MorvoEngine.Object;

// The 2D settings, the layer matrix, ignored pairs and the scene queries as scripts use them.
public static class Physics2DChecks
{
    static string F(float value) { return Math.Round(value, 4).ToString(CultureInfo.InvariantCulture); }
    static string V(Vector2 v) { return F(v.x) + " " + F(v.y); }
    static string N(Object o) { return o == null ? "null" : o.name; }

    public static string Settings()
    {
        Physics2D.velocityIterations = 0; Physics2D.positionIterations = -5;
        string answer = Physics2D.velocityIterations + "," + Physics2D.positionIterations + ",";
        Physics2D.velocityIterations = 2;
        answer += Physics2D.velocityIterations + ",";
        Physics2D.timeToSleep = 0; Physics2D.baumgarteScale = 2000000; Physics2D.maxRotationSpeed = float.NaN;
        answer += F(Physics2D.timeToSleep) + "," + F(Physics2D.baumgarteScale) + "," + F(Physics2D.maxRotationSpeed) + ",";
        Physics2D.timeToSleep = 0.5f;
        Physics2D.gravity = new Vector2(0, -20); Physics2D.raycastsHitTriggers = true; Physics2D.deleteStopsCallbacks = true;
        answer += V(Physics2D.gravity) + "," + Physics2D.raycastsHitTriggers + "," + Physics2D.deleteStopsCallbacks + "|";
        Physics2D.IgnoreLayerCollision(3, 8, true);
        answer += Physics2D.GetIgnoreLayerCollision(8, 3) + "," + Physics2D.GetIgnoreLayerCollision(3, 9) + ",";
        Physics2D.IgnoreLayerCollision(32, 3, true);
        Physics2D.IgnoreLayerCollision(3, 8, false);
        answer += Physics2D.GetIgnoreLayerCollision(3, 8) + "," + Physics2D.GetIgnoreLayerCollision(-1, 3);
        return answer;
    }

    public static string Pairs(Collider2D a, Collider2D b)
    {
        Physics2D.IgnoreCollision(a, b, true);
        string answer = Physics2D.GetIgnoreCollision(b, a) + "," + Physics2D.GetIgnoreCollision(a, a) + "," +
                        Physics2D.GetIgnoreCollision(a, null) + ",";
        Physics2D.IgnoreCollision(a, null, true);
        Physics2D.IgnoreCollision(b, a, false);
        answer += Physics2D.GetIgnoreCollision(a, b);
        return answer;
    }

    // Five unit boxes at x = 2, 4, 6, 8, 10 on the x axis.
    public static string Casts()
    {
        RaycastHit2D hit = Physics2D.Raycast(new Vector2(0, 0), new Vector2(5, 0), 2);
        string answer = N(hit.collider) + "|";
        hit = Physics2D.Raycast(new Vector2(0, 0), new Vector2(5, 0));
        answer += N(hit.collider) + "," + V(hit.point) + "," + V(hit.normal) + "," + F(hit.distance) + "," + F(hit.fraction) + "|";
        hit = Physics2D.Raycast(new Vector2(4, 0), new Vector2(1, 0), 10);
        answer += N(hit.collider) + "," + F(hit.distance) + "," + F(hit.fraction) + "," + V(hit.normal) + "|";
        RaycastHit2D[] two = new RaycastHit2D[2];
        RaycastHit2D[] ten = new RaycastHit2D[10];
        answer += Physics2D.RaycastNonAlloc(new Vector2(0, 0), new Vector2(1, 0), two, 100) + " " + N(two[0].collider) + " " + N(two[1].collider) + ",";
        answer += Physics2D.RaycastNonAlloc(new Vector2(0, 0), new Vector2(1, 0), ten, 100) + " " + N(ten[4].collider) + " " + N(ten[5].collider) + ",";
        answer += Physics2D.RaycastNonAlloc(new Vector2(0, 0), new Vector2(1, 0), null, 100) + "|";
        RaycastHit2D[] all = Physics2D.RaycastAll(new Vector2(0, 0), new Vector2(1, 0), 7);
        answer += all.Length + "," + Physics2D.LinecastAll(new Vector2(12, 0), new Vector2(0, 0)).Length + "," +
                  N(Physics2D.Linecast(new Vector2(12, 0), new Vector2(0, 0)).collider) + "," +
                  Physics2D.CircleCastAll(new Vector2(0, 2), 1.6f, new Vector2(1, 0), 100).Length + "," +
                  Physics2D.CircleCastAll(new Vector2(0, 2), 0, new Vector2(1, 0), 100).Length + "," +
                  N(Physics2D.BoxCast(new Vector2(0, 0), new Vector2(1, 1), 45, new Vector2(1, 0), 100).collider) + "," +
                  Physics2D.BoxCastNonAlloc(new Vector2(0, 0), new Vector2(1, 1), 0, new Vector2(1, 0), ten, 100) + "|";
        answer += Physics2D.RaycastAll(new Vector2(0, 0), new Vector2(1, 0), 100, ~0, 5, 1).Length + "," +
                  Physics2D.RaycastAll(new Vector2(0, 0), new Vector2(1, 0), 100, 1 << 4).Length + "," +
                  Physics2D.RaycastAll(new Vector2(float.NaN, 0), new Vector2(1, 0), 100).Length + "|";
        hit = Physics2D.GetRayIntersection(new Ray(new Vector3(6, 0, -10), new Vector3(0, 0, 1)));
        answer += N(hit.collider) + "," + F(hit.distance) + "," + Physics2D.GetRayIntersectionAll(new Ray(new Vector3(6, 0, -10), new Vector3(1, 0, 0))).Length + "," +
                  Physics2D.GetRayIntersectionNonAlloc(new Ray(new Vector3(6, 0, -10), new Vector3(0, 0, 1)), two);
        return answer;
    }

    // The boxes at x = 2 (z 5) and an overlapping circle at x = 2 (z 1).
    public static string Overlaps()
    {
        Collider2D[] one = new Collider2D[1];
        Collider2D[] all = Physics2D.OverlapPointAll(new Vector2(2, 0));
        string answer = N(Physics2D.OverlapPoint(new Vector2(2, 0))) + "," + all.Length + " " + N(all[0]) + " " + N(all[1]) + "," +
                        Physics2D.OverlapPointNonAlloc(new Vector2(2, 0), one) + " " + N(one[0]) + "," +
                        Physics2D.OverlapPointNonAlloc(new Vector2(2, 0), null) + "|";
        answer += N(Physics2D.OverlapCircle(new Vector2(3.4f, 0), 0.3f)) + "," + Physics2D.OverlapCircleAll(new Vector2(3, 0), 1.2f).Length + "," +
                  Physics2D.OverlapCircleNonAlloc(new Vector2(3, 0), 1.2f, one) + "|";
        answer += N(Physics2D.OverlapArea(new Vector2(3.8f, -1), new Vector2(4.2f, 1))) + "," +
                  Physics2D.OverlapAreaAll(new Vector2(0, -1), new Vector2(7, 1)).Length + "," +
                  Physics2D.OverlapAreaNonAlloc(new Vector2(0, -1), new Vector2(7, 1), one) + "," +
                  Physics2D.OverlapPointAll(new Vector2(2, 0), ~0, 2, 10).Length;
        return answer;
    }
}
