using System;
using System.Globalization;
using MorvoEngine;
using Object = MorvoEngine.Object;

// 3D physics as scripts use it: settings, queries against colliders, rigid bodies and constant forces.
public static class PhysicsChecks
{
    static string Catch(Action action) { return BindingChecks.Catch(action); }
    static string F(float value) { return value.ToString("0.###", CultureInfo.InvariantCulture); }
    static string V(Vector3 v) { return F(v.x) + " " + F(v.y) + " " + F(v.z); }
    static string Name(Collider collider) { return collider == null ? "null" : collider.gameObject.name; }

    // Settings through their stored forms (negated, squared, clamped), layer rules and the no-op.
    public static string Settings()
    {
        Vector3 gravity = Physics.gravity;
        Physics.gravity = new Vector3(0, -4, 1);
        string answer = V(Physics.gravity) + "|";
        Physics.gravity = gravity;
        Physics.bounceThreshold = 2;
        Physics.sleepVelocity = 0.15f;
        Physics.sleepAngularVelocity = 0.5f;
        Physics.maxAngularVelocity = 9;
        Physics.minPenetrationForPenalty = 0.02f;
        answer += F(Physics.bounceThreshold) + "," + F(Physics.sleepVelocity) + "," + F(Physics.sleepAngularVelocity) + "," +
                  F(Physics.maxAngularVelocity) + "," + F(Physics.minPenetrationForPenalty) + "|";
        Physics.solverIterationCount = 0;
        answer += Physics.solverIterationCount + ",";
        Physics.solverIterationCount = 500;
        answer += Physics.solverIterationCount + ",";
        Physics.solverIterationCount = 7;
        answer += Physics.solverIterationCount + "|";
        Physics.penetrationPenaltyForce = 5;
        answer += F(Physics.penetrationPenaltyForce) + "|";
        Physics.IgnoreLayerCollision(3, 4, true);
        answer += Physics.GetIgnoreLayerCollision(4, 3) + ",";
        Physics.IgnoreLayerCollision(4, 3, false);
        answer += Physics.GetIgnoreLayerCollision(3, 4) + ",";
        Physics.IgnoreLayerCollision(32, 0, true);
        answer += Physics.GetIgnoreLayerCollision(32, 0) + "," + Physics.GetIgnoreLayerCollision(31, 0);
        return answer;
    }

    // A ray along +z through two unit boxes at z = 5 and z = 9, with a long direction.
    public static string Queries(Collider near, Collider far)
    {
        RaycastHit hit;
        bool found = Physics.Raycast(new Vector3(0, 0, 0), new Vector3(0, 0, 10), out hit, 100, -1);
        string answer = found + "," + F(hit.distance) + "," + V(hit.point) + "," + V(hit.normal) + "," + Name(hit.collider) + "," +
                        hit.transform.gameObject.name + "," + F(hit.textureCoord.x) + "|";
        found = Physics.Raycast(new Vector3(0, 0, 0), new Vector3(0, 0, 0), out hit, 100, -1);
        answer += found + "," + Name(hit.collider) + "," + F(hit.distance) + "|";
        answer += Physics.Raycast(new Vector3(0, 0, 0), new Vector3(0, 0, 1), 4, -1) + "," +
                  Physics.Raycast(new Vector3(0, 0, 0), new Vector3(0, 0, 1), 5, -1) + "," +
                  Physics.Raycast(new Vector3(0, 0, 0), new Vector3(0, 0, 1), 100, 1 << 5) + "|";
        RaycastHit[] all = Physics.RaycastAll(new Vector3(0, 0, 0), new Vector3(0, 0, 3), 100, -1);
        string names = "";
        foreach (RaycastHit each in all)
            names += Name(each.collider) + ";";
        answer += all.Length + "," + names + "," + Physics.RaycastAll(new Vector3(0, 0, 0), new Vector3(0, 0, 0), 100, -1).Length + "|";
        found = Physics.SphereCast(new Vector3(0, 0, 0), 0.25f, new Vector3(0, 0, 1), out hit, 100, -1);
        answer += found + "," + F(hit.distance) + "," + Name(hit.collider) + "," +
                  Physics.SphereCastAll(new Vector3(0, 0, 0), 0.25f, new Vector3(0, 0, 1), 100, -1).Length + "|";
        Collider[] overlapping = Physics.OverlapSphere(new Vector3(0, 0, 5), 1, -1);
        answer += overlapping.Length + "," + (overlapping.Length > 0 ? Name(overlapping[0]) : "") + "," +
                  Physics.CheckSphere(new Vector3(0, 0, 9), 1, -1) + "," + Physics.CheckSphere(new Vector3(0, 5, 0), 1, -1) + "," +
                  Physics.CheckCapsule(new Vector3(0, 0, 4), new Vector3(0, 0, 6), 0.1f, -1) + "|";
        answer += Catch(delegate { Physics.IgnoreCollision(null, far, true); }) + "|" +
                  Catch(delegate { Physics.IgnoreCollision(near, null, true); });
        return answer;
    }

