using System;
using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    public enum AvatarIKGoal { LeftFoot = 0, RightFoot = 1, LeftHand = 2, RightHand = 3 }
    public enum AvatarTarget { Root = 0, Body = 1, LeftFoot = 2, RightFoot = 3, LeftHand = 4, RightHand = 5 }
    public enum AnimatorCullingMode { AlwaysAnimate = 0, BasedOnRenderers = 1 }
    public enum AnimatorUpdateMode { Normal = 0, AnimatePhysics = 1, UnscaledTime = 2 }

    public partial class RuntimeAnimatorController : Object {}

    // The position and rotation weights of a target match.
    public struct MatchTargetWeightMask
    {
        Vector3 m_PositionXYZWeight;
        float m_RotationWeight;
        public MatchTargetWeightMask(Vector3 positionXYZWeight, float rotationWeight)
        {
            m_PositionXYZWeight = positionXYZWeight;
            m_RotationWeight = rotationWeight;
        }
    }

    // One layer's state as the engine fills it.
    public partial struct AnimatorStateInfo
    {
        public int nameHash { get { return m_Name; } }
        public int fullPathHash { get { return m_Path; } }
        public float normalizedTime { get { return m_NormalizedTime; } }
        public float length { get { return m_Length; } }
        public int tagHash { get { return m_Tag; } }
        public bool loop { get { return m_Loop != 0; } }
        public bool IsName(string name) { int hash = Animator.StringToHash(name); return hash == m_Name || hash == m_Path; }
        public bool IsTag(string tag) { return Animator.StringToHash(tag) == m_Tag; }
    }

    public partial struct AnimatorTransitionInfo
    {
        public int nameHash { get { return m_Name; } }
        public int userNameHash { get { return m_UserName; } }
        public float normalizedTime { get { return m_NormalizedTime; } }
    }

    public partial struct AnimationInfo
    {
        public AnimationClip clip { get { return m_ClipInstanceID != 0 ? ClipInstanceToScriptingObject(m_ClipInstanceID) : null; } }
        public float weight { get { return m_Weight; } }
        [MethodImpl(MethodImplOptions.InternalCall)] static extern AnimationClip ClipInstanceToScriptingObject(int instanceID);
    }

    // Plays an animator controller on its game object.
    public sealed partial class Animator : Behaviour
    {
        public extern bool isOptimizable { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern bool isHuman { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern bool hasRootMotion { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern float humanScale { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern Vector3 deltaPosition { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern Quaternion deltaRotation { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public Vector3 rootPosition { get { Vector3 v; INTERNAL_get_rootPosition(out v); return v; } set { INTERNAL_set_rootPosition(ref value); } }
        [MethodImpl(MethodImplOptions.InternalCall)] extern void INTERNAL_get_rootPosition(out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void INTERNAL_set_rootPosition(ref Vector3 value);
        public Quaternion rootRotation { get { Quaternion q; INTERNAL_get_rootRotation(out q); return q; } set { INTERNAL_set_rootRotation(ref value); } }
        [MethodImpl(MethodImplOptions.InternalCall)] extern void INTERNAL_get_rootRotation(out Quaternion value);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void INTERNAL_set_rootRotation(ref Quaternion value);
        public extern bool applyRootMotion { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern AnimatorUpdateMode updateMode { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool hasTransformHierarchy { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern bool allowConstantClipSamplingOptimization { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float gravityWeight { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public Vector3 bodyPosition { get { Vector3 v; INTERNAL_get_bodyPosition(out v); return v; } set { INTERNAL_set_bodyPosition(ref value); } }
        [MethodImpl(MethodImplOptions.InternalCall)] extern void INTERNAL_get_bodyPosition(out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void INTERNAL_set_bodyPosition(ref Vector3 value);
        public Quaternion bodyRotation { get { Quaternion q; INTERNAL_get_bodyRotation(out q); return q; } set { INTERNAL_set_bodyRotation(ref value); } }
        [MethodImpl(MethodImplOptions.InternalCall)] extern void INTERNAL_get_bodyRotation(out Quaternion value);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void INTERNAL_set_bodyRotation(ref Quaternion value);
        public extern bool stabilizeFeet { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern int layerCount { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern float feetPivotActive { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float pivotWeight { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern Vector3 pivotPosition { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern bool isMatchingTarget { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern float speed { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern Vector3 targetPosition { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern Quaternion targetRotation { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern Transform avatarRoot { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern AnimatorCullingMode cullingMode { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float playbackTime { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float recorderStartTime { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float recorderStopTime { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern RuntimeAnimatorController runtimeAnimatorController { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern Avatar avatar { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool layersAffectMassCenter { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float leftFeetBottomHeight { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern float rightFeetBottomHeight { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern bool isInManagerList { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern bool logWarnings { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool fireEvents { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }

        [MethodImpl(MethodImplOptions.InternalCall)] public extern Vector3 GetIKPosition(AvatarIKGoal goal);
        public void SetIKPosition(AvatarIKGoal goal, Vector3 goalPosition) { INTERNAL_CALL_SetIKPosition(this, goal, ref goalPosition); }
        [MethodImpl(MethodImplOptions.InternalCall)] static extern void INTERNAL_CALL_SetIKPosition(Animator self, AvatarIKGoal goal, ref Vector3 goalPosition);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern Quaternion GetIKRotation(AvatarIKGoal goal);
        public void SetIKRotation(AvatarIKGoal goal, Quaternion goalRotation) { INTERNAL_CALL_SetIKRotation(this, goal, ref goalRotation); }
        [MethodImpl(MethodImplOptions.InternalCall)] static extern void INTERNAL_CALL_SetIKRotation(Animator self, AvatarIKGoal goal, ref Quaternion goalRotation);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern float GetIKPositionWeight(AvatarIKGoal goal);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void SetIKPositionWeight(AvatarIKGoal goal, float value);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern float GetIKRotationWeight(AvatarIKGoal goal);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void SetIKRotationWeight(AvatarIKGoal goal, float value);
        public void SetLookAtPosition(Vector3 lookAtPosition) { INTERNAL_CALL_SetLookAtPosition(this, ref lookAtPosition); }
        [MethodImpl(MethodImplOptions.InternalCall)] static extern void INTERNAL_CALL_SetLookAtPosition(Animator self, ref Vector3 lookAtPosition);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void SetLookAtWeight(float weight, float bodyWeight, float headWeight, float eyesWeight, float clampWeight);
        public void SetLookAtWeight(float weight) { SetLookAtWeight(weight, 0.0f, 1.0f, 0.0f, 0.5f); }

        [MethodImpl(MethodImplOptions.InternalCall)] public extern string GetLayerName(int layerIndex);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern float GetLayerWeight(int layerIndex);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void SetLayerWeight(int layerIndex, float weight);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern AnimatorStateInfo GetCurrentAnimatorStateInfo(int layerIndex);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern AnimatorStateInfo GetNextAnimatorStateInfo(int layerIndex);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern AnimatorTransitionInfo GetAnimatorTransitionInfo(int layerIndex);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern AnimationInfo[] GetCurrentAnimationClipState(int layerIndex);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern AnimationInfo[] GetNextAnimationClipState(int layerIndex);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern bool IsInTransition(int layerIndex);

        public void MatchTarget(Vector3 matchPosition, Quaternion matchRotation, AvatarTarget targetBodyPart, MatchTargetWeightMask weightMask, float startNormalizedTime, float targetNormalizedTime)
        {
            INTERNAL_CALL_MatchTarget(this, ref matchPosition, ref matchRotation, targetBodyPart, ref weightMask, startNormalizedTime, targetNormalizedTime);
        }
        public void MatchTarget(Vector3 matchPosition, Quaternion matchRotation, AvatarTarget targetBodyPart, MatchTargetWeightMask weightMask, float startNormalizedTime)
        {
            MatchTarget(matchPosition, matchRotation, targetBodyPart, weightMask, startNormalizedTime, 1.0f);
        }
        [MethodImpl(MethodImplOptions.InternalCall)] static extern void INTERNAL_CALL_MatchTarget(Animator self, ref Vector3 matchPosition, ref Quaternion matchRotation, AvatarTarget targetBodyPart, ref MatchTargetWeightMask weightMask, float startNormalizedTime, float targetNormalizedTime);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void InterruptMatchTarget(bool completeMatch);
        public void InterruptMatchTarget() { InterruptMatchTarget(true); }

        [MethodImpl(MethodImplOptions.InternalCall)] public extern void CrossFade(int stateNameHash, float transitionDuration, int layer, float normalizedTime);
        public void CrossFade(int stateNameHash, float transitionDuration, int layer) { CrossFade(stateNameHash, transitionDuration, layer, float.NegativeInfinity); }
        public void CrossFade(string stateName, float transitionDuration, int layer, float normalizedTime) { CrossFade(StringToHash(stateName), transitionDuration, layer, normalizedTime); }
        public void CrossFade(string stateName, float transitionDuration) { CrossFade(StringToHash(stateName), transitionDuration, -1, float.NegativeInfinity); }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void Play(int stateNameHash, int layer, float normalizedTime);
        public void Play(int stateNameHash, int layer) { Play(stateNameHash, layer, float.NegativeInfinity); }
        public void Play(string stateName, int layer, float normalizedTime) { Play(StringToHash(stateName), layer, normalizedTime); }
        public void Play(string stateName) { Play(StringToHash(stateName), -1, float.NegativeInfinity); }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void SetTarget(AvatarTarget targetIndex, float targetNormalizedTime);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern bool IsControlled(Transform transform);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern bool IsBoneTransform(Transform transform);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern Transform GetBoneTransform(int humanBoneId);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void StartPlayback();
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void StopPlayback();
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void StartRecording(int frameCount);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void StopRecording();
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern int StringToHash(string name);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern string GetStats();
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void Update(float deltaTime);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void Rebind();

        public void SetFloat(string name, float value) { SetFloatString(name, value); }
        public void SetFloat(string name, float value, float dampTime, float deltaTime) { SetFloatStringDamp(name, value, dampTime, deltaTime); }
        public void SetFloat(int id, float value) { SetFloatID(id, value); }
        public void SetFloat(int id, float value, float dampTime, float deltaTime) { SetFloatIDDamp(id, value, dampTime, deltaTime); }
        public float GetFloat(string name) { return GetFloatString(name); }
        public float GetFloat(int id) { return GetFloatID(id); }
        public void SetBool(string name, bool value) { SetBoolString(name, value); }
        public void SetBool(int id, bool value) { SetBoolID(id, value); }
        public bool GetBool(string name) { return GetBoolString(name); }
        public bool GetBool(int id) { return GetBoolID(id); }
        public void SetInteger(string name, int value) { SetIntegerString(name, value); }
        public void SetInteger(int id, int value) { SetIntegerID(id, value); }
        public int GetInteger(string name) { return GetIntegerString(name); }
        public int GetInteger(int id) { return GetIntegerID(id); }
        public void SetTrigger(string name) { SetTriggerString(name); }
        public void SetTrigger(int id) { SetTriggerID(id); }
        public void ResetTrigger(string name) { ResetTriggerString(name); }
        public void ResetTrigger(int id) { ResetTriggerID(id); }
        public bool IsParameterControlledByCurve(string name) { return IsParameterControlledByCurveString(name); }
        public bool IsParameterControlledByCurve(int id) { return IsParameterControlledByCurveID(id); }

        [MethodImpl(MethodImplOptions.InternalCall)] extern void SetFloatString(string name, float value);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void SetFloatID(int id, float value);
        [MethodImpl(MethodImplOptions.InternalCall)] extern float GetFloatString(string name);
        [MethodImpl(MethodImplOptions.InternalCall)] extern float GetFloatID(int id);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void SetFloatStringDamp(string name, float value, float dampTime, float deltaTime);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void SetFloatIDDamp(int id, float value, float dampTime, float deltaTime);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void SetBoolString(string name, bool value);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void SetBoolID(int id, bool value);
        [MethodImpl(MethodImplOptions.InternalCall)] extern bool GetBoolString(string name);
        [MethodImpl(MethodImplOptions.InternalCall)] extern bool GetBoolID(int id);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void SetIntegerString(string name, int value);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void SetIntegerID(int id, int value);
        [MethodImpl(MethodImplOptions.InternalCall)] extern int GetIntegerString(string name);
        [MethodImpl(MethodImplOptions.InternalCall)] extern int GetIntegerID(int id);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void SetTriggerString(string name);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void SetTriggerID(int id);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void ResetTriggerString(string name);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void ResetTriggerID(int id);
        [MethodImpl(MethodImplOptions.InternalCall)] extern bool IsParameterControlledByCurveString(string name);
        [MethodImpl(MethodImplOptions.InternalCall)] extern bool IsParameterControlledByCurveID(int id);
    }
}
