using System;
using MorvoEngine;

// The font's rebuild callback as scripts see it: a listener on Font.textureRebuilt counts the
// rebuilds and names the font it was given.
public static class FontChecks
{
    static int heard;
    static string lastFont = "";
    static bool listening;

    static void OnRebuilt(Font font)
    {
        heard++;
        lastFont = font == null ? "null" : font.name;
    }

    public static string Listen()
    {
        heard = 0;
        lastFont = "";
        if (!listening)
            Font.textureRebuilt += OnRebuilt;
        listening = true;
        return "listening";
    }

    public static string Heard() { return heard + "|" + lastFont; }
}
