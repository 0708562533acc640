using System;
using System.Reflection;
using MorvoEngine;
using Object = MorvoEngine.Object;

// SystemInfo, LayerMask, Profiler, CrashReport, TextAsset and Reproduction as scripts see them.
public static class SystemInfoChecks
{
    static string Catch(Action action) { return BindingChecks.Catch(action); }

    public static string Graphics()
    {
        return SystemInfo.graphicsMemorySize + "|" + SystemInfo.graphicsPixelFillrate + "|" + SystemInfo.graphicsShaderLevel + "|" +
               SystemInfo.maxTextureSize + "|" + SystemInfo.npotSupport + "|" + SystemInfo.graphicsDeviceName + "|" +
               SystemInfo.graphicsDeviceVendor + "|" + SystemInfo.graphicsDeviceVersion + "|" + SystemInfo.graphicsDeviceID + "|" +
               SystemInfo.graphicsDeviceVendorID + "|" + SystemInfo.supports3DTextures + "|" + SystemInfo.supportsComputeShaders + "|" +
               SystemInfo.supportsInstancing + "|" + SystemInfo.supportsSparseTextures + "|" + SystemInfo.supportsStencil;
    }

    public static string Fillrate() { return SystemInfo.graphicsPixelFillrate.ToString(); }

    // The rows that need render textures, then the format argument's range.
    public static string RenderTextureRows()
    {
        return SystemInfo.supportsRenderTextures + "|" + SystemInfo.supportsRenderToCubemap + "|" + SystemInfo.supportsImageEffects +
               "|" + SystemInfo.supportsShadows + "|" + SystemInfo.supportedRenderTargetCount + "|" +
               SystemInfo.SupportsRenderTextureFormat(1) + "|" + SystemInfo.SupportsRenderTextureFormat(20) + "|" +
               Catch(delegate { SystemInfo.SupportsRenderTextureFormat(-1); }) + "|" +
               Catch(delegate { SystemInfo.SupportsRenderTextureFormat(21); });
    }

    public static string Machine()
    {
        return SystemInfo.operatingSystem + "|" + SystemInfo.processorType + "|" + SystemInfo.processorCount + "|" +
               SystemInfo.systemMemorySize + "|" + SystemInfo.deviceName + "|" + SystemInfo.deviceModel + "|" +
               SystemInfo.deviceUniqueIdentifier + "|" + SystemInfo.deviceType + "|" + SystemInfo.supportsVertexPrograms + "|" +
               SystemInfo.supportsAccelerometer + "|" + SystemInfo.supportsGyroscope + "|" + SystemInfo.supportsLocationService + "|" +
               SystemInfo.supportsVibration;
    }

    public static string Layers()
    {
        return "[" + LayerMask.LayerToName(32) + "]|[" + LayerMask.LayerToName(-1) + "]|" + LayerMask.LayerToName(0) + "|" +
               LayerMask.NameToLayer("NoSuchLayer") + "|" + LayerMask.NameToLayer("Water") + "|" + LayerMask.NameToLayer("");
    }

    public static string ProfilerRows()
    {
        Profiler.enabled = true;
        Profiler.enableBinaryLog = true;
        Profiler.logFile = "profile.log";
        Profiler.BeginSample("sample");
        Profiler.EndSample();
        return Profiler.enabled + "|" + Profiler.enableBinaryLog + "|" + (Profiler.logFile == null) + "|" + Profiler.supported + "|" +
               Profiler.usedHeapSize + "|" + Profiler.GetMonoHeapSize() + "|" +
               (Profiler.GetTotalAllocatedMemory() <= Profiler.GetTotalReservedMemory()) + "|" +
               Profiler.GetTotalReservedMemory();
    }

    public static string Screenshot()
    {
        return Catch(delegate { MorvoEngineInternal.Reproduction.CaptureScreenshot(); });
    }

    public static string CrashReports()
    {
        BindingFlags flags = BindingFlags.NonPublic | BindingFlags.Static;
        string[] reports = (string[])typeof(CrashReport).GetMethod("GetReports", flags).Invoke(null, null);
        object[] arguments = { "id", 5.0, "before" };
        typeof(CrashReport).GetMethod("GetReportData", flags).Invoke(null, arguments);
        object removed = typeof(CrashReport).GetMethod("RemoveReport", flags).Invoke(null, new object[] { "id" });
        return reports.Length + "|" + arguments[1] + "|[" + arguments[2] + "]|" + removed;
    }

    public static string Text(TextAsset asset)
    {
        byte[] bytes = asset.bytes;
        return "[" + asset.text + "]|" + string.Join(",", Array.ConvertAll(bytes, b => b.ToString()));
    }
}
