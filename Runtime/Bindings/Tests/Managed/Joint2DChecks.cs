using System;
using System.Globalization;
using MorvoEngine;
using Object = MorvoEngine.Object;

// 2D joints as scripts drive them: clamped settings, motors and limits that switch themselves on,
// connected bodies by reference, reactions for odd time steps, and destroyed joints.
public static class Joint2DChecks
{
    static string F(float value) { return Math.Round(value, 4).ToString(CultureInfo.InvariantCulture); }
    static string V(Vector2 v) { return F(v.x) + " " + F(v.y); }

    public static string Settings(HingeJoint2D hinge, SpringJoint2D spring, SliderJoint2D slider, WheelJoint2D wheel,
                                  DistanceJoint2D distance, Rigidbody2D other)
    {
        spring.distance = 0; spring.dampingRatio = 3; spring.frequency = -1;
        string answer = F(spring.distance) + "," + F(spring.dampingRatio) + "," + F(spring.frequency) + "|";
        JointMotor2D motor = new JointMotor2D(); motor.motorSpeed = 90; motor.maxMotorTorque = -5;
        hinge.useMotor = false; hinge.motor = motor;
        JointAngleLimit2D limits = new JointAngleLimit2D(); limits.min = -30; limits.max = 2000000;
        hinge.useLimits = false; hinge.limits = limits;
        answer += F(hinge.motor.motorSpeed) + " " + F(hinge.motor.maxMotorTorque) + "," + hinge.useMotor + "," +
                  F(hinge.limits.min) + " " + F(hinge.limits.max) + "," + hinge.useLimits + "," +
                  F(hinge.GetReactionTorque(0)) + "," + F(hinge.GetMotorTorque(float.NaN)) + "," + V(hinge.GetReactionForce(-1)) + "|";
        hinge.anchor = new Vector2(1, 2); hinge.connectedAnchor = new Vector2(3, 4); hinge.collideConnected = true;
        hinge.connectedBody = other;
        answer += V(hinge.anchor) + "," + V(hinge.connectedAnchor) + "," + hinge.collideConnected + "," + (hinge.connectedBody == other) + ",";
        hinge.connectedBody = null;
        answer += (hinge.connectedBody == null) + "|";
        slider.angle = -3000000;
        JointTranslationLimits2D range = new JointTranslationLimits2D(); range.min = -1; range.max = 2;
        slider.limits = range; slider.motor = motor;
        answer += F(slider.angle) + "," + F(slider.limits.min) + " " + F(slider.limits.max) + "," + slider.useLimits + "," +
                  slider.useMotor + "," + F(slider.GetMotorForce(0.0001f / 2)) + "|";
        JointSuspension2D suspension = new JointSuspension2D(); suspension.dampingRatio = 5; suspension.frequency = -2; suspension.angle = 45;
        wheel.suspension = suspension; wheel.motor = motor;
        answer += F(wheel.suspension.dampingRatio) + " " + F(wheel.suspension.frequency) + " " + F(wheel.suspension.angle) + "," +
                  F(wheel.motor.maxMotorTorque) + "," + wheel.useMotor + "|";
        distance.distance = 2000000; distance.maxDistanceOnly = true;
        answer += F(distance.distance) + "," + distance.maxDistanceOnly;
        return answer;
    }

    public static string Destroyed(HingeJoint2D hinge)
    {
        Object.DestroyImmediate(hinge);
        string answer = "";
        try { float t = hinge.GetReactionTorque(0.02f); answer += "none"; } catch (NullReferenceException) { answer += "raised"; }
        try { hinge.motor = new JointMotor2D(); answer += ",none"; } catch (NullReferenceException) { answer += ",raised"; }
        return answer;
    }
}
