using System;
using MorvoEngine;

// A camera's own sky material as scripts set it.
public static class SkyboxChecks
{
    public static string Material(Skybox skybox, Material sky, Material gone)
    {
        string answer = (skybox.material == null) + "|";
        skybox.material = gone;
        answer += (skybox.material == null) + "|";
        skybox.material = sky;
        return answer + (skybox.material == sky);
    }

    public static string Read(Skybox skybox)
    {
        Material material = skybox.material;
        return material == null ? "null" : material.name;
    }

    public static string Destroyed(Skybox skybox)
    {
        MorvoEngine.Object.DestroyImmediate(skybox);
        return BindingChecks.Catch(delegate { Material m = skybox.material; }) + "|" + BindingChecks.Catch(delegate { skybox.material = null; });
    }
}
