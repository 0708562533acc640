using System;
using System.Globalization;
using MorvoEngine;
using Object = MorvoEngine.Object;

// Joints as scripts drive them: the shared frame and break settings, the connected body (a
// destroyed one included), the hinge's records, the spring's distances, the character and
// configurable joints' limits, drives and targets, and destroyed joints.
public static class JointChecks
{
    static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }
    static string V(Vector3 v) { return F(v.x) + " " + F(v.y) + " " + F(v.z); }
    static string L(SoftJointLimit l) { return F(l.limit) + " " + F(l.bounciness) + " " + F(l.spring) + " " + F(l.damper); }
    static string D(JointDrive d) { return d.mode + " " + F(d.positionSpring) + " " + F(d.positionDamper) + " " + F(d.maximumForce); }
    static SoftJointLimit Limit(float limit) { SoftJointLimit l = new SoftJointLimit(); l.limit = limit; l.bounciness = 0.5f; l.spring = 2; l.damper = 3; return l; }
    static JointDrive Drive(float spring) { JointDrive d = new JointDrive(); d.mode = JointDriveMode.Position; d.positionSpring = spring; d.positionDamper = 1; d.maximumForce = 50; return d; }

    public static string Common(HingeJoint joint, Rigidbody other)
    {
        joint.axis = new Vector3(0, 0, 1); joint.anchor = new Vector3(0, 1, 0); joint.autoConfigureConnectedAnchor = false;
        joint.connectedAnchor = new Vector3(2, 0, 0); joint.enableCollision = true;
        joint.breakForce = float.PositiveInfinity; joint.breakTorque = 500;
        joint.connectedBody = other;
        string answer = V(joint.axis) + "," + V(joint.anchor) + "," + V(joint.connectedAnchor) + "," + joint.autoConfigureConnectedAnchor + "," +
                        joint.enableCollision + "," + F(joint.breakForce) + "," + F(joint.breakTorque) + "," + (joint.connectedBody == other) + "|";
        Object.DestroyImmediate(other);
        answer += (joint.connectedBody == null) + ",";
        joint.connectedBody = other;
        answer += (joint.connectedBody == null) + ",";
        joint.connectedBody = null;
        answer += (joint.connectedBody == null);
        return answer;
    }

    // A body destroyed before the call: its instance ID is passed on, nothing raised, none read back.
    public static string ConnectDestroyed(HingeJoint joint, Rigidbody gone)
    {
        joint.connectedBody = gone;
        return (joint.connectedBody == null).ToString();
    }

    public static string Hinge(HingeJoint hinge)
    {
        JointMotor motor = new JointMotor(); motor.targetVelocity = 90; motor.force = 10; motor.freeSpin = true;
        hinge.motor = motor;
        JointLimits limits = new JointLimits(); limits.min = -400; limits.max = 400; limits.minBounce = 0.25f; limits.maxBounce = 0.5f;
        hinge.limits = limits;
        JointSpring spring = new JointSpring(); spring.spring = 3; spring.damper = 4; spring.targetPosition = 45;
        hinge.spring = spring;
        hinge.useMotor = true; hinge.useLimits = true; hinge.useSpring = false;
        JointMotor m = hinge.motor; JointLimits l = hinge.limits; JointSpring s = hinge.spring;
        return F(m.targetVelocity) + " " + F(m.force) + " " + m.freeSpin + "," + F(l.min) + " " + F(l.max) + " " + F(l.minBounce) + " " +
               F(l.maxBounce) + "," + F(s.spring) + " " + F(s.damper) + " " + F(s.targetPosition) + "," + hinge.useMotor + "," +
               hinge.useLimits + "," + hinge.useSpring + "," + F(hinge.angle) + "," + F(hinge.velocity);
    }

    public static string Spring(SpringJoint joint)
    {
        joint.spring = 10; joint.damper = 0.5f; joint.minDistance = 0.25f; joint.maxDistance = 2;
        return F(joint.spring) + "," + F(joint.damper) + "," + F(joint.minDistance) + "," + F(joint.maxDistance);
    }

    public static string Character(CharacterJoint joint)
    {
        joint.swingAxis = new Vector3(1, 0, 0);
        joint.lowTwistLimit = Limit(-30); joint.highTwistLimit = Limit(60); joint.swing1Limit = Limit(40); joint.swing2Limit = Limit(20);
        joint.targetRotation = new Quaternion(0, 0, 0, 1); joint.targetAngularVelocity = new Vector3(1, 2, 3); joint.rotationDrive = Drive(7);
        return V(joint.swingAxis) + "," + L(joint.lowTwistLimit) + "," + L(joint.highTwistLimit) + "," + L(joint.swing1Limit) + "," +
               L(joint.swing2Limit) + "," + F(joint.targetRotation.w) + "," + V(joint.targetAngularVelocity) + "," + D(joint.rotationDrive);
    }

    public static string Configurable(ConfigurableJoint joint)
    {
        joint.secondaryAxis = new Vector3(0, 0, 1);
        joint.xMotion = ConfigurableJointMotion.Locked; joint.yMotion = ConfigurableJointMotion.Limited; joint.zMotion = ConfigurableJointMotion.Free;
        joint.angularXMotion = ConfigurableJointMotion.Limited; joint.angularYMotion = ConfigurableJointMotion.Locked;
        joint.angularZMotion = ConfigurableJointMotion.Limited;
        joint.linearLimit = Limit(1); joint.lowAngularXLimit = Limit(-20); joint.highAngularXLimit = Limit(20);
        joint.angularYLimit = Limit(30); joint.angularZLimit = Limit(40);
        joint.targetPosition = new Vector3(1, 1, 1); joint.targetVelocity = new Vector3(0, 2, 0);
        joint.xDrive = Drive(1); joint.yDrive = Drive(2); joint.zDrive = Drive(3);
        joint.targetRotation = new Quaternion(0, 0, 0, 1); joint.targetAngularVelocity = new Vector3(0, 0, 3);
        joint.rotationDriveMode = RotationDriveMode.Slerp;
        joint.angularXDrive = Drive(4); joint.angularYZDrive = Drive(5); joint.slerpDrive = Drive(6);
        joint.projectionMode = JointProjectionMode.PositionOnly; joint.projectionDistance = 0.5f; joint.projectionAngle = 10;
        joint.configuredInWorldSpace = true; joint.swapBodies = true;
        return V(joint.secondaryAxis) + "," + joint.xMotion + " " + joint.yMotion + " " + joint.zMotion + " " + joint.angularXMotion + " " +
               joint.angularYMotion + " " + joint.angularZMotion + "," + L(joint.linearLimit) + "," + F(joint.lowAngularXLimit.limit) + " " +
               F(joint.highAngularXLimit.limit) + " " + F(joint.angularYLimit.limit) + " " + F(joint.angularZLimit.limit) + "," +
               V(joint.targetPosition) + "," + V(joint.targetVelocity) + "," + F(joint.xDrive.positionSpring) + " " +
               F(joint.yDrive.positionSpring) + " " + F(joint.zDrive.positionSpring) + " " + F(joint.angularXDrive.positionSpring) + " " +
               F(joint.angularYZDrive.positionSpring) + " " + D(joint.slerpDrive) + "," + F(joint.targetRotation.w) + "," +
               V(joint.targetAngularVelocity) + "," + joint.rotationDriveMode + "," + joint.projectionMode + " " +
               F(joint.projectionDistance) + " " + F(joint.projectionAngle) + "," + joint.configuredInWorldSpace + "," + joint.swapBodies;
    }

    public static string Destroyed(HingeJoint hinge, ConfigurableJoint configurable)
    {
        Object.DestroyImmediate(hinge);
        Object.DestroyImmediate(configurable);
        return BindingChecks.Catch(delegate { Rigidbody b = hinge.connectedBody; }) + "|" +
               BindingChecks.Catch(delegate { hinge.connectedBody = null; }) + "|" +
               BindingChecks.Catch(delegate { JointMotor m = hinge.motor; }) + "|" +
               BindingChecks.Catch(delegate { hinge.limits = new JointLimits(); }) + "|" +
               BindingChecks.Catch(delegate { configurable.xDrive = new JointDrive(); }) + "|" +
               BindingChecks.Catch(delegate { configurable.xMotion = ConfigurableJointMotion.Free; });
    }
}
