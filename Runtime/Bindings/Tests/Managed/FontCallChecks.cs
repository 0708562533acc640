using System;
using System.Globalization;
using MorvoEngine;
using Object = MorvoEngine.Object;

// Fonts made and edited by scripts.
public static class FontCallChecks
{
    const string kShaderText = "Shader \"Checks/FontText\" { SubShader { Pass { } } }";

    static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }
    static Rect R(float x, float y, float w, float h) { return new Rect { x = x, y = y, width = w, height = h }; }
    static string S(Rect r) { return F(r.x) + " " + F(r.y) + " " + F(r.width) + " " + F(r.height); }

    public static string MadeFont()
    {
        Font font = new Font("Made");
        string answer = font.name + "," + font.dynamic + "," + (font.material == null) + "," + font.fontNames.Length + "," + font.characterInfo.Length + "|";
        Material material = new Material(kShaderText);
        font.material = material;
        answer += (font.material == material) + ",";
        font.material = null;
        answer += (font.material == null) + "|";
        // Only dynamic fonts take system font names.
        font.fontNames = new string[] { "Sans", "Serif" };
        answer += font.fontNames.Length + "|";

        CharacterInfo a = new CharacterInfo { index = 65, uv = R(0, 0, 0.5f, 0.25f), vert = R(1, -2, 8, -10), width = 7, flipped = true };
        CharacterInfo b = new CharacterInfo { index = 66, uv = R(0.5f, 0, 0.5f, 0.25f), vert = R(0, 0, 6, -9), width = 6.5f };
        font.characterInfo = new CharacterInfo[] { a, b };
        CharacterInfo[] read = font.characterInfo;
        answer += read.Length + "," + read[0].index + "," + S(read[0].uv) + "," + S(read[0].vert) + "," + F(read[0].width) + "," + read[0].flipped + "," + read[1].flipped + "|";
        answer += font.HasCharacter('A') + "," + font.HasCharacter('B') + "," + font.HasCharacter('Z') + "|";
        CharacterInfo info;
        bool found = font.GetCharacterInfo('A', out info);
        answer += found + "," + info.index + "," + F(info.width) + "," + S(info.vert) + "," + S(info.uv) + "," + info.flipped + "|";
        info = new CharacterInfo { index = 9, width = 3 };
        found = font.GetCharacterInfo('Z', out info);
        answer += found + "," + info.index + "," + F(info.width) + "|";
        font.RequestCharactersInTexture("ABZ", 12, FontStyle.Bold);
        font.RequestCharactersInTexture("");
        font.RequestCharactersInTexture(null);
        font.characterInfo = null;
        answer += font.characterInfo.Length + "," + font.HasCharacter('A');
        Object.DestroyImmediate(material);
        Object.DestroyImmediate(font);
        return answer;
    }

    public static string DestroyedFont()
    {
        Font font = new Font();
        Object.DestroyImmediate(font);
        return BindingChecks.Catch(delegate { font.fontNames = new string[] { "Sans" }; }) + "|" +
               BindingChecks.Catch(delegate { font.characterInfo = new CharacterInfo[1]; }) + "|" +
               BindingChecks.Catch(delegate { bool d = font.dynamic; }) + "|" +
               BindingChecks.Catch(delegate { CharacterInfo i; font.GetCharacterInfo('A', out i); }) + "|" +
               BindingChecks.Catch(delegate { font.RequestCharactersInTexture("A"); });
    }

    // Run by the text mesh refresh of a font's awake: destroys the fonts not named yet (the one
    // being made), then makes another that may take the freed memory.
    static bool destroying;
    static Font replacement;

    public static string DestroyUnnamedFonts()
    {
        if (destroying)
            return "busy";
        destroying = true;
        foreach (Object found in Resources.FindObjectsOfTypeAll(typeof(Font)))
            if (found.name == "")
                Object.DestroyImmediate(found);
        replacement = new Font("Replacement");
        destroying = false;
        return "done";
    }

    public static string FontDestroyedWhileMade()
    {
        Font font = new Font("Doomed");
        string answer = (font == null) + "|" + (replacement == null ? "none" : replacement.name) + "|" +
                        BindingChecks.Catch(delegate { bool d = font.dynamic; });
        Object.DestroyImmediate(replacement);
        return answer;
    }
}
