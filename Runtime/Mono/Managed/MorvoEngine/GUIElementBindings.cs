using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    // A screen-space GUI element placed in viewport units by its transform.
    public partial class GUIElement : Behaviour
    {
        public bool HitTest(Vector3 screenPosition) { return INTERNAL_CALL_HitTest(this, ref screenPosition, null); }
        public bool HitTest(Vector3 screenPosition, Camera camera) { return INTERNAL_CALL_HitTest(this, ref screenPosition, camera); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern bool INTERNAL_CALL_HitTest(GUIElement self, ref Vector3 screenPosition, Camera camera);
        public Rect GetScreenRect() { return GetScreenRect(null); }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern Rect GetScreenRect(Camera camera);
    }

    // A texture drawn on the screen.
    public sealed partial class GUITexture : GUIElement
    {
        public Color color
        {
            get { Color value; INTERNAL_get_color(out value); return value; }
            set { INTERNAL_set_color(ref value); }
        }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_color(out Color value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_color(ref Color value);
        public extern Texture texture { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public Rect pixelInset
        {
            get { Rect value; INTERNAL_get_pixelInset(out value); return value; }
            set { INTERNAL_set_pixelInset(ref value); }
        }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_pixelInset(out Rect value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_pixelInset(ref Rect value);
        public extern RectOffset border { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
    }

    // Text drawn on the screen.
    public sealed partial class GUIText : GUIElement
    {
        public extern string text { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern Material material { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public Vector2 pixelOffset
        {
            get { Vector2 value; Internal_GetPixelOffset(out value); return value; }
            set { INTERNAL_CALL_Internal_SetPixelOffset(this, ref value); }
        }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void Internal_GetPixelOffset(out Vector2 output);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_CALL_Internal_SetPixelOffset(GUIText self, ref Vector2 p);
        public extern Font font { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern int alignment { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern int anchor { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float lineSpacing { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float tabSize { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern int fontSize { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern FontStyle fontStyle { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool richText { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public Color color
        {
            get { Color value; INTERNAL_get_color(out value); return value; }
            set { INTERNAL_set_color(ref value); }
        }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_get_color(out Color value);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void INTERNAL_set_color(ref Color value);
    }

    // Draws the screen GUI elements behind its camera.
    public sealed partial class GUILayer : Behaviour
    {
        public GUIElement HitTest(Vector3 screenPosition) { return INTERNAL_CALL_HitTest(this, ref screenPosition); }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern GUIElement INTERNAL_CALL_HitTest(GUILayer self, ref Vector3 screenPosition);
    }
}
