using System;
using MorvoEngine;

// Cursor as scripts see it.
public static class CursorChecks
{
    public static string SetSoftware(Texture2D texture)
    {
        Vector2 hotspot;
        hotspot.x = 3;
        hotspot.y = 5;
        Cursor.SetCursor(texture, hotspot, CursorMode.ForceSoftware);
        return "ok";
    }
}
