using System;
using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    public enum CursorMode { Auto = 0, ForceSoftware = 1 }

    // The mouse cursor's image; a null texture restores the default cursor.
    public sealed class Cursor
    {
        public static void SetCursor(Texture2D texture, Vector2 hotspot, CursorMode cursorMode) { INTERNAL_CALL_SetCursor(texture, ref hotspot, cursorMode); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_SetCursor(Texture2D texture, ref Vector2 hotspot, CursorMode cursorMode);
    }
}
