using System;
using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    // How a GUI style draws in one state: its background and its text colour.
    public sealed class GUIStyleState
    {
        private IntPtr m_Ptr;

        public GUIStyleState() { Init(); }
        ~GUIStyleState() { Cleanup(); }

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

    public partial class RectOffset
    {
        public RectOffset(int left, int right, int top, int bottom)
        {
            Init();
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
