using System;
using System.Globalization;
using MorvoEngine;
using Object = MorvoEngine.Object;

// 2D bodies as scripts drive them: stored values and their clamps, the body's state with and
// without a body, frame conversions, and destroyed bodies.
public static class Rigidbody2DChecks
{
    static string F(float value) { return Math.Round(value, 4).ToString(CultureInfo.InvariantCulture); }
    static string V(Vector2 v) { return F(v.x) + " " + F(v.y); }

    public static string Stored(Rigidbody2D body)
    {
        body.mass = 0; body.gravityScale = -5; body.drag = -1; body.angularDrag = 2000000;
        string answer = F(body.mass) + "," + F(body.gravityScale) + "," + F(body.drag) + "," + F(body.angularDrag) + "|";
        body.mass = float.NaN;
        body.interpolation = 2; body.sleepMode = 0; body.collisionDetectionMode = 1; body.fixedAngle = true;
        answer += F(body.mass) + "," + body.interpolation + "," + body.sleepMode + "," + body.collisionDetectionMode + "," + body.fixedAngle;
        return answer;
    }

    public static string WithBody(Rigidbody2D body)
    {
        body.position = new Vector2(1, 2); body.rotation = 90;
        body.velocity = new Vector2(3, 0); body.angularVelocity = 90;
        string answer = V(body.position) + "," + F(body.rotation) + "," + V(body.velocity) + "," + F(body.angularVelocity) + "," +
                        body.simulated + "," + body.IsAwake() + "|";
        answer += V(body.GetPoint(new Vector2(1, 3))) + "," + V(body.GetRelativePoint(new Vector2(1, 0))) + "," +
                  V(body.GetVector(new Vector2(0, 1))) + "," + V(body.GetRelativeVector(new Vector2(1, 0))) + "," +
                  V(body.worldCenterOfMass) + "|";
        body.position = new Vector2(float.NaN, 0);
        body.AddForce(new Vector2(float.PositiveInfinity, 0), 0);
        body.AddTorque(float.NaN, 7);
        body.Sleep();
        answer += V(body.position) + "," + body.IsSleeping() + "," + V(body.velocity) + ",";
        body.WakeUp();
        answer += body.IsAwake();
        return answer;
    }

    // A component whose game object is inactive has no body: it reads the transform and ignores moves.
    public static string WithoutBody(Rigidbody2D body)
    {
        body.position = new Vector2(5, 5); body.velocity = new Vector2(1, 1); body.AddForce(new Vector2(1, 0));
        return V(body.position) + "," + V(body.velocity) + "," + F(body.angularVelocity) + "," + body.IsAwake() + "," +
               body.IsSleeping() + "," + body.simulated + "," + V(body.centerOfMass) + "," + V(body.GetPointVelocity(new Vector2(1, 1)));
    }

    public static string Destroyed(Rigidbody2D body)
    {
        Object.DestroyImmediate(body);
        string answer = "";
        try { body.AddForce(new Vector2(1, 0)); answer += "none"; } catch (NullReferenceException) { answer += "raised"; }
        try { Vector2 v = body.GetPoint(new Vector2(1, 0)); answer += "none"; } catch (NullReferenceException) { answer += ",raised"; }
        return answer;
    }
}
