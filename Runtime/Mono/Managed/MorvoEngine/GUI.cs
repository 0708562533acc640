using System;
using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    // The immediate-mode GUI as scripts' OnGUI code calls it: colours and flags, tooltips, named
    // controls, labels, buttons, toggles and windows.
    public partial class GUI
    {
        static GUISkin s_Skin;

        // The skin the controls draw with; the built-in game skin when a script set none.
        public static GUISkin skin
        {
            get { return s_Skin != null ? s_Skin : GUIUtility.Internal_GetDefaultSkin(0); }
            set { s_Skin = value; }
        }

        public static Color color { get { Color v; INTERNAL_get_color(out v); return v; } set { INTERNAL_set_color(ref value); } }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_get_color(out Color value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_set_color(ref Color value);
        public static Color backgroundColor { get { Color v; INTERNAL_get_backgroundColor(out v); return v; } set { INTERNAL_set_backgroundColor(ref value); } }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_get_backgroundColor(out Color value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_set_backgroundColor(ref Color value);
        public static Color contentColor { get { Color v; INTERNAL_get_contentColor(out v); return v; } set { INTERNAL_set_contentColor(ref value); } }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_get_contentColor(out Color value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_set_contentColor(ref Color value);

        public static extern bool changed { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern bool enabled { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern int depth { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }

        public static string tooltip
        {
            get { string text = Internal_GetTooltip(); return text != null ? text : ""; }
            set { Internal_SetTooltip(value); }
        }
        internal static string mouseTooltip { get { return Internal_GetMouseTooltip(); } }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern string Internal_GetTooltip();
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void Internal_SetTooltip(string value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern string Internal_GetMouseTooltip();

        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern void InitializeGUIClipTexture();
        internal static extern Material blendMaterial { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        internal static extern Material blitMaterial { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        internal static extern bool usePageScrollbars { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern void InternalRepaintEditorWindow();

        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void SetNextControlName(string name);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern string GetNameOfFocusedControl();
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void FocusControl(string name);

        // Labels.
        public static void Label(Rect position, string text) { Label(position, GUIContent.Temp(text), SkinStyle("label")); }
        public static void Label(Rect position, Texture image) { Label(position, GUIContent.Temp(image), SkinStyle("label")); }
        public static void Label(Rect position, GUIContent content) { Label(position, content, SkinStyle("label")); }
        public static void Label(Rect position, string text, GUIStyle style) { Label(position, GUIContent.Temp(text), style); }
        public static void Label(Rect position, GUIContent content, GUIStyle style) { DoLabel(position, content, GUIStyle.RecordOf(style)); }
        internal static void DoLabel(Rect position, GUIContent content, IntPtr style) { INTERNAL_CALL_DoLabel(ref position, content, style); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_DoLabel(ref Rect position, GUIContent content, IntPtr style);

        // A box is a label drawn with the box style.
        public static void Box(Rect position, string text) { Label(position, GUIContent.Temp(text), SkinStyle("box")); }
        public static void Box(Rect position, GUIContent content) { Label(position, content, SkinStyle("box")); }
        public static void Box(Rect position, GUIContent content, GUIStyle style) { Label(position, content, style); }

        // Buttons: true in the pass where the user clicked.
        public static bool Button(Rect position, string text) { return Button(position, GUIContent.Temp(text), SkinStyle("button")); }
        public static bool Button(Rect position, Texture image) { return Button(position, GUIContent.Temp(image), SkinStyle("button")); }
        public static bool Button(Rect position, GUIContent content) { return Button(position, content, SkinStyle("button")); }
        public static bool Button(Rect position, string text, GUIStyle style) { return Button(position, GUIContent.Temp(text), style); }
        public static bool Button(Rect position, GUIContent content, GUIStyle style) { return DoButton(position, content, GUIStyle.RecordOf(style)); }
        internal static bool DoButton(Rect position, GUIContent content, IntPtr style) { return INTERNAL_CALL_DoButton(ref position, content, style); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern bool INTERNAL_CALL_DoButton(ref Rect position, GUIContent content, IntPtr style);

        // Toggles: the value after this pass; a click flips it and marks the GUI changed.
        public static bool Toggle(Rect position, bool value, string text) { return Toggle(position, value, GUIContent.Temp(text), SkinStyle("toggle")); }
        public static bool Toggle(Rect position, bool value, GUIContent content) { return Toggle(position, value, content, SkinStyle("toggle")); }
        public static bool Toggle(Rect position, bool value, string text, GUIStyle style) { return Toggle(position, value, GUIContent.Temp(text), style); }
        public static bool Toggle(Rect position, bool value, GUIContent content, GUIStyle style)
        {
            int id = GUIUtility.GetControlID(s_ToggleHint, FocusType.Native, position);
            return DoToggle(position, id, value, content, GUIStyle.RecordOf(style));
        }
        internal static bool DoToggle(Rect position, int id, bool value, GUIContent content, IntPtr style)
        {
            bool result = INTERNAL_CALL_DoToggle(ref position, id, value, content, style);
            if (result != value)
                changed = true;
            return result;
        }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern bool INTERNAL_CALL_DoToggle(ref Rect position, int id, bool value, GUIContent content, IntPtr style);
        static readonly int s_ToggleHint = "Toggle".GetHashCode();

        // Windows: the rect the window has after this pass (the user may drag it).
        public static Rect Window(int id, Rect clientRect, WindowFunction func, string text) { return DoWindow(id, clientRect, func, GUIContent.Temp(text), SkinStyle("window"), skin, true); }
        public static Rect Window(int id, Rect clientRect, WindowFunction func, GUIContent content) { return DoWindow(id, clientRect, func, content, SkinStyle("window"), skin, true); }
        public static Rect Window(int id, Rect clientRect, WindowFunction func, GUIContent title, GUIStyle style) { return DoWindow(id, clientRect, func, title, style, skin, true); }
        public static Rect ModalWindow(int id, Rect clientRect, WindowFunction func, string text) { return DoModalWindow(id, clientRect, func, GUIContent.Temp(text), SkinStyle("window"), skin); }
        public static Rect ModalWindow(int id, Rect clientRect, WindowFunction func, GUIContent content, GUIStyle style) { return DoModalWindow(id, clientRect, func, content, style, skin); }
        internal static Rect DoWindow(int id, Rect clientRect, WindowFunction func, GUIContent title, GUIStyle style, GUISkin skin, bool forceRectOnLayout)
        {
            return INTERNAL_CALL_DoWindow(id, ref clientRect, func, title, style, skin, forceRectOnLayout);
        }
        internal static Rect DoModalWindow(int id, Rect clientRect, WindowFunction func, GUIContent title, GUIStyle style, GUISkin skin)
        {
            return INTERNAL_CALL_DoModalWindow(id, ref clientRect, func, title, style, skin);
        }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern Rect INTERNAL_CALL_DoModalWindow(int id, ref Rect clientRect, WindowFunction func, GUIContent content, GUIStyle style, GUISkin skin);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern Rect INTERNAL_CALL_DoWindow(int id, ref Rect clientRect, WindowFunction func, GUIContent title, GUIStyle style, GUISkin skin, bool forceRectOnLayout);

        public static void DragWindow(Rect position) { INTERNAL_CALL_DragWindow(ref position); }
        // The whole window drags.
        public static void DragWindow() { DragWindow(new Rect { x = 0, y = 0, width = 10000, height = 10000 }); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_DragWindow(ref Rect position);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void BringWindowToFront(int windowID);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void BringWindowToBack(int windowID);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void FocusWindow(int windowID);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void UnfocusWindow();

        // Windows declared between these are placed, receive events and draw there instead of at
        // the fixed point of the GUI pass.
        public static void BeginWindows() { Internal_BeginWindows(); }
        public static void EndWindows() { Internal_EndWindows(); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void Internal_BeginWindows();
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void Internal_EndWindows();

        // The named style of the current skin; null (a new style's look) without a skin.
        internal static GUIStyle SkinStyle(string name)
        {
            GUISkin current = skin;
            return current != null ? current.StyleForControl(name) : null;
        }
    }

    public partial class GUIContent
    {
        static readonly GUIContent s_Text = new GUIContent();
        static readonly GUIContent s_Image = new GUIContent();

        // Shared records for the string and texture overloads: the native side copies what it
        // draws, so one record serves every call.
        internal static GUIContent Temp(string text)
        {
            s_Text.text = text;
            s_Text.tooltip = "";
            return s_Text;
        }

        internal static GUIContent Temp(Texture image)
        {
            s_Image.image = image;
            s_Image.tooltip = "";
            return s_Image;
        }
    }

    public partial class GUIStyle
    {
        // The native record the style drawing reads; none for a null style or one without its record.
        internal static IntPtr RecordOf(GUIStyle style) { return style != null ? style.Target : IntPtr.Zero; }
    }

    // How fast text cursors flash.
    public sealed class GUISettings
    {
        public float cursorFlashSpeed { get { return Internal_GetCursorFlashSpeed(); } }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern float Internal_GetCursorFlashSpeed();
    }
}
