using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    public partial struct GradientColorKey
    {
        public GradientColorKey(Color col, float time) { color = col; this.time = time; }
    }

    public partial struct GradientAlphaKey
    {
        public GradientAlphaKey(float alpha, float time) { this.alpha = alpha; this.time = time; }
    }

    // A colour gradient of at most eight colour keys and eight alpha keys.
    public partial class Gradient
    {
        [MethodImpl(MethodImplOptions.InternalCall)] public extern Color Evaluate(float time);
        public extern GradientColorKey[] colorKeys { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern GradientAlphaKey[] alphaKeys { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void SetKeys(GradientColorKey[] colorKeys, GradientAlphaKey[] alphaKeys);
    }
}
