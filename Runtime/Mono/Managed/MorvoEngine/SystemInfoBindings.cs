using System;
using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    public sealed partial class SystemInfo
    {
        public static extern string operatingSystem { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern string processorType { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern int processorCount { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern int systemMemorySize { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern int graphicsMemorySize { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern string graphicsDeviceName { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern string graphicsDeviceVendor { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern int graphicsDeviceID { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern int graphicsDeviceVendorID { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern string graphicsDeviceVersion { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern int graphicsShaderLevel { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern int graphicsPixelFillrate { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern bool supportsShadows { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern bool supportsRenderTextures { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern bool supportsRenderToCubemap { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern bool supportsImageEffects { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern bool supports3DTextures { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern bool supportsComputeShaders { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern bool supportsInstancing { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern bool supportsSparseTextures { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern int supportedRenderTargetCount { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern bool supportsStencil { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern int supportsVertexPrograms { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern bool SupportsRenderTextureFormat(int format);
        public static extern int npotSupport { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern string deviceUniqueIdentifier { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern string deviceName { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern string deviceModel { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern bool supportsAccelerometer { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern bool supportsGyroscope { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern bool supportsLocationService { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern bool supportsVibration { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern int deviceType { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern int maxTextureSize { [MethodImpl(MethodImplOptions.InternalCall)] get; }
    }

    public partial struct LayerMask
    {
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern string LayerToName(int layer);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern int NameToLayer(string layerName);
    }

    public sealed partial class Profiler
    {
        public static extern bool supported { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern string logFile
        {
            [MethodImpl(MethodImplOptions.InternalCall)] get;
            [MethodImpl(MethodImplOptions.InternalCall)] set;
        }
        public static extern bool enableBinaryLog
        {
            [MethodImpl(MethodImplOptions.InternalCall)] get;
            [MethodImpl(MethodImplOptions.InternalCall)] set;
        }
        public static extern bool enabled
        {
            [MethodImpl(MethodImplOptions.InternalCall)] get;
            [MethodImpl(MethodImplOptions.InternalCall)] set;
        }
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void AddFramesFromFile(string file);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void BeginSampleOnly(string name);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void BeginSample(string name, Object targetObject);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void EndSample();
        public static extern uint usedHeapSize { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern int GetRuntimeMemorySize(Object o);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern uint GetMonoHeapSize();
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern uint GetMonoUsedSize();
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern uint GetTotalAllocatedMemory();
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern uint GetTotalUnusedReservedMemory();
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern uint GetTotalReservedMemory();
        public static void BeginSample(string name) { BeginSampleOnly(name); }
    }

    public sealed partial class CrashReport
    {
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern string[] GetReports();
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void GetReportData(string id, out double secondsSinceUnixEpoch, out string text);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern bool RemoveReport(string id);
    }

    public partial class TextAsset : Object
    {
        public extern string text { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern byte[] bytes { [MethodImpl(MethodImplOptions.InternalCall)] get; }
    }
}

namespace MorvoEngineInternal
{
    public sealed class Reproduction
    {
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void CaptureScreenshot();
    }
}
