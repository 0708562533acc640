using System;
using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    // Native controls take no keyboard focus, keyboard controls take it, passive controls are only
    // counted.
    public enum FocusType
    {
        Native = 0,
        Keyboard = 1,
        Passive = 2,
    }

    // Thrown by GUIUtility.ExitGUI to leave the GUI pass at once; it is not an error.
    public sealed class ExitGUIException : Exception
    {
        internal ExitGUIException() {}
    }

    // What a control shows: text, an image and a tooltip.
    [Serializable]
    public partial class GUIContent
    {
        [SerializeField] string m_Text = "";
        [SerializeField] Texture m_Image;
        [SerializeField] string m_Tooltip = "";

        public static GUIContent none = new GUIContent("");

        public GUIContent() {}
        public GUIContent(string text) { m_Text = text; }
        public GUIContent(Texture image) { m_Image = image; }
        public GUIContent(string text, Texture image) { m_Text = text; m_Image = image; }
        public GUIContent(string text, string tooltip) { m_Text = text; m_Tooltip = tooltip; }
        public GUIContent(string text, Texture image, string tooltip) { m_Text = text; m_Image = image; m_Tooltip = tooltip; }
        public GUIContent(GUIContent src) { m_Text = src.m_Text; m_Image = src.m_Image; m_Tooltip = src.m_Tooltip; }

        public string text { get { return m_Text; } set { m_Text = value; } }
        public Texture image { get { return m_Image; } set { m_Image = value; } }
        public string tooltip { get { return m_Tooltip; } set { m_Tooltip = value; } }
    }

    public partial class GUIUtility
    {
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern int GetControlID(int hint, FocusType focus);
        public static int GetControlID(int hint, FocusType focus, Rect position) { return INTERNAL_CALL_Internal_GetNextControlID2(hint, focus, ref position); }
        public static int GetControlID(FocusType focus) { return GetControlID(0, focus); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern int INTERNAL_CALL_Internal_GetNextControlID2(int hint, FocusType focusType, ref Rect rect);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern int GetPermanentControlID();

        public static int hotControl { get { return Internal_GetHotControl(); } set { Internal_SetHotControl(value); } }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern int Internal_GetHotControl();
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void Internal_SetHotControl(int value);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern void UpdateUndoName();

        public static extern int keyboardControl { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern void SetDidGUIWindowsEatLastEvent(bool value);
        public static extern string systemCopyBuffer { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }

        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern GUISkin Internal_GetDefaultSkin(int skinMode);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern GUISkin Internal_GetBuiltinSkin(int skin);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void Internal_ExitGUI();
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern int Internal_GetGUIDepth();

        internal static extern bool mouseUsed { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern bool hasModalWindow { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        internal static extern bool textFieldInput { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }

        // Leaves the running GUI pass at once.
        public static void ExitGUI()
        {
            Internal_ExitGUI();
            throw new ExitGUIException();
        }

        // The engine's brackets around every OnGUI call.
        // Every OnGUI starts with the default skin; behaviours that lay themselves out get their
        // layout record, which the layout event fills and the events after it read.
        public static void BeginGUI(int skinMode, int instanceID, int useGUILayout)
        {
            s_SkinMode = skinMode;
            GUI.skin = null;
            GUILayout.ForgetOpenScrollViews();
            if (useGUILayout != 0)
                GUILayoutUtility.BeginBehaviour(instanceID);
            else
                GUILayoutUtility.Clear();
        }
        // After the layout event the recorded controls are placed.
        public static void EndGUI(int layoutType)
        {
            GUILayoutUtility.EndBehaviour(layoutType != 0);
            GUI.skin = null;
        }
        internal static int s_SkinMode;
        // Whether an exception thrown by OnGUI only ended the GUI pass and needs no log entry.
        public static bool EndGUIFromException(Exception exception)
        {
            while (exception is System.Reflection.TargetInvocationException && exception.InnerException != null)
                exception = exception.InnerException;
            return exception is ExitGUIException;
        }
    }
}
