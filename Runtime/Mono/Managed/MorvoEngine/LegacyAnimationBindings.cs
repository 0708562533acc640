using System;
using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    // The numbers cross to the engine unchanged.
    public enum WrapMode { Once = 1, Loop = 2, PingPong = 4, Default = 0, ClampForever = 8, Clamp = 1 }
    public enum PlayMode { StopSameLayer = 0, StopAll = 4 }
    public enum QueueMode { CompleteOthers = 0, PlayNow = 2 }
    public enum AnimationBlendMode { Blend = 0, Additive = 1 }
    public enum AnimationCullingType { AlwaysAnimate = 0, BasedOnRenderers = 1 }

    public partial class Motion : Object {}

    public partial class GameObject
    {
        // Poses this object and its children as the clip would at the time, under the clip's wrap mode.
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void SampleAnimation(AnimationClip animation, float time);
    }

    // A clip of keyframed curves and events; legacy clips can be built and changed by scripts.
    public sealed partial class AnimationClip : Motion
    {
        public AnimationClip() { Internal_CreateAnimationClip(this); }
        [MethodImpl(MethodImplOptions.InternalCall)] static extern void Internal_CreateAnimationClip(AnimationClip self);
        public extern float length { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        internal extern float startTime { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        internal extern float stopTime { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern float frameRate { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void SetCurve(string relativePath, Type type, string propertyName, AnimationCurve curve);
        public void EnsureQuaternionContinuity() { INTERNAL_CALL_EnsureQuaternionContinuity(this); }
        [MethodImpl(MethodImplOptions.InternalCall)] static extern void INTERNAL_CALL_EnsureQuaternionContinuity(AnimationClip self);
        public void ClearCurves() { INTERNAL_CALL_ClearCurves(this); }
        [MethodImpl(MethodImplOptions.InternalCall)] static extern void INTERNAL_CALL_ClearCurves(AnimationClip self);
        public extern WrapMode wrapMode { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void AddEvent(AnimationEvent evt);
        public Bounds localBounds
        {
            get { Bounds value; INTERNAL_get_localBounds(out value); return value; }
            set { INTERNAL_set_localBounds(ref value); }
        }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_localBounds(out Bounds value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_localBounds(ref Bounds value);
    }

    public partial struct Keyframe
    {
        public Keyframe(float time, float value) { this.time = time; this.value = value; inTangent = 0; outTangent = 0; }
    }

    // A keyframed float curve.
    public partial class AnimationCurve
    {
        [MethodImpl(MethodImplOptions.InternalCall)] public extern float Evaluate(float time);
        public Keyframe[] keys { get { return GetKeys(); } set { SetKeys(value); } }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern int AddKey(float time, float value);
        public int AddKey(Keyframe key) { return INTERNAL_CALL_AddKey_Internal(this, ref key); }
        [MethodImpl(MethodImplOptions.InternalCall)] static extern int INTERNAL_CALL_AddKey_Internal(AnimationCurve self, ref Keyframe key);
        public int MoveKey(int index, Keyframe key) { return INTERNAL_CALL_MoveKey(this, index, ref key); }
        [MethodImpl(MethodImplOptions.InternalCall)] static extern int INTERNAL_CALL_MoveKey(AnimationCurve self, int index, ref Keyframe key);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void RemoveKey(int index);
        public Keyframe this[int index] { get { return GetKey_Internal(index); } }
        public extern int length { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void SetKeys(Keyframe[] keys);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern Keyframe GetKey_Internal(int index);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern Keyframe[] GetKeys();
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void SmoothTangents(int index, float weight);
        public extern WrapMode preWrapMode { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern WrapMode postWrapMode { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
    }

    // One event of a clip. Events made by scripts own their record (m_Source 1); events handed to a
    // callback read the engine's record and may not change it.
    public sealed partial class AnimationEvent
    {
        public AnimationEvent() { m_Source = 1; Create(); }
        ~AnimationEvent() { if (m_Source == 1) Destroy(); }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void Create();
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void Destroy();
        public extern float time { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern string functionName { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern string data { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern string stringParameter { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float floatParameter { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern int intParameter { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern Object objectReferenceParameter { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern int messageOptions { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern AnimationState animationState { [MethodImpl(MethodImplOptions.InternalCall)] get; }
    }

    // The legacy animation component.
    public sealed partial class Animation : Behaviour
    {
        public extern AnimationClip clip { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool playAutomatically { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern WrapMode wrapMode { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public void Stop() { INTERNAL_CALL_Stop(this); }
        [MethodImpl(MethodImplOptions.InternalCall)] static extern void INTERNAL_CALL_Stop(Animation self);
        public void Stop(string name) { Internal_StopByName(name); }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void Internal_StopByName(string name);
        public void Rewind(string name) { Internal_RewindByName(name); }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void Internal_RewindByName(string name);
        public void Rewind() { INTERNAL_CALL_Rewind(this); }
        [MethodImpl(MethodImplOptions.InternalCall)] static extern void INTERNAL_CALL_Rewind(Animation self);
        public void Sample() { INTERNAL_CALL_Sample(this); }
        [MethodImpl(MethodImplOptions.InternalCall)] static extern void INTERNAL_CALL_Sample(Animation self);
        public extern bool isPlaying { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern bool IsPlaying(string name);
        public AnimationState this[string name] { get { return GetState(name); } }
        public bool Play() { return Play(PlayMode.StopSameLayer); }
        public bool Play(PlayMode mode) { return PlayDefaultAnimation(mode); }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern bool Play(string animation, PlayMode mode);
        public bool Play(string animation) { return Play(animation, PlayMode.StopSameLayer); }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void CrossFade(string animation, float fadeLength, PlayMode mode);
        public void CrossFade(string animation) { CrossFade(animation, 0.3f, PlayMode.StopSameLayer); }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void Blend(string animation, float targetWeight, float fadeLength);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern AnimationState CrossFadeQueued(string animation, float fadeLength, QueueMode queue, PlayMode mode);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern AnimationState PlayQueued(string animation, QueueMode queue, PlayMode mode);
        public void AddClip(AnimationClip clip, string newName) { AddClip(clip, newName, Int32.MinValue, Int32.MaxValue, false); }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void AddClip(AnimationClip clip, string newName, int firstFrame, int lastFrame, bool addLoopFrame);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void RemoveClip(AnimationClip clip);
        public void RemoveClip(string clipName) { RemoveClip2(clipName); }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void RemoveClip2(string clipName);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern int GetClipCount();
        [MethodImpl(MethodImplOptions.InternalCall)] private extern bool PlayDefaultAnimation(PlayMode mode);
        public void SyncLayer(int layer) { INTERNAL_CALL_SyncLayer(this, layer); }
        [MethodImpl(MethodImplOptions.InternalCall)] static extern void INTERNAL_CALL_SyncLayer(Animation self, int layer);
        [MethodImpl(MethodImplOptions.InternalCall)] internal extern AnimationState GetState(string name);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern AnimationState GetStateAtIndex(int index);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern int GetStateCount();
        public extern bool animatePhysics { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool animateOnlyIfVisible { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern AnimationCullingType cullingType { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public Bounds localBounds
        {
            get { Bounds value; INTERNAL_get_localBounds(out value); return value; }
            set { INTERNAL_set_localBounds(ref value); }
        }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_localBounds(out Bounds value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_localBounds(ref Bounds value);
    }

    // One state of a legacy animation component; the component owns the engine state.
    public sealed partial class AnimationState
    {
        private IntPtr m_Ptr;
        public extern bool enabled { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float weight { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern WrapMode wrapMode { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float time { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float normalizedTime { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float speed { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float normalizedSpeed { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float length { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern int layer { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern AnimationClip clip { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void AddMixingTransform(Transform mix, bool recursive);
        public void AddMixingTransform(Transform mix) { AddMixingTransform(mix, true); }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void RemoveMixingTransform(Transform mix);
        public extern string name { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern AnimationBlendMode blendMode { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
    }
}
