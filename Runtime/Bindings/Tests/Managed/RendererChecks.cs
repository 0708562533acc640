using System;
using System.Globalization;
using MorvoEngine;
using Object = MorvoEngine.Object;

// The renderer base as scripts use it: material slots and instances, switches, lightmap data,
// sorting, property blocks and immediate draws.
public static class RendererChecks
{
    const string kShaderText = "Shader \"Checks/RendererDraw\" { Properties { _Glow (\"Glow\", Float) = 2 } SubShader { Pass { } } }";

    static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }

    static string Names(Material[] materials)
    {
        string answer = materials.Length + ":";
        foreach (Material m in materials)
            answer += (m == null ? "null" : m.name) + ",";
        return answer;
    }

    public static string Materials(Renderer renderer)
    {
        renderer.sharedMaterials = new Material[0];
        string answer = (renderer.sharedMaterial == null) + "," + renderer.sharedMaterials.Length + "|";
        Material shared = new Material(kShaderText);
        shared.name = "Base";
        renderer.sharedMaterial = shared;
        answer += Names(renderer.sharedMaterials) + "|";
        Material first = renderer.material;
        Material second = renderer.material;
        answer += (first == second) + "," + first.name + "," + (renderer.sharedMaterial == first) + "," + (first != shared) + "|";
        // material assigns the given material itself, without copying it.
        renderer.material = shared;
        answer += (renderer.sharedMaterial == shared) + "|";
        // Null and destroyed elements leave their slots empty.
        Material gone = new Material(kShaderText);
        Object.DestroyImmediate(gone);
        Material[] slots = new Material[] { shared, null, null, gone };
        renderer.materials = slots;
        answer += Names(renderer.sharedMaterials) + "|";
        answer += BindingChecks.Catch(delegate { renderer.sharedMaterials = null; }) + "|" + renderer.sharedMaterials.Length + "|";
        // Every slot gets its own instance; the empty slots get the default material's copy.
        Material[] instances = renderer.materials;
        answer += instances.Length + "," + instances[0].name + "," + (instances[1] != null && instances[1].name.EndsWith(" (Instance)")) + "," + (renderer.materials[0] == instances[0]) + "|";
        renderer.sharedMaterials = new Material[0];
        answer += renderer.sharedMaterials.Length + "," + (renderer.sharedMaterial == null) + "|";
        renderer.sharedMaterials = new Material[] { shared, shared };
        renderer.SetSubsetIndex(5, 3);
        answer += renderer.sharedMaterials.Length;
        Object.DestroyImmediate(shared);
        answer += "," + (renderer.sharedMaterial == null);
        return answer;
    }

    public static string Settings(Renderer renderer, Transform anchor)
    {
        string answer = renderer.lightmapIndex + ",";
        renderer.lightmapIndex = 300;
        answer += renderer.lightmapIndex + ",";
        renderer.lightmapIndex = 7;
        answer += renderer.lightmapIndex + ",";
        renderer.lightmapIndex = -1;
        answer += renderer.lightmapIndex + ",";
        renderer.lightmapIndex = -2;
        answer += renderer.lightmapIndex + "|";
        renderer.sortingOrder = 40000;
        answer += renderer.sortingOrder + ",";
        renderer.sortingOrder = -3;
        answer += renderer.sortingOrder + "|";
        renderer.lightmapTilingOffset = new Vector4 { x = 2, y = 0.5f, z = -1, w = 4 };
        Vector4 t = renderer.lightmapTilingOffset;
        answer += F(t.x) + " " + F(t.y) + " " + F(t.z) + " " + F(t.w) + "|";
        renderer.castShadows = false; renderer.receiveShadows = false; renderer.useLightProbes = true;
        answer += renderer.castShadows + "," + renderer.receiveShadows + "," + renderer.useLightProbes + "|";
        renderer.lightProbeAnchor = anchor;
        renderer.staticBatchRootTransform = anchor;
        answer += (renderer.lightProbeAnchor == anchor) + "," + (renderer.staticBatchRootTransform == anchor) + "," +
                  renderer.isPartOfStaticBatch + "," + renderer.staticBatchIndex + "|";
        renderer.enabled = false;
        answer += renderer.enabled + ",";
        renderer.enabled = true;
        answer += renderer.enabled + "|";
        Matrix4x4 m = renderer.localToWorldMatrix;
        Matrix4x4 w = renderer.worldToLocalMatrix;
        answer += F(m.m03) + " " + F(m.m00) + " " + F(w.m03) + " " + F(w.m00) + "|";
        Bounds b = renderer.bounds;
        answer += F(b.center.x) + " " + F(b.extents.x);
        return answer;
    }

    public static string DestroyedAnchor(Renderer renderer)
    {
        return (renderer.lightProbeAnchor == null) + "," + (renderer.staticBatchRootTransform == null);
    }

    public static string Sorting(Renderer renderer)
    {
        string answer = "[" + renderer.sortingLayerName + "]," + renderer.sortingLayerID + "|";
        renderer.sortingLayerName = "Front";
        answer += "[" + renderer.sortingLayerName + "]," + renderer.sortingLayerID + "|";
        renderer.sortingLayerID = 12345;
        answer += "[" + renderer.sortingLayerName + "]," + renderer.sortingLayerID + "|";
        renderer.sortingLayerID = 9;
        answer += "[" + renderer.sortingLayerName + "]," + renderer.sortingLayerID + "|";
        renderer.sortingLayerName = "No such layer";
        answer += "[" + renderer.sortingLayerName + "]," + renderer.sortingLayerID + "|";
        renderer.sortingLayerName = null;
        answer += "[" + renderer.sortingLayerName + "]," + renderer.sortingLayerID;
        return answer;
    }

    public static string PropertyBlocks(Renderer renderer)
    {
        MaterialPropertyBlock block = new MaterialPropertyBlock();
        block.AddFloat("_Glow", 5);
        renderer.SetPropertyBlock(block);
        MaterialPropertyBlock dest = new MaterialPropertyBlock();
        renderer.GetPropertyBlock(dest);
        string answer = F(dest.GetFloat("_Glow")) + "|";
        renderer.SetPropertyBlock(null);
        renderer.GetPropertyBlock(dest);
        answer += F(dest.GetFloat("_Glow")) + "|";
        answer += BindingChecks.Catch(delegate { renderer.GetPropertyBlock(null); });
        return answer;
    }

    // Draws before and after a pass is set, and after the pass's material and shader are gone.
    public static string Draws(Renderer renderer, Renderer gone)
    {
        string answer = BindingChecks.Catch(delegate { gone.Render(0); }) + "|";
        renderer.Render(0);
        Material material = new Material(kShaderText);
        answer += material.SetPass(0) + "|";
        renderer.Render(0);
        renderer.Render(-4);
        renderer.Render(99);
        answer += BindingChecks.Catch(delegate { gone.Render(0); }) + "|";
        Shader shader = material.shader;
        Object.DestroyImmediate(material);
        Object.DestroyImmediate(shader);
        renderer.Render(0);
        return answer;
    }

    public static string DestroyedRenderer(Renderer renderer)
    {
        Object.DestroyImmediate(renderer);
        return BindingChecks.Catch(delegate { bool e = renderer.enabled; }) + "|" +
               BindingChecks.Catch(delegate { Material m = renderer.material; }) + "|" +
               BindingChecks.Catch(delegate { renderer.sharedMaterials = new Material[1]; }) + "|" +
               BindingChecks.Catch(delegate { renderer.sharedMaterials = null; }) + "|" +
               BindingChecks.Catch(delegate { renderer.SetPropertyBlock(null); }) + "|" +
               BindingChecks.Catch(delegate { renderer.sortingLayerName = "Front"; });
    }
}
