using System;
using System.Globalization;
using MorvoEngine;
using Object = MorvoEngine.Object;

// Colliders and physic materials as scripts drive them: stored shapes, the collider's own material
// copy, bounds, ray casts that cannot hit, the wheel's records, and destroyed colliders.
public static class ColliderChecks
{
    static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }
    static string V(Vector3 v) { return F(v.x) + " " + F(v.y) + " " + F(v.z); }

    public static string Shapes(BoxCollider box, SphereCollider sphere, CapsuleCollider capsule, RaycastCollider ray)
    {
        box.center = new Vector3(1, 2, 3); box.size = new Vector3(4, 5, 6);
        sphere.center = new Vector3(0, 1, 0); sphere.radius = 2.5f;
        capsule.center = new Vector3(0, 0, 1); capsule.radius = 0.25f; capsule.height = 3; capsule.direction = 2;
        ray.center = new Vector3(0, -1, 0); ray.length = 7;
        return V(box.center) + "," + V(box.size) + "|" + V(sphere.center) + "," + F(sphere.radius) + "|" +
               V(capsule.center) + "," + F(capsule.radius) + "," + F(capsule.height) + "," + capsule.direction + "|" +
               V(ray.center) + "," + F(ray.length);
    }

    // The collider's own copy: made once, named after the shared material, which stays as it was.
    public static string Materials(BoxCollider withMaterial, SphereCollider without)
    {
        PhysicMaterial shared = new PhysicMaterial("Ice");
        shared.dynamicFriction = 0.05f; shared.staticFriction = 0.1f; shared.bounciness = 0.5f;
        shared.frictionCombine = PhysicMaterialCombine.Minimum; shared.bounceCombine = PhysicMaterialCombine.Maximum;
        shared.frictionDirection2 = new Vector3(0, 0, 2); shared.dynamicFriction2 = 0.3f; shared.staticFriction2 = 0.2f;
        string answer = shared.name + "," + F(shared.dynamicFriction) + "," + F(shared.staticFriction) + "," +
                        F(shared.bounciness) + "," + shared.frictionCombine + "," + shared.bounceCombine + "," +
                        V(shared.frictionDirection2) + "," + F(shared.dynamicFriction2) + "," + F(shared.staticFriction2) + "|";
        withMaterial.sharedMaterial = shared;
        PhysicMaterial own = withMaterial.material;
        answer += (withMaterial.sharedMaterial == shared) + "," + own.name + "," + F(own.dynamicFriction) + "," +
                  (own == shared) + "," + (withMaterial.material == own) + "," + (withMaterial.sharedMaterial == own) + "," +
                  shared.name + "|";
        PhysicMaterial fresh = without.material;
        answer += fresh.name + "," + (without.material == fresh) + "|";
        withMaterial.material = null;
        answer += (withMaterial.sharedMaterial == null) + ",";
        Object.DestroyImmediate(shared);
        without.sharedMaterial = shared;
        answer += (without.sharedMaterial == null);
        return answer;
    }

    // A unit box: a ray that misses clears the hit's collider, one whose direction is ten long hits
    // at unit distances, degenerate rays hit nothing; bounds, the closest point and the flags.
    public static string Queries(BoxCollider box)
    {
        RaycastHit hit;
        string answer = box.Raycast(new Ray(new Vector3(0, 5, 0), new Vector3(0, -1, 0)), out hit, 100) + "," + (hit.collider == null) + ",";
        answer += box.Raycast(new Ray(new Vector3(1, 5, 3), new Vector3(0, -10, 0)), out hit, 100) + "," + (hit.collider == box) + "," +
                  F(hit.distance) + "," + V(hit.point) + "," + V(hit.normal) + ",";
        answer += box.Raycast(new Ray(new Vector3(1, 5, 3), new Vector3(0, -1, 0)), out hit, 2) + "," + (hit.collider == null) + ",";
        answer += box.Raycast(new Ray(new Vector3(0, 5, 0), new Vector3(0, 0, 0)), out hit, 100) + ",";
        answer += box.Raycast(new Ray(new Vector3(float.NaN, 5, 0), new Vector3(0, -1, 0)), out hit, float.NaN) + "|";
        Bounds bounds = box.bounds;
        answer += V(bounds.center) + "," + V(bounds.extents) + "," + V(box.ClosestPointOnBounds(new Vector3(3, 4, 5))) + "|";
        box.isTrigger = true; box.enabled = false;
        answer += box.isTrigger + "," + box.enabled + "," + (box.attachedRigidbody == null);
        box.enabled = true;
        return answer;
    }

    public static string Mesh(MeshCollider collider, Mesh mesh)
    {
        collider.convex = true; collider.smoothSphereCollisions = true;
        string answer = collider.convex + "," + collider.smoothSphereCollisions + ",";
        collider.sharedMesh = mesh;
        answer += (collider.sharedMesh == mesh) + ",";
        Object.DestroyImmediate(mesh);
        answer += (collider.sharedMesh == null) + ",";
        collider.sharedMesh = mesh;
        answer += (collider.sharedMesh == null) + ",";
        collider.sharedMesh = null;
        answer += (collider.sharedMesh == null);
        return answer;
    }

    // A wheel without a body: the records read back whole, the kit-only values read 0, no contact
    // and the caller's record untouched.
    public static string Wheel(WheelCollider wheel)
    {
        wheel.center = new Vector3(0, -0.5f, 0); wheel.radius = 0.4f; wheel.suspensionDistance = 0.2f; wheel.mass = 20;
        JointSpring spring = new JointSpring(); spring.spring = 100; spring.damper = 5; spring.targetPosition = 0.5f;
        wheel.suspensionSpring = spring;
        WheelFrictionCurve curve = new WheelFrictionCurve();
        curve.extremumSlip = 1; curve.extremumValue = 2; curve.asymptoteSlip = 3; curve.asymptoteValue = 4; curve.stiffness = 5;
        wheel.forwardFriction = curve;
        curve.stiffness = 6;
        wheel.sidewaysFriction = curve;
        wheel.motorTorque = 10; wheel.brakeTorque = 20; wheel.steerAngle = 30;
        JointSpring s = wheel.suspensionSpring;
        WheelFrictionCurve f = wheel.forwardFriction;
        string answer = V(wheel.center) + "," + F(wheel.radius) + "," + F(wheel.suspensionDistance) + "," + F(wheel.mass) + "," +
                        F(s.spring) + " " + F(s.damper) + " " + F(s.targetPosition) + "," +
                        F(f.extremumSlip) + " " + F(f.extremumValue) + " " + F(f.asymptoteSlip) + " " + F(f.asymptoteValue) + " " +
                        F(f.stiffness) + "," + F(wheel.sidewaysFriction.stiffness) + "|";
        answer += F(wheel.motorTorque) + "," + F(wheel.brakeTorque) + "," + F(wheel.steerAngle) + "," + wheel.isGrounded + "," +
                  F(wheel.rpm) + ",";
        WheelHit hit = new WheelHit();
        hit.force = 42; hit.collider = wheel;
        answer += wheel.GetGroundHit(out hit) + "," + F(hit.force) + "," + (hit.collider == wheel) + "|";
        wheel.sharedMaterial = new PhysicMaterial("Rubber");
        answer += (wheel.sharedMaterial == null);
        return answer;
    }

    public static string Destroyed(BoxCollider box, WheelCollider wheel, MeshCollider mesh, PhysicMaterial material)
    {
        Object.DestroyImmediate(box.gameObject);
        Object.DestroyImmediate(wheel);
        Object.DestroyImmediate(mesh);
        Object.DestroyImmediate(material);
        RaycastHit hit = new RaycastHit();
        hit.point = new Vector3(1, 1, 1);
        Vector3 closest = new Vector3(9, 9, 9);
        return BindingChecks.Catch(delegate { bool b = box.enabled; }) + "|" +
               BindingChecks.Catch(delegate { PhysicMaterial m = box.material; }) + "|" +
               BindingChecks.Catch(delegate { box.Raycast(new Ray(new Vector3(0, 0, 0), new Vector3(0, 1, 0)), out hit, 1); }) + "|" +
               BindingChecks.Catch(delegate { closest = box.ClosestPointOnBounds(new Vector3(1, 2, 3)); }) + "|" +
               BindingChecks.Catch(delegate { box.size = new Vector3(1, 1, 1); }) + "|" +
               BindingChecks.Catch(delegate { WheelHit w; wheel.GetGroundHit(out w); }) + "|" +
               BindingChecks.Catch(delegate { wheel.forwardFriction = new WheelFrictionCurve(); }) + "|" +
               BindingChecks.Catch(delegate { mesh.sharedMesh = null; }) + "|" +
               BindingChecks.Catch(delegate { material.bounciness = 1; }) + "|" +
               (hit.collider == null) + "," + V(closest);
    }
}
