using System;
using System.Globalization;
using MorvoEngine;
using Object = MorvoEngine.Object;

// Text laid out through the script text generator.
public static class TextGeneratorChecks
{
    static Rect R(float x, float y, float w, float h) { return new Rect { x = x, y = y, width = w, height = h }; }
    static Vector2 V(float x, float y) { return new Vector2 { x = x, y = y }; }

    static Font GlyphFont()
    {
        Font font = new Font("Glyphs");
        CharacterInfo a = new CharacterInfo { index = 65, uv = R(0, 0, 0.5f, 0.5f), vert = R(0, 0, 8, -10), width = 8 };
        CharacterInfo b = new CharacterInfo { index = 66, uv = R(0.5f, 0, 0.5f, 0.5f), vert = R(0, 0, 8, -10), width = 8 };
        font.characterInfo = new CharacterInfo[] { a, b };
        return font;
    }

    // Text cut inside a surrogate pair lays out what it holds, the lone unit as U+FFFD:
    // "<populated>,<character count>" per text.
    public static string OddUnits()
    {
        Font font = GlyphFont();
        TextGenerator generator = new TextGenerator();
        Color white = new Color { r = 1, g = 1, b = 1, a = 1 };
        string answer = "";
        foreach (string text in new string[] { "AB\uD800", "\uDC00A" })
        {
            bool populated = generator.Populate(text, font, white, 0, FontStyle.Normal, false, 1, 0, V(100, 100), V(0, 0));
            answer += populated + "," + generator.characterCount + "|";
        }
        generator.Dispose();
        Object.DestroyImmediate(font);
        return answer;
    }

    public static string Layout()
    {
        Font font = GlyphFont();
        TextGenerator generator = new TextGenerator();
        Color white = new Color { r = 1, g = 1, b = 1, a = 1 };
        bool populated = generator.Populate("AB", font, white, 0, FontStyle.Normal, false, 1, 0, V(100, 100), V(0, 0));
        int count = generator.vertexCount;
        string answer = populated + "," + (count > 0 && count % 4 == 0) + "," + generator.characterCount + "," + generator.lineCount + "|";
        // A longer array gets the vertices at its start; a shorter one is filled whole.
        UIVertex[] longer = new UIVertex[count + 3];
        longer[count].position.x = 42;
        answer += (generator.GetVerts(longer) == count) + "," + longer[count].position.x + "," + longer[0].color.r + "," + longer[0].color.a + ",";
        UIVertex[] shorter = new UIVertex[1];
        answer += generator.GetVerts(shorter) + "," + generator.GetVerts(null) + ",";
        UICharInfo[] characters = new UICharInfo[8];
        UILineInfo[] lines = new UILineInfo[0];
        answer += generator.GetCharacters(characters) + "," + generator.GetLines(lines) + "|";
        // Without a font nothing is laid out.
        populated = generator.Populate("AB", null, white, 0, FontStyle.Normal, false, 0, 0, V(100, 100), V(0, 0));
        answer += populated + "," + generator.vertexCount + "," + generator.characterCount + "," + generator.GetVerts(longer) + "|";
        Object.DestroyImmediate(font);
        populated = generator.Populate("AB", font, white, 0, FontStyle.Normal, true, 2, 4, V(-5, float.NaN), V(2, -1));
        answer += populated + "," + generator.vertexCount + "|";
        generator.Dispose();
        generator.Dispose();
        answer += BindingChecks.Catch(delegate { int c = generator.vertexCount; }) + "|" +
                  BindingChecks.Catch(delegate { generator.Populate("A", null, white, 0, FontStyle.Normal, false, 0, 0, V(1, 1), V(0, 0)); });
        return answer;
    }
}

// Disposes a generator while its text is laid out, told by the rebuild of a font's texture that
// laying out causes: "own" lays text out again with it first and disposes it in its own font's
// callback; "thread" disposes it from a thread the script starts there; "outer" lays text out with
// a second generator and a second font there, and disposes the first generator in that font's
// callback, while both Populate calls are running.
public static class TextGeneratorDisposer
{
    static TextGenerator s_Generator, s_Inner;
    static Font s_InnerFont;
    static string s_How;
    static int s_Heard;
    static Color White { get { return new Color { r = 1, g = 1, b = 1, a = 1 }; } }

    static void Rebuilt(Font font)
    {
        ++s_Heard;
        if (s_How == "own")
        {
            // Again from inside, with a text that needs no new glyphs, then gone.
            s_Generator.Populate("A", font, White, 0, FontStyle.Normal, false, 1, 0, new Vector2 { x = 100, y = 100 },
                                 new Vector2());
            s_Generator.Dispose();
        }
        else if (s_How == "thread")
        {
            var thread = new System.Threading.Thread(() => s_Generator.Dispose());
            thread.Start();
            thread.Join();
        }
        else if (font == s_InnerFont)
            s_Generator.Dispose();
        else
            s_Inner.Populate("EFGHIJKL", s_InnerFont, White, 0, FontStyle.Normal, false, 1, 0,
                             new Vector2 { x = 1000, y = 1000 }, new Vector2());
    }

    // "<callbacks heard>,<first Populate's answer>|<a call on the disposed generator>"
    public static string DisposeDuringPopulate(string how, Font font, Font innerFont)
    {
        s_Generator = new TextGenerator();
        s_Inner = new TextGenerator();
        s_InnerFont = innerFont;
        s_How = how;
        s_Heard = 0;
        Font.textureRebuilt += Rebuilt;
        bool populated = s_Generator.Populate("EFGHIJKL", font, White, 0, FontStyle.Normal, false, 1, 0,
                                              new Vector2 { x = 1000, y = 1000 }, new Vector2());
        Font.textureRebuilt -= Rebuilt;
        s_Inner.Dispose();
        return s_Heard + "," + populated + "|" + BindingChecks.Catch(delegate { int c = s_Generator.vertexCount; });
    }
}
