using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace MorvoEngine
{
    // One input of a procedural material as scripts see it. The engine fills the fields in this
    // order.
    [StructLayout(LayoutKind.Sequential)]
    public sealed class ProceduralPropertyDescription
    {
        public string name;
        public string label;
        public string group;
        public int type;
        public int hasRange;
        public float minimum;
        public float maximum;
        public float step;
        public string[] enumOptions;
        public string[] componentLabels;
    }

    public partial class Material
    {
        internal Material() {}
    }

    // A material whose textures are generated from its inputs on the procedural worker.
    public sealed class ProceduralMaterial : Material
    {
        // Made by the engine only (its wrapper is created without a constructor call).
        private ProceduralMaterial() {}

        [MethodImpl(MethodImplOptions.InternalCall)] public extern ProceduralPropertyDescription[] GetProceduralPropertyDescriptions();
        [MethodImpl(MethodImplOptions.InternalCall)] public extern bool HasProceduralProperty(string inputName);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern bool GetProceduralBoolean(string inputName);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void SetProceduralBoolean(string inputName, bool value);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern float GetProceduralFloat(string inputName);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void SetProceduralFloat(string inputName, float value);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern Vector4 GetProceduralVector(string inputName);
        public void SetProceduralVector(string inputName, Vector4 value) { INTERNAL_CALL_SetProceduralVector(this, inputName, ref value); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_SetProceduralVector(ProceduralMaterial self, string inputName, ref Vector4 value);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern Color GetProceduralColor(string inputName);
        public void SetProceduralColor(string inputName, Color value) { INTERNAL_CALL_SetProceduralColor(this, inputName, ref value); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_SetProceduralColor(ProceduralMaterial self, string inputName, ref Color value);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern int GetProceduralEnum(string inputName);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void SetProceduralEnum(string inputName, int value);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern Texture2D GetProceduralTexture(string inputName);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void SetProceduralTexture(string inputName, Texture2D value);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern bool IsProceduralPropertyCached(string inputName);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void CacheProceduralProperty(string inputName, bool value);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void ClearCache();
        public extern int cacheSize { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern int animationUpdateRate { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void RebuildTextures();
        [MethodImpl(MethodImplOptions.InternalCall)] public extern bool RebuildTexturesImmediately();
        public extern bool isProcessing { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void StopRebuilds();
        public extern bool isCachedDataAvailable { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern bool isLoadTimeGenerated { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern int loadingBehavior { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern bool isSupported { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern int proceduralProcessorUsage { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern string preset { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern Texture[] GetGeneratedTextures();
        [MethodImpl(MethodImplOptions.InternalCall)] public extern ProceduralTexture GetGeneratedTexture(string textureName);
        public extern bool isReadable { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
    }

    // One generated output of a procedural material.
    public sealed class ProceduralTexture : Texture
    {
        private ProceduralTexture() {}

        [MethodImpl(MethodImplOptions.InternalCall)] public extern int GetProceduralOutputType();
        [MethodImpl(MethodImplOptions.InternalCall)] public extern ProceduralMaterial GetProceduralMaterial();
        public extern bool hasAlpha { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern bool HasBeenGenerated();
        public extern TextureFormat format { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern Color32[] GetPixels32(int x, int y, int blockWidth, int blockHeight);
    }
}
