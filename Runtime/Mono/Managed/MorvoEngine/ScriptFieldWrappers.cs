using System;
using System.Runtime.CompilerServices;

// The engine's wrapper classes as script fields hold them: each keeps the engine value it wraps
// behind its first field, made by its constructor and released by its finalizer.
namespace MorvoEngine
{
    public partial class AnimationCurve
    {
        public AnimationCurve() { Init(null); }
        public AnimationCurve(params Keyframe[] keys) { Init(keys); }
        ~AnimationCurve() { Cleanup(); }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void Init(Keyframe[] keys);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void Cleanup();
    }

    public partial struct Keyframe
    {
        public Keyframe(float time, float value, float inTangent, float outTangent)
        {
            this.time = time;
            this.value = value;
            this.inTangent = inTangent;
            this.outTangent = outTangent;
        }
    }

    public partial class Gradient
    {
        public Gradient() { Init(); }
        ~Gradient() { Cleanup(); }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void Init();
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void Cleanup();
    }

    public partial class RectOffset
    {
        public RectOffset() { Init(); m_Made.Adopt(this, m_Ptr); }
        ~RectOffset()
        {
            if (m_SourceStyle == null)
                Cleanup();
        }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void Init();
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void Cleanup();
    }

    public partial class GUIStyle
    {
        public GUIStyle() { Init(); m_Made.Adopt(this, m_Ptr); }
        ~GUIStyle() { Cleanup(); }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void Init();
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void Cleanup();
    }
}
