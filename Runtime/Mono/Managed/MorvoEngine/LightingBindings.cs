using System;
using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    // A scene's baked light probes.
    public sealed partial class LightProbes : Object
    {
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern void INTERNAL_CALL_GetInterpolatedLightProbe(LightProbes self, ref Vector3 position, Renderer renderer, float[] coefficients);

        // The 27 coefficients (nine per colour channel) blended at the position; a renderer keeps
        // where its last lookup ended so that the next one starts there.
        public void GetInterpolatedLightProbe(Vector3 position, Renderer renderer, float[] coefficients)
        {
            INTERNAL_CALL_GetInterpolatedLightProbe(this, ref position, renderer, coefficients);
        }

        public extern Vector3[] positions { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern float[] coefficients { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern int count { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern int cellCount { [MethodImpl(MethodImplOptions.InternalCall)] get; }
    }
}

namespace MorvoEngine
{
    public enum LightmapsMode
    {
        SingleLightmaps = 0,
        DualLightmaps = 1,
        DirectionalLightmaps = 2,
        RNM = 3,
    }

    public enum ColorSpace
    {
        Uninitialized = -1,
        Gamma = 0,
        Linear = 1,
    }

    // One lightmap set: the lightmap and the indirect (near) lightmap.
    public sealed class LightmapData
    {
        internal Texture2D m_Lightmap;
        internal Texture2D m_IndirectLightmap;

        public Texture2D lightmapFar { get { return m_Lightmap; } set { m_Lightmap = value; } }
        public Texture2D lightmapNear { get { return m_IndirectLightmap; } set { m_IndirectLightmap = value; } }
    }

    // The scene's baked lightmaps and light probes.
    public sealed partial class LightmapSettings : Object
    {
        public static extern LightmapData[] lightmaps { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern LightmapsMode lightmapsMode { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern ColorSpace bakedColorSpace { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern LightProbes lightProbes { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
    }
}
