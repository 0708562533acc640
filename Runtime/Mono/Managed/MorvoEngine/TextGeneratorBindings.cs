using System;
using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    // One vertex of laid-out text (24 bytes).
    public partial struct UIVertex
    {
        public Vector3 position;
        public Color32 color;
        public Vector2 uv0;
    }

    // Where the cursor stands before a character, and its advance (12 bytes).
    public partial struct UICharInfo
    {
        public Vector2 cursorPos;
        public float charWidth;
    }

    // A line's first character and its height (8 bytes).
    public partial struct UILineInfo
    {
        public int startCharIdx;
        public int height;
    }

    // Lays a text out with a font inside a box; the result is read back as vertices, characters
    // and lines.
    public sealed partial class TextGenerator : IDisposable
    {
        public TextGenerator() { Init(); }
        ~TextGenerator() { Dispose(); }

        [MethodImpl(MethodImplOptions.InternalCall)] private extern void Init();
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void Dispose();

        public bool Populate(string text, Font font, Color color, int fontSize, FontStyle fontStyle, bool richText,
                             int fitMode, int anchor, Vector2 extents, Vector2 pivot)
        {
            return INTERNAL_CALL_Populate_Internal(this, text, font, ref color, fontSize, (int)fontStyle, richText, fitMode, anchor, ref extents, ref pivot);
        }
        [MethodImpl(MethodImplOptions.InternalCall)]
        private static extern bool INTERNAL_CALL_Populate_Internal(TextGenerator self, string text, Font font, ref Color color, int fontSize, int fontStyle,
                                                                   bool richText, int fitMode, int anchor, ref Vector2 extents, ref Vector2 pivot);

        public extern Rect rectExtents { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern int vertexCount { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern int GetVerts(UIVertex[] vertices);
        public extern int characterCount { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern int GetCharacters(UICharInfo[] characters);
        public extern int lineCount { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern int GetLines(UILineInfo[] lines);
    }
}
