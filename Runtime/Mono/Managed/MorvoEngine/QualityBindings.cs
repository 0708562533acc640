using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    public enum FogMode { Linear = 1, Exponential = 2, ExponentialSquared = 3 }
    public enum ShadowProjection { CloseFit = 0, StableFit = 1 }
    public enum BlendWeights { OneBone = 1, TwoBones = 2, FourBones = 4 }

    // The scene's fog, ambient light, halo and flare settings and its sky material.
    public sealed class RenderSettings : Object
    {
        public static extern bool fog { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern FogMode fogMode { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static Color fogColor
        {
            get { Color value; INTERNAL_get_fogColor(out value); return value; }
            set { INTERNAL_set_fogColor(ref value); }
        }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_get_fogColor(out Color value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_set_fogColor(ref Color value);
        public static extern float fogDensity { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern float fogStartDistance { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern float fogEndDistance { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static Color ambientLight
        {
            get { Color value; INTERNAL_get_ambientLight(out value); return value; }
            set { INTERNAL_set_ambientLight(ref value); }
        }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_get_ambientLight(out Color value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_set_ambientLight(ref Color value);
        public static extern float haloStrength { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern float flareStrength { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern float flareFadeSpeed { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern Material skybox { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
    }

    // The project's quality levels and the values of the current one.
    public sealed class QualitySettings : Object
    {
        public static extern string[] names { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern int GetQualityLevel();
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void SetQualityLevel(int index, bool applyExpensiveChanges);
        public static void SetQualityLevel(int index) { SetQualityLevel(index, true); }
        public static extern int currentLevel { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void IncreaseLevel(bool applyExpensiveChanges);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void DecreaseLevel(bool applyExpensiveChanges);
        public static void IncreaseLevel() { IncreaseLevel(false); }
        public static void DecreaseLevel() { DecreaseLevel(false); }

        public static extern int pixelLightCount { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern ShadowProjection shadowProjection { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern int shadowCascades { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern float shadowDistance { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern int masterTextureLimit { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern AnisotropicFiltering anisotropicFiltering { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern float lodBias { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern int maximumLODLevel { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern int particleRaycastBudget { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern BlendWeights blendWeights { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern bool softVegetation { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern int vSyncCount { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern int antiAliasing { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern int maxQueuedFrames { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern ColorSpace desiredColorSpace { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern ColorSpace activeColorSpace { [MethodImpl(MethodImplOptions.InternalCall)] get; }
    }
}
