using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    // One glyph of a font as scripts see it (52 bytes).
    public partial struct CharacterInfo
    {
        public int index;
        public Rect uv;
        public Rect vert;
        public float width;
        public int size;
        public FontStyle style;
        public bool flipped;
    }

    public enum FontStyle
    {
        Normal = 0,
        Bold = 1,
        Italic = 2,
        BoldAndItalic = 3,
    }

    public sealed partial class Font : Object
    {
        public Font() { Internal_CreateFont(this, null); }
        public Font(string name) { Internal_CreateFont(this, name); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void Internal_CreateFont(Font mono, string name);

        public extern Material material { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern bool HasCharacter(char c);
        public extern string[] fontNames { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern CharacterInfo[] characterInfo { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public void RequestCharactersInTexture(string characters) { RequestCharactersInTexture(characters, 0, FontStyle.Normal); }
        public void RequestCharactersInTexture(string characters, int size) { RequestCharactersInTexture(characters, size, FontStyle.Normal); }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void RequestCharactersInTexture(string characters, int size, FontStyle style);
        public bool GetCharacterInfo(char ch, out CharacterInfo info) { return GetCharacterInfo(ch, out info, 0, FontStyle.Normal); }
        public bool GetCharacterInfo(char ch, out CharacterInfo info, int size) { return GetCharacterInfo(ch, out info, size, FontStyle.Normal); }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern bool GetCharacterInfo(char ch, out CharacterInfo info, int size, FontStyle style);
        public extern bool dynamic { [MethodImpl(MethodImplOptions.InternalCall)] get; }
    }
}
