using System;
using System.Globalization;
using MorvoEngine;
using Object = MorvoEngine.Object;

// A projector's settings as scripts set them: stored as given.
public static class ProjectorChecks
{
    const string kShaderText = "Shader \"Checks/Projected\" { SubShader { Pass { } } }";

    static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }

    public static string Settings(Projector projector)
    {
        string answer = F(projector.nearClipPlane) + "," + F(projector.farClipPlane) + "," + F(projector.fieldOfView) + "," +
                        F(projector.aspectRatio) + "," + projector.orthographic + "," + F(projector.orthographicSize) + "," +
                        projector.ignoreLayers + "," + (projector.material == null) + "|";
        projector.nearClipPlane = -1; projector.farClipPlane = 0; projector.fieldOfView = 400; projector.aspectRatio = -2;
        projector.orthographic = true; projector.orthographicSize = -3; projector.ignoreLayers = -1;
        answer += F(projector.nearClipPlane) + "," + F(projector.farClipPlane) + "," + F(projector.fieldOfView) + "," +
                  F(projector.aspectRatio) + "," + projector.orthographic + "," + F(projector.orthographicSize) + "," +
                  projector.ignoreLayers + "|";
        Material material = new Material(kShaderText);
        projector.material = material;
        answer += (projector.material == material) + ",";
        // The reference is kept as given: a destroyed material reads back as null.
        Object.DestroyImmediate(material);
        answer += (projector.material == null) + ",";
        projector.material = null;
        return answer + (projector.material == null);
    }

    public static string DestroyedProjector(Projector projector)
    {
        Object.DestroyImmediate(projector);
        return BindingChecks.Catch(delegate { float f = projector.fieldOfView; }) + "|" +
               BindingChecks.Catch(delegate { projector.material = null; }) + "|" +
               BindingChecks.Catch(delegate { projector.ignoreLayers = 3; });
    }
}
