using System;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace MorvoEngine
{
    public enum TextAnchor
    {
        UpperLeft = 0,
        UpperCenter = 1,
        UpperRight = 2,
        MiddleLeft = 3,
        MiddleCenter = 4,
        MiddleRight = 5,
        LowerLeft = 6,
        LowerCenter = 7,
        LowerRight = 8,
    }

    public enum ImagePosition
    {
        ImageLeft = 0,
        ImageAbove = 1,
        ImageOnly = 2,
        TextOnly = 3,
    }

    public enum TextClipping
    {
        Overflow = 0,
        Clip = 1,
    }

    [StructLayout(LayoutKind.Sequential)]
    internal struct Internal_DrawArguments
    {
        public IntPtr target;
        public Rect position;
        public int isHover;
        public int isActive;
        public int on;
        public int hasKeyboardFocus;
    }

    [StructLayout(LayoutKind.Sequential)]
    internal struct Internal_DrawWithTextSelectionArguments
    {
        public IntPtr target;
        public Rect position;
        public int firstPos;
        public int lastPos;
        public Color cursorColor;
        public Color selectionColor;
        public int isHover;
        public int isActive;
        public int on;
        public int hasKeyboardFocus;
        public int drawSelectionAsComposition;
    }

    // How one kind of GUI control looks and measures its content, over a native style record. Its
    // states and offsets point into that record.
    [StructLayout(LayoutKind.Sequential)]
    public sealed partial class GUIStyle
    {
        // Every field of the class is declared here, so that the native pointer stays first.
        private IntPtr m_Ptr;
        private GUIStyleState m_Normal, m_Hover, m_Active, m_Focused, m_OnNormal, m_OnHover, m_OnActive, m_OnFocused;
        private RectOffset m_Border, m_Padding, m_Margin, m_Overflow;
        private MadeRecord m_Made;

        static GUIStyle s_None;

        public GUIStyle(GUIStyle other) { InitCopy(other); m_Made.Adopt(this, m_Ptr); }

        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern void RegisterObjectForAssetGarbageCollection(object value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void InitCopy(GUIStyle other);

        // The record for the calls that take only its pointer: none unless this style made it.
        IntPtr Target { get { return m_Made.For(this, m_Ptr); } }

        public static GUIStyle none { get { if (s_None == null) s_None = new GUIStyle(); return s_None; } }

        public extern string name { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }

        [MethodImpl(MethodImplOptions.InternalCall)] private extern IntPtr GetStyleStatePtr(int idx);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void AssignStyleState(int idx, IntPtr srcStyleState);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern IntPtr GetRectOffsetPtr(int idx);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void AssignRectOffset(int idx, IntPtr srcRectOffset);

        GUIStyleState State(ref GUIStyleState cached, int index)
        {
            if (cached == null)
                cached = new GUIStyleState(this, GetStyleStatePtr(index));
            return cached;
        }
        void SetState(int index, GUIStyleState value)
        {
            if (value != null)
                AssignStyleState(index, value.NativePointer);
        }
        RectOffset Offset(ref RectOffset cached, int index)
        {
            if (cached == null)
                cached = new RectOffset(this, GetRectOffsetPtr(index));
            return cached;
        }
        void SetOffset(int index, RectOffset value)
        {
            if (value != null)
                AssignRectOffset(index, value.NativePointer);
        }

        public GUIStyleState normal { get { return State(ref m_Normal, 0); } set { SetState(0, value); } }
        public GUIStyleState hover { get { return State(ref m_Hover, 1); } set { SetState(1, value); } }
        public GUIStyleState active { get { return State(ref m_Active, 2); } set { SetState(2, value); } }
        public GUIStyleState focused { get { return State(ref m_Focused, 3); } set { SetState(3, value); } }
        public GUIStyleState onNormal { get { return State(ref m_OnNormal, 4); } set { SetState(4, value); } }
        public GUIStyleState onHover { get { return State(ref m_OnHover, 5); } set { SetState(5, value); } }
        public GUIStyleState onActive { get { return State(ref m_OnActive, 6); } set { SetState(6, value); } }
        public GUIStyleState onFocused { get { return State(ref m_OnFocused, 7); } set { SetState(7, value); } }

        public RectOffset border { get { return Offset(ref m_Border, 0); } set { SetOffset(0, value); } }
        public RectOffset margin { get { return Offset(ref m_Margin, 1); } set { SetOffset(1, value); } }
        public RectOffset padding { get { return Offset(ref m_Padding, 2); } set { SetOffset(2, value); } }
        public RectOffset overflow { get { return Offset(ref m_Overflow, 3); } set { SetOffset(3, value); } }

        public extern ImagePosition imagePosition { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern TextAnchor alignment { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern TextClipping clipping { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern FontStyle fontStyle { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool wordWrap { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float fixedWidth { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float fixedHeight { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool stretchWidth { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool stretchHeight { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern int fontSize { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool richText { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }

        public Vector2 contentOffset
        {
            get { Vector2 value; INTERNAL_get_contentOffset(out value); return value; }
            set { INTERNAL_set_contentOffset(ref value); }
        }
        internal Vector2 Internal_clipOffset
        {
            get { Vector2 value; INTERNAL_get_Internal_clipOffset(out value); return value; }
            set { INTERNAL_set_Internal_clipOffset(ref value); }
        }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_contentOffset(out Vector2 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_contentOffset(ref Vector2 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_Internal_clipOffset(out Vector2 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_Internal_clipOffset(ref Vector2 value);

        public Font font { get { return GetFontInternal(); } set { SetFontInternal(value); } }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void SetFontInternal(Font value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern Font GetFontInternal();

        public float lineHeight { get { float h = Internal_GetLineHeight(Target); GC.KeepAlive(this); return h; } }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern float Internal_GetLineHeight(IntPtr target);

        public bool isHeightDependantOnWidth { get { return fixedHeight == 0 && wordWrap && imagePosition != ImagePosition.ImageOnly; } }

        // Drawing.
        public void Draw(Rect position, bool isHover, bool isActive, bool on, bool hasKeyboardFocus)
        {
            Draw(position, GUIContent.none, isHover, isActive, on, hasKeyboardFocus);
        }
        public void Draw(Rect position, string text, bool isHover, bool isActive, bool on, bool hasKeyboardFocus)
        {
            Draw(position, new GUIContent(text), isHover, isActive, on, hasKeyboardFocus);
        }
        public void Draw(Rect position, Texture image, bool isHover, bool isActive, bool on, bool hasKeyboardFocus)
        {
            Draw(position, new GUIContent(image), isHover, isActive, on, hasKeyboardFocus);
        }
        public void Draw(Rect position, GUIContent content, bool isHover, bool isActive, bool on, bool hasKeyboardFocus)
        {
            Internal_DrawArguments arguments = new Internal_DrawArguments();
            arguments.target = Target;
            arguments.position = position;
            arguments.isHover = isHover ? 1 : 0;
            arguments.isActive = isActive ? 1 : 0;
            arguments.on = on ? 1 : 0;
            arguments.hasKeyboardFocus = hasKeyboardFocus ? 1 : 0;
            Internal_Draw(content, ref arguments);
            GC.KeepAlive(this);
        }
        public void Draw(Rect position, GUIContent content, int controlID) { Draw(position, content, controlID, false); }
        public void Draw(Rect position, GUIContent content, int controlID, bool on)
        {
            if (content == null)
                throw new ArgumentException("Style.Draw may not be called with GUIContent that is null.");
            INTERNAL_CALL_Internal_Draw2(Target, ref position, content, controlID, on);
            GC.KeepAlive(this);
        }
        internal void DrawPrefixLabel(Rect position, GUIContent content, int controlID)
        {
            INTERNAL_CALL_Internal_DrawPrefixLabel(Target, ref position, content, controlID, false);
            GC.KeepAlive(this);
        }
        public void DrawCursor(Rect position, GUIContent content, int controlID, int Character)
        {
            Event current = Event.current;
            if (current.type != EventType.Repaint)
                return;
            Color cursorColor = new Color { r = 0, g = 0, b = 0, a = 0 };
            if (GUIUtility.keyboardControl == controlID)
            {
                float offset = (Time.realtimeSinceStartup - Internal_GetCursorFlashOffset()) % 1.0f;
                cursorColor = offset < 0.5f ? new Color { r = 1, g = 1, b = 1, a = 1 } : cursorColor;
            }
            INTERNAL_CALL_Internal_DrawCursor(Target, ref position, content, Character, ref cursorColor);
            GC.KeepAlive(this);
        }
        internal void DrawWithTextSelection(Rect position, GUIContent content, int controlID, int firstSelectedCharacter,
                                            int lastSelectedCharacter, bool drawSelectionAsComposition)
        {
            Event current = Event.current;
            Internal_DrawWithTextSelectionArguments arguments = new Internal_DrawWithTextSelectionArguments();
            arguments.target = Target;
            arguments.position = position;
            arguments.firstPos = firstSelectedCharacter;
            arguments.lastPos = lastSelectedCharacter;
            arguments.cursorColor = new Color { r = 1, g = 1, b = 1, a = 1 };
            arguments.selectionColor = new Color { r = 0.5f, g = 0.5f, b = 1, a = 0.5f };
            Vector2 mouse = current.mousePosition;
            bool inside = mouse.x >= position.x && mouse.x < position.x + position.width && mouse.y >= position.y && mouse.y < position.y + position.height;
            arguments.isHover = inside ? 1 : 0;
            arguments.isActive = controlID == GUIUtility.hotControl ? 1 : 0;
            arguments.on = 0;
            arguments.hasKeyboardFocus = controlID == GUIUtility.keyboardControl ? 1 : 0;
            arguments.drawSelectionAsComposition = drawSelectionAsComposition ? 1 : 0;
            Internal_DrawWithTextSelection(content, ref arguments);
            GC.KeepAlive(this);
        }
        public void DrawWithTextSelection(Rect position, GUIContent content, int controlID, int firstSelectedCharacter, int lastSelectedCharacter)
        {
            DrawWithTextSelection(position, content, controlID, firstSelectedCharacter, lastSelectedCharacter, false);
        }

        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void Internal_Draw(GUIContent content, ref Internal_DrawArguments arguments);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_Internal_Draw2(IntPtr target, ref Rect position, GUIContent content, int controlID, bool on);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_Internal_DrawPrefixLabel(IntPtr target, ref Rect position, GUIContent content, int controlID, bool on);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern float Internal_GetCursorFlashOffset();
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_Internal_DrawCursor(IntPtr target, ref Rect position, GUIContent content, int pos, ref Color cursorColor);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void Internal_DrawWithTextSelection(GUIContent content, ref Internal_DrawWithTextSelectionArguments arguments);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern void SetDefaultFont(Font font);

        // Measuring.
        public Vector2 GetCursorPixelPosition(Rect position, GUIContent content, int cursorStringIndex)
        {
            Vector2 value;
            INTERNAL_CALL_Internal_GetCursorPixelPosition(Target, ref position, content, cursorStringIndex, out value);
            GC.KeepAlive(this);
            return value;
        }
        public int GetCursorStringIndex(Rect position, GUIContent content, Vector2 cursorPixelPosition)
        {
            int index = INTERNAL_CALL_Internal_GetCursorStringIndex(Target, ref position, content, ref cursorPixelPosition);
            GC.KeepAlive(this);
            return index;
        }
        internal int GetNumCharactersThatFitWithinWidth(string text, float width)
        {
            int count = Internal_GetNumCharactersThatFitWithinWidth(Target, text, width);
            GC.KeepAlive(this);
            return count;
        }
        public Vector2 CalcSize(GUIContent content)
        {
            Vector2 value;
            Internal_CalcSize(Target, content, out value);
            GC.KeepAlive(this);
            return value;
        }
        public Vector2 CalcScreenSize(Vector2 contentSize)
        {
            Vector2 size;
            size.x = fixedWidth != 0 ? fixedWidth : (float)Math.Ceiling(contentSize.x + padding.left + padding.right);
            size.y = fixedHeight != 0 ? fixedHeight : (float)Math.Ceiling(contentSize.y + padding.top + padding.bottom);
            return size;
        }
        public float CalcHeight(GUIContent content, float width)
        {
            float height = Internal_CalcHeight(Target, content, width);
            GC.KeepAlive(this);
            return height;
        }
        public void CalcMinMaxWidth(GUIContent content, out float minWidth, out float maxWidth)
        {
            Internal_CalcMinMaxWidth(Target, content, out minWidth, out maxWidth);
            GC.KeepAlive(this);
        }

        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_Internal_GetCursorPixelPosition(IntPtr target, ref Rect position, GUIContent content, int cursorStringIndex, out Vector2 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern int INTERNAL_CALL_Internal_GetCursorStringIndex(IntPtr target, ref Rect position, GUIContent content, ref Vector2 cursorPixelPosition);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern int Internal_GetNumCharactersThatFitWithinWidth(IntPtr target, string text, float width);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void Internal_CalcSize(IntPtr target, GUIContent content, out Vector2 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern float Internal_CalcHeight(IntPtr target, GUIContent content, float width);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void Internal_CalcMinMaxWidth(IntPtr target, GUIContent content, out float minWidth, out float maxWidth);

        public override string ToString() { return "GUIStyle '" + name + "'"; }
    }
}
