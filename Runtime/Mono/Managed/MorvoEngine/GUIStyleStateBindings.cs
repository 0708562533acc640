using System;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;

namespace MorvoEngine
{
    // How a GUI style draws in one state: its background and its text colour. A state of a style
    // points into the style's record and keeps the style alive; it frees nothing.
    [StructLayout(LayoutKind.Sequential)]
    public sealed class GUIStyleState
    {
        private IntPtr m_Ptr;
        private readonly GUIStyle m_SourceStyle;
        private MadeRecord m_Made;

        public GUIStyleState() { Init(); m_Made.Adopt(this, m_Ptr); }
        internal GUIStyleState(GUIStyle sourceStyle, IntPtr source)
        {
            m_SourceStyle = sourceStyle;
            m_Ptr = source;
        }
        ~GUIStyleState()
        {
            if (m_SourceStyle == null)
                Cleanup();
        }

        // A style's own member is checked against the style it keeps alive; a record of its own only
        // when this wrapper made it.
        internal IntPtr NativePointer { get { return m_SourceStyle != null ? m_Ptr : m_Made.For(this, m_Ptr); } }

        [MethodImpl(MethodImplOptions.InternalCall)] private extern void Init();
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void Cleanup();

        public Texture2D background { get { return GetBackgroundInternal(); } set { SetBackgroundInternal(value); } }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void SetBackgroundInternal(Texture2D value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern Texture2D GetBackgroundInternal();

        public Color textColor
        {
            get { Color value; INTERNAL_get_textColor(out value); return value; }
            set { INTERNAL_set_textColor(ref value); }
        }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_textColor(out Color value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_textColor(ref Color value);
    }

    // Left, right, top and bottom spacing. An offset of a style points into the style's record and
    // keeps the style alive; it frees nothing.
    [StructLayout(LayoutKind.Sequential)]
    public partial class RectOffset
    {
        // Every field of the class is declared here, so that the native pointer stays first.
        private IntPtr m_Ptr;
        private readonly GUIStyle m_SourceStyle;
        private MadeRecord m_Made;

        internal RectOffset(GUIStyle sourceStyle, IntPtr source)
        {
            m_SourceStyle = sourceStyle;
            m_Ptr = source;
        }

        // A style's own member is checked against the style it keeps alive; a record of its own only
        // when this wrapper made it.
        internal IntPtr NativePointer { get { return m_SourceStyle != null ? m_Ptr : m_Made.For(this, m_Ptr); } }

        public override string ToString()
        {
            return "RectOffset (l:" + left + " r:" + right + " t:" + top + " b:" + bottom + ")";
        }

        public RectOffset(int left, int right, int top, int bottom)
        {
            Init();
            m_Made.Adopt(this, m_Ptr);
            this.left = left;
            this.right = right;
            this.top = top;
            this.bottom = bottom;
        }

        public extern int left { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern int right { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern int top { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern int bottom { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern int horizontal { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern int vertical { [MethodImpl(MethodImplOptions.InternalCall)] get; }

        public Rect Add(Rect rect) { return INTERNAL_CALL_Add(this, ref rect); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern Rect INTERNAL_CALL_Add(RectOffset self, ref Rect rect);
        public Rect Remove(Rect rect) { return INTERNAL_CALL_Remove(this, ref rect); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern Rect INTERNAL_CALL_Remove(RectOffset self, ref Rect rect);
    }
}
