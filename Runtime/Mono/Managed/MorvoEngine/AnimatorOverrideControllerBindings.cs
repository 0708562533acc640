using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    public partial class RuntimeAnimatorController : Object {}

    // Plays another controller's state machines with some of its clips replaced.
    public sealed partial class AnimatorOverrideController : RuntimeAnimatorController
    {
        public AnimatorOverrideController() { Internal_CreateAnimationSet(this); }
        [MethodImpl(MethodImplOptions.InternalCall)] static extern void Internal_CreateAnimationSet(AnimatorOverrideController self);
        public extern RuntimeAnimatorController runtimeAnimatorController { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public AnimationClip this[string name] { get { return Internal_GetClipByName(name, true); } set { Internal_SetClipByName(name, value); } }
        public AnimationClip this[AnimationClip clip] { get { return Internal_GetClip(clip, true); } set { Internal_SetClip(clip, value); } }
        [MethodImpl(MethodImplOptions.InternalCall)] extern AnimationClip Internal_GetClipByName(string name, bool returnEffectiveClip);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void Internal_SetClipByName(string name, AnimationClip clip);
        [MethodImpl(MethodImplOptions.InternalCall)] extern AnimationClip Internal_GetClip(AnimationClip originalClip, bool returnEffectiveClip);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void Internal_SetClip(AnimationClip originalClip, AnimationClip overrideClip);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern AnimationClip[] GetOriginalClips();
        [MethodImpl(MethodImplOptions.InternalCall)] public extern AnimationClip[] GetOverrideClips();
    }
}
