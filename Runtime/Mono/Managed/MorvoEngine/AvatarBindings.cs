using System;
using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    // A character rig as the animation system sees it: its skeleton, poses and, for humanoids, the
    // human bones with their muscle frames.
    public sealed partial class Avatar : Object
    {
        private Avatar() {}
        public extern bool isValid { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern bool isHuman { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] internal extern void SetMuscleMinMax(int muscleId, float min, float max);
        [MethodImpl(MethodImplOptions.InternalCall)] internal extern void SetParameter(int parameterId, float value);
        [MethodImpl(MethodImplOptions.InternalCall)] internal extern float GetAxisLength(int humanId);
        [MethodImpl(MethodImplOptions.InternalCall)] internal extern Quaternion GetPreRotation(int humanId);
        [MethodImpl(MethodImplOptions.InternalCall)] internal extern Quaternion GetPostRotation(int humanId);
        internal Quaternion GetZYPostQ(int humanId, Quaternion parentQ, Quaternion q) { return INTERNAL_CALL_GetZYPostQ(this, humanId, ref parentQ, ref q); }
        [MethodImpl(MethodImplOptions.InternalCall)] static extern Quaternion INTERNAL_CALL_GetZYPostQ(Avatar self, int humanId, ref Quaternion parentQ, ref Quaternion q);
        internal Quaternion GetZYRoll(int humanId, Vector3 uvw) { return INTERNAL_CALL_GetZYRoll(this, humanId, ref uvw); }
        [MethodImpl(MethodImplOptions.InternalCall)] static extern Quaternion INTERNAL_CALL_GetZYRoll(Avatar self, int humanId, ref Vector3 uvw);
        [MethodImpl(MethodImplOptions.InternalCall)] internal extern Vector3 GetLimitSign(int humanId);
    }

    // The range of a human bone in degrees; the defaults of the human tables unless useDefaultValues is off.
    public struct HumanLimit
    {
        Vector3 m_Min;
        Vector3 m_Max;
        Vector3 m_Center;
        float m_AxisLength;
        int m_UseDefaultValues;
        public bool useDefaultValues { get { return m_UseDefaultValues != 0; } set { m_UseDefaultValues = value ? 1 : 0; } }
        public Vector3 min { get { return m_Min; } set { m_Min = value; } }
        public Vector3 max { get { return m_Max; } set { m_Max = value; } }
        public Vector3 center { get { return m_Center; } set { m_Center = value; } }
        public float axisLength { get { return m_AxisLength; } set { m_AxisLength = value; } }
    }

    // Which transform (by name) plays which human bone.
    public struct HumanBone
    {
        string m_BoneName;
        string m_HumanName;
        public HumanLimit limit;
        public string boneName { get { return m_BoneName; } set { m_BoneName = value; } }
        public string humanName { get { return m_HumanName; } set { m_HumanName = value; } }
    }

    // A transform's reference pose by name.
    public struct SkeletonBone
    {
        public string name;
        public Vector3 position;
        public Quaternion rotation;
        public Vector3 scale;
        public int transformModified;
    }

    public struct HumanDescription
    {
        public HumanBone[] human;
        public SkeletonBone[] skeleton;
        internal float m_ArmTwist;
        internal float m_ForeArmTwist;
        internal float m_UpperLegTwist;
        internal float m_LegTwist;
        internal float m_ArmStretch;
        internal float m_LegStretch;
        internal float m_FeetSpacing;
        public float upperArmTwist { get { return m_ArmTwist; } set { m_ArmTwist = value; } }
        public float lowerArmTwist { get { return m_ForeArmTwist; } set { m_ForeArmTwist = value; } }
        public float upperLegTwist { get { return m_UpperLegTwist; } set { m_UpperLegTwist = value; } }
        public float lowerLegTwist { get { return m_LegTwist; } set { m_LegTwist = value; } }
        public float armStretch { get { return m_ArmStretch; } set { m_ArmStretch = value; } }
        public float legStretch { get { return m_LegStretch; } set { m_LegStretch = value; } }
        public float feetSpacing { get { return m_FeetSpacing; } set { m_FeetSpacing = value; } }
    }

    // Builds avatars from a game object's transform hierarchy; failures are logged and answer an
    // avatar that is not valid.
    public sealed class AvatarBuilder
    {
        public static Avatar BuildHumanAvatar(GameObject go, HumanDescription monoHumanDescription) { return INTERNAL_CALL_BuildHumanAvatar(go, ref monoHumanDescription); }
        [MethodImpl(MethodImplOptions.InternalCall)] static extern Avatar INTERNAL_CALL_BuildHumanAvatar(GameObject go, ref HumanDescription monoHumanDescription);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern Avatar BuildGenericAvatar(GameObject go, string rootMotionTransformName);
    }

    // The human bones and muscles every humanoid shares.
    public sealed class HumanTrait
    {
        public static extern int MuscleCount { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern string[] MuscleName { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern int BoneCount { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern string[] BoneName { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern int MuscleFromBone(int i, int dofIndex);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern int BoneFromMuscle(int i);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern bool RequiredBone(int i);
        public static extern int RequiredBoneCount { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern bool HasCollider(Avatar avatar, int i);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern float GetMuscleDefaultMin(int i);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern float GetMuscleDefaultMax(int i);
    }
}