    // A body without gravity pushed by a force: its velocity changes in the step, not at once.
    public static string Push(Rigidbody body, ConstantForce constant)
    {
        body.useGravity = false;
        body.AddForce(new Vector3(0, 50, 0), ForceMode.Force);
        constant.force = new Vector3(1, 2, 3);
        constant.relativeTorque = new Vector3(0, 0, 4);
        body.constraints = (RigidbodyConstraints)(-1);
        string answer = V(body.velocity) + "," + V(constant.force) + "," + V(constant.relativeForce) + "," + V(constant.relativeTorque) + "," +
                        (int)body.constraints + "," + body.freezeRotation + "|";
        body.constraints = RigidbodyConstraints.None;
        body.freezeRotation = true;
        body.mass = 2;
        body.drag = 0.5f;
        body.detectCollisions = false;
        body.sleepVelocity = 0.3f;
        body.solverIterationCount = 9;
        answer += (int)body.constraints + "," + F(body.mass) + "," + F(body.drag) + "," + body.detectCollisions + "," +
                  F(body.sleepVelocity) + "," + body.solverIterationCount;
        body.detectCollisions = true;
        body.constraints = RigidbodyConstraints.None;
        body.mass = 1;
        body.drag = 0;
        return answer;
    }

    public static string AfterStep(Rigidbody body)
    {
        return F(body.velocity.y) + "," + F(body.GetPointVelocity(body.worldCenterOfMass).y);
    }

    // A sweep of a unit box body along +z towards a box at z = 5, a ray back into the body's own box,
    // then the same body destroyed.
    public static string Sweep(Rigidbody body, Collider wall)
    {
        RaycastHit hit;
        bool found = body.SweepTest(new Vector3(0, 0, 2), out hit, 100);
        string answer = found + "," + F(hit.distance) + "," + Name(hit.collider) + "," + (hit.rigidbody == null) + ",";
        found = Physics.Raycast(new Vector3(0, 0, 0.75f), new Vector3(0, 0, -1), out hit, 100, -1);
        answer += found + "," + Name(hit.collider) + "," + (hit.rigidbody == body) + "," + hit.transform.gameObject.name + "," + body.SweepTestAll(new Vector3(0, 0, 1), 100).Length + "," +
                        body.SweepTestAll(new Vector3(0, 0, 0), 100).Length + "|";
        answer += V(body.ClosestPointOnBounds(new Vector3(0, 0, 10))) + "|";
        Object.DestroyImmediate(body);
        answer += body.SweepTest(new Vector3(0, 0, 0), out hit, 100) + "," + body.SweepTestAll(new Vector3(0, 0, 0), 100).Length + "," +
                  Catch(delegate { body.SweepTest(new Vector3(0, 0, 1), out hit, 100); }) + "|";
        answer += Catch(delegate { body.ClosestPointOnBounds(new Vector3(0, 0, 1)); }) + "|" + Catch(delegate { body.AddForce(new Vector3(0, 1, 0)); });
        return answer;
    }

    // The active pair is ignored; a pair with an inactive collider is refused with a message.
    public static string Ignore(Collider first, Collider second, Collider asleep)
    {
        return Catch(delegate { Physics.IgnoreCollision(first, second, true); }) + "|" +
               Catch(delegate { Physics.IgnoreCollision(first, asleep, true); });
    }

    // Hit arrays built while the collector runs between calls keep every wrapper.
    public static string UnderCollection(Collider near)
    {
        int intact = 0;
        for (int round = 0; round < 50; ++round)
        {
            RaycastHit[] all = Physics.RaycastAll(new Vector3(0, 0, 0), new Vector3(0, 0, 1), 100, -1);
            Collider[] overlapping = Physics.OverlapSphere(new Vector3(0, 0, 5), 1, -1);
            GC.Collect();
            if (all.Length == 2 && all[0].collider != null && all[1].collider != null && overlapping.Length == 1 && overlapping[0] == near)
                ++intact;
        }
        return intact.ToString();
    }
}

// Mouse messages for objects with colliders: the camera's ray through the mouse picks them.
public static class MouseRayChecks
{
    // A camera at the origin looking along +z; answers the centre of its pixel rectangle.
    public static string MakeCamera()
    {
        MouseMessageReceiver.Log = "";
        MouseMessageReceiver.DestroyOnEnter = false;
        GameObject eye = new GameObject("MouseRayCamera");
        eye.AddComponent(typeof(Camera));
        Rect rect = ((Camera)eye.GetComponent(typeof(Camera))).pixelRect;
        return (rect.x + rect.width / 2) + "," + (rect.y + rect.height / 2);
    }

    public static string Receive(GameObject target)
    {
        target.AddComponent(typeof(MouseMessageReceiver));
        return "receiving";
    }

    public static string DropCamera()
    {
        Object.DestroyImmediate(GameObject.Find("MouseRayCamera"));
        return "dropped";
    }
}
