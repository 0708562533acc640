using System;
using System.Globalization;
using MorvoEngine;
using Object = MorvoEngine.Object;

// Shaders, materials and property blocks through scripts. Each check answers one text the native
// test compares.
public static class MaterialChecks
{
    const string kShaderText = "Shader \"Checks/Lit\" { Properties { _Glow (\"Glow\", Float) = 2 _Tint (\"Tint\", Color) = (1, 0.5, 0.25, 1) } SubShader { Tags { \"Queue\" = \"Transparent\" \"RenderType\" = \"Glass\" } Pass { } Pass { } } }";

    static string Catch(Action action) { return BindingChecks.Catch(action); }
    static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }
    static string C(Color c) { return "(" + F(c.r) + "," + F(c.g) + "," + F(c.b) + "," + F(c.a) + ")"; }
    static string V(Vector4 v) { return "(" + F(v.x) + "," + F(v.y) + "," + F(v.z) + "," + F(v.w) + ")"; }
    static bool IsIdentity(Matrix4x4 m)
    {
        return m.m00 == 1 && m.m11 == 1 && m.m22 == 1 && m.m33 == 1 && m.m01 == 0 && m.m10 == 0 && m.m30 == 0 && m.m03 == 0;
    }

    // A material made from shader text: names, values, queue, tags, keywords.
    public static string MaterialValues()
    {
        Material material = new Material(kShaderText);
        string answer = material.shader.name + "|" + material.shader.isSupported + "|" + material.passCount + "|" +
                        F(material.GetFloat("_Glow")) + "|" + C(material.GetColor("_Tint")) + "|";
        material.SetFloat("_Glow", 3.5f);
        material.SetColor("_Tint", new Color { r = 0.25f, g = 0.5f, b = 0.75f, a = 1 });
        answer += F(material.GetFloat(Shader.PropertyToID("_Glow"))) + "|" + C(material.GetColor("_Tint")) + "|" +
                  material.HasProperty("_Glow") + "|" + material.HasProperty("_Nothing") + "|" +
                  IsIdentity(material.GetMatrix("_Glow")) + "|";
        int queue = material.renderQueue;
        material.renderQueue = 5000;
        int custom = material.renderQueue;
        material.renderQueue = -1;
        answer += queue + "," + custom + "," + material.renderQueue + "|" + material.GetTag("RenderType", false, "none") +
                  "|" + material.GetTag("Absent", true, "none") + "|";
        material.EnableKeyword("SPOT");
        material.EnableKeyword("MY_CHECK");
        material.EnableKeyword("SPOT");
        answer += string.Join(",", material.shaderKeywords) + "|";
        material.shaderKeywords = new string[] { "POINT" };
        material.DisableKeyword("ABSENT");
        answer += string.Join(",", material.shaderKeywords) + "|";
        material.shaderKeywords = null;
        answer += material.shaderKeywords.Length;
        Object.DestroyImmediate(material);
        return answer + "|" + Catch(delegate { float f = material.GetFloat("_Glow"); });
    }

    // Copies, lerps and the refusals scripts see.
    public static string CopiesAndRefusals()
    {
        Material start = new Material(kShaderText);
        Material end = new Material(start);
        end.SetFloat("_Glow", 10);
        Material target = new Material(start);
        target.Lerp(start, end, 2.0f);
        string answer = F(target.GetFloat("_Glow")) + "|";
        target.Lerp(start, end, 0.25f);
        answer += F(target.GetFloat("_Glow")) + "|";
        target.CopyPropertiesFromMaterial(end);
        answer += F(target.GetFloat("_Glow")) + "|";
        target.CopyPropertiesFromMaterial(null);
        answer += target.SetPass(2) + "|" + Catch(delegate { new Material((Shader)null); }) + "|";
        answer += (Shader.Find("Checks/NoSuchShader") == null) + "|";
        Object.DestroyImmediate(start);
        Object.DestroyImmediate(end);
        Object.DestroyImmediate(target);
        return answer;
    }

    // The block's shapes, first entries, clearing and refusals.
    public static string PropertyBlock()
    {
        MaterialPropertyBlock block = new MaterialPropertyBlock();
        block.AddFloat("_A", 1);
        block.AddFloat("_A", 2);
        block.AddVector("_V", new Vector4 { x = 1, y = 2, z = 3, w = 4 });
        string answer = F(block.GetFloat("_A")) + "|" + V(block.GetVector("_A")) + "|" + V(block.GetVector("_V")) + "|" +
                        IsIdentity(block.GetMatrix("_Absent")) + "|" + (block.GetTexture("_A") == null) + "|";
        block.AddTexture("_T", null);
        block.Clear();
        answer += F(block.GetFloat("_A")) + "|";
        block.AddFloat("_B", 5);
        answer += F(block.GetFloat("_B"));
        return answer;
    }
}
