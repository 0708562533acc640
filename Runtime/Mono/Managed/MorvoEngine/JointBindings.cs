using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    // The joints' value types, copied field by field in this order.
    public struct JointMotor
    {
        private float m_TargetVelocity;
        private float m_Force;
        private int m_FreeSpin;

        public float targetVelocity { get { return m_TargetVelocity; } set { m_TargetVelocity = value; } }
        public float force { get { return m_Force; } set { m_Force = value; } }
        public bool freeSpin { get { return m_FreeSpin != 0; } set { m_FreeSpin = value ? 1 : 0; } }
    }

    public struct JointSpring
    {
        public float spring;
        public float damper;
        public float targetPosition;
    }

    public struct JointLimits
    {
        private float m_Min;
        private float m_MinBounce;
        private float m_MinHardness;
        private float m_Max;
        private float m_MaxBounce;
        private float m_MaxHardness;

        public float min { get { return m_Min; } set { m_Min = value; } }
        public float minBounce { get { return m_MinBounce; } set { m_MinBounce = value; } }
        public float max { get { return m_Max; } set { m_Max = value; } }
        public float maxBounce { get { return m_MaxBounce; } set { m_MaxBounce = value; } }
    }

    public struct SoftJointLimit
    {
        private float m_Limit;
        private float m_Bounciness;
        private float m_Spring;
        private float m_Damper;

        public float limit { get { return m_Limit; } set { m_Limit = value; } }
        public float bounciness { get { return m_Bounciness; } set { m_Bounciness = value; } }
        public float spring { get { return m_Spring; } set { m_Spring = value; } }
        public float damper { get { return m_Damper; } set { m_Damper = value; } }
    }

    public enum JointDriveMode
    {
        None = 0,
        Position = 1,
        Velocity = 2,
        PositionAndVelocity = 3,
    }

    public struct JointDrive
    {
        private int m_Mode;
        private float m_PositionSpring;
        private float m_PositionDamper;
        private float m_MaximumForce;

        public JointDriveMode mode { get { return (JointDriveMode)m_Mode; } set { m_Mode = (int)value; } }
        public float positionSpring { get { return m_PositionSpring; } set { m_PositionSpring = value; } }
        public float positionDamper { get { return m_PositionDamper; } set { m_PositionDamper = value; } }
        public float maximumForce { get { return m_MaximumForce; } set { m_MaximumForce = value; } }
    }
}
