using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    // A joint motor: speed in degrees per second (or units for sliders) and the largest force.
    public struct JointMotor2D
    {
        private float m_MotorSpeed;
        private float m_MaximumMotorForce;
        public float motorSpeed { get { return m_MotorSpeed; } set { m_MotorSpeed = value; } }
        public float maxMotorTorque { get { return m_MaximumMotorForce; } set { m_MaximumMotorForce = value; } }
    }

    // A hinge's angle range in degrees.
    public struct JointAngleLimit2D
    {
        private float m_LowerAngle;
        private float m_UpperAngle;
        public float min { get { return m_LowerAngle; } set { m_LowerAngle = value; } }
        public float max { get { return m_UpperAngle; } set { m_UpperAngle = value; } }
    }

    // A slider's translation range.
    public struct JointTranslationLimits2D
    {
        private float m_LowerTranslation;
        private float m_UpperTranslation;
        public float min { get { return m_LowerTranslation; } set { m_LowerTranslation = value; } }
        public float max { get { return m_UpperTranslation; } set { m_UpperTranslation = value; } }
    }

    // A wheel's suspension: damping ratio, frequency and the axis angle in degrees.
    public struct JointSuspension2D
    {
        private float m_DampingRatio;
        private float m_Frequency;
        private float m_Angle;
        public float dampingRatio { get { return m_DampingRatio; } set { m_DampingRatio = value; } }
        public float frequency { get { return m_Frequency; } set { m_Frequency = value; } }
        public float angle { get { return m_Angle; } set { m_Angle = value; } }
    }

    public partial class Joint2D : Behaviour
    {
        public extern Rigidbody2D connectedBody { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool collideConnected { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
    }

    public partial class AnchoredJoint2D : Joint2D
    {
        public Vector2 anchor { get { Vector2 v; INTERNAL_get_anchor(out v); return v; } set { INTERNAL_set_anchor(ref value); } }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_anchor(out Vector2 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_anchor(ref Vector2 value);
        public Vector2 connectedAnchor { get { Vector2 v; INTERNAL_get_connectedAnchor(out v); return v; } set { INTERNAL_set_connectedAnchor(ref value); } }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_connectedAnchor(out Vector2 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_connectedAnchor(ref Vector2 value);
    }

    public partial class SpringJoint2D : AnchoredJoint2D
    {
        public extern float distance { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float dampingRatio { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float frequency { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public Vector2 GetReactionForce(float timeStep) { Vector2 v; SpringJoint2D_CUSTOM_INTERNAL_GetReactionForce(this, timeStep, out v); return v; }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void SpringJoint2D_CUSTOM_INTERNAL_GetReactionForce(SpringJoint2D self, float timeStep, out Vector2 value);
        public float GetReactionTorque(float timeStep) { return INTERNAL_CALL_GetReactionTorque(this, timeStep); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern float INTERNAL_CALL_GetReactionTorque(SpringJoint2D self, float timeStep);
    }

    public partial class DistanceJoint2D : AnchoredJoint2D
    {
        public extern float distance { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool maxDistanceOnly { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public Vector2 GetReactionForce(float timeStep) { Vector2 v; DistanceJoint2D_CUSTOM_INTERNAL_GetReactionForce(this, timeStep, out v); return v; }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void DistanceJoint2D_CUSTOM_INTERNAL_GetReactionForce(DistanceJoint2D self, float timeStep, out Vector2 value);
        public float GetReactionTorque(float timeStep) { return INTERNAL_CALL_GetReactionTorque(this, timeStep); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern float INTERNAL_CALL_GetReactionTorque(DistanceJoint2D self, float timeStep);
    }

    public partial class HingeJoint2D : AnchoredJoint2D
    {
        public extern bool useMotor { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public JointMotor2D motor { get { JointMotor2D v; INTERNAL_get_motor(out v); return v; } set { INTERNAL_set_motor(ref value); } }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_motor(out JointMotor2D value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_motor(ref JointMotor2D value);
        public extern bool useLimits { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public JointAngleLimit2D limits { get { JointAngleLimit2D v; INTERNAL_get_limits(out v); return v; } set { INTERNAL_set_limits(ref value); } }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_limits(out JointAngleLimit2D value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_limits(ref JointAngleLimit2D value);
        public extern int limitState { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern float referenceAngle { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern float jointAngle { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern float jointSpeed { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public Vector2 GetReactionForce(float timeStep) { Vector2 v; HingeJoint2D_CUSTOM_INTERNAL_GetReactionForce(this, timeStep, out v); return v; }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void HingeJoint2D_CUSTOM_INTERNAL_GetReactionForce(HingeJoint2D self, float timeStep, out Vector2 value);
        public float GetReactionTorque(float timeStep) { return INTERNAL_CALL_GetReactionTorque(this, timeStep); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern float INTERNAL_CALL_GetReactionTorque(HingeJoint2D self, float timeStep);
        public float GetMotorTorque(float timeStep) { return INTERNAL_CALL_GetMotorTorque(this, timeStep); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern float INTERNAL_CALL_GetMotorTorque(HingeJoint2D self, float timeStep);
    }

    public partial class SliderJoint2D : AnchoredJoint2D
    {
        public extern float angle { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool useMotor { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public JointMotor2D motor { get { JointMotor2D v; INTERNAL_get_motor(out v); return v; } set { INTERNAL_set_motor(ref value); } }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_motor(out JointMotor2D value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_motor(ref JointMotor2D value);
        public extern bool useLimits { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public JointTranslationLimits2D limits { get { JointTranslationLimits2D v; INTERNAL_get_limits(out v); return v; } set { INTERNAL_set_limits(ref value); } }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_limits(out JointTranslationLimits2D value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_limits(ref JointTranslationLimits2D value);
        public extern int limitState { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern float referenceAngle { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern float jointTranslation { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern float jointSpeed { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public float GetMotorForce(float timeStep) { return INTERNAL_CALL_GetMotorForce(this, timeStep); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern float INTERNAL_CALL_GetMotorForce(SliderJoint2D self, float timeStep);
    }

    public partial class WheelJoint2D : AnchoredJoint2D
    {
        public JointSuspension2D suspension { get { JointSuspension2D v; INTERNAL_get_suspension(out v); return v; } set { INTERNAL_set_suspension(ref value); } }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_suspension(out JointSuspension2D value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_suspension(ref JointSuspension2D value);
        public extern bool useMotor { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public JointMotor2D motor { get { JointMotor2D v; INTERNAL_get_motor(out v); return v; } set { INTERNAL_set_motor(ref value); } }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_motor(out JointMotor2D value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_motor(ref JointMotor2D value);
        public extern float jointTranslation { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern float jointSpeed { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public float GetMotorTorque(float timeStep) { return INTERNAL_CALL_GetMotorTorque(this, timeStep); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern float INTERNAL_CALL_GetMotorTorque(WheelJoint2D self, float timeStep);
    }

}
