using System;
using System.Globalization;
using MorvoEngine;
using Object = MorvoEngine.Object;

// The render and quality settings as scripts change them.
public static class QualityChecks
{
    static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }

    // Fog switched off keeps its mode; colours and distances round trip; a destroyed sky material
    // is stored as none.
    public static string Render(Material sky, Material gone)
    {
        RenderSettings.fogMode = FogMode.Linear;
        RenderSettings.fog = true;
        RenderSettings.fog = false;
        string answer = RenderSettings.fog + "," + RenderSettings.fogMode + "|";
        RenderSettings.fogColor = new Color { r = 1, g = 0.5f, b = 0, a = 1 };
        RenderSettings.ambientLight = new Color { r = 0.25f, g = 0.5f, b = 1, a = 1 };
        RenderSettings.fogDensity = 0.5f;
        RenderSettings.fogStartDistance = 2;
        RenderSettings.fogEndDistance = 40;
        RenderSettings.haloStrength = 0.75f;
        RenderSettings.flareStrength = 2;
        RenderSettings.flareFadeSpeed = 4;
        answer += F(RenderSettings.fogColor.g) + "," + F(RenderSettings.ambientLight.r) + "," + F(RenderSettings.fogDensity) + "," +
                  F(RenderSettings.fogStartDistance) + "," + F(RenderSettings.fogEndDistance) + "," + F(RenderSettings.haloStrength) + "," +
                  F(RenderSettings.flareStrength) + "," + F(RenderSettings.flareFadeSpeed) + "|";
        RenderSettings.skybox = sky;
        answer += (RenderSettings.skybox == sky) + ",";
        RenderSettings.skybox = gone;
        answer += (RenderSettings.skybox == null) + ",";
        RenderSettings.skybox = sky;
        RenderSettings.skybox = null;
        return answer + (RenderSettings.skybox == null);
    }

    // Levels by index, clamped; steps at the ends; the per-level setters' clamps.
    public static string Levels()
    {
        string answer = string.Join(",", QualitySettings.names) + "|";
        QualitySettings.SetQualityLevel(-5, false);
        answer += QualitySettings.GetQualityLevel() + ",";
        QualitySettings.SetQualityLevel(99, false);
        answer += QualitySettings.currentLevel + ",";
        QualitySettings.IncreaseLevel(false);
        answer += QualitySettings.currentLevel + ",";
        QualitySettings.currentLevel = 0;
        QualitySettings.DecreaseLevel(false);
        answer += QualitySettings.currentLevel + "|";
        int[] cascades = { 3, 0, 7, -1, 2 };
        foreach (int c in cascades) { QualitySettings.shadowCascades = c; answer += QualitySettings.shadowCascades + " "; }
        QualitySettings.shadowProjection = (ShadowProjection)5;
        QualitySettings.shadowDistance = -3;
        QualitySettings.pixelLightCount = -2;
        QualitySettings.softVegetation = true;
        QualitySettings.lodBias = 2.5f;
        QualitySettings.maximumLODLevel = 2;
        QualitySettings.masterTextureLimit = 1;
        QualitySettings.particleRaycastBudget = 64;
        QualitySettings.blendWeights = BlendWeights.TwoBones;
        QualitySettings.anisotropicFiltering = AnisotropicFiltering.Enable;
        answer += "|" + (int)QualitySettings.shadowProjection + "," + F(QualitySettings.shadowDistance) + "," + QualitySettings.pixelLightCount + "," +
                  QualitySettings.softVegetation + "," + F(QualitySettings.lodBias) + "," + QualitySettings.maximumLODLevel + "," +
                  QualitySettings.masterTextureLimit + "," + QualitySettings.particleRaycastBudget + "," + QualitySettings.blendWeights + "," +
                  QualitySettings.anisotropicFiltering + "|";
        QualitySettings.maxQueuedFrames = 20;
        answer += QualitySettings.maxQueuedFrames + ",";
        QualitySettings.maxQueuedFrames = -3;
        answer += QualitySettings.maxQueuedFrames + "|";
        return answer + QualitySettings.desiredColorSpace + "," + QualitySettings.activeColorSpace;
    }

    // Without the managers every value reads as zero and no setter does anything.
    public static string NoManagers()
    {
        RenderSettings.fog = true;
        RenderSettings.skybox = null;
        QualitySettings.SetQualityLevel(3, true);
        QualitySettings.pixelLightCount = 4;
        return RenderSettings.fog + "," + RenderSettings.fogMode + "," + (RenderSettings.skybox == null) + "," + QualitySettings.names.Length + "," +
               QualitySettings.currentLevel + "," + QualitySettings.pixelLightCount;
    }
}
