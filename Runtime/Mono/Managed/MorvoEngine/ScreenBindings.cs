using System;
using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    public enum ScreenOrientation { Unknown = 0, Portrait = 1, PortraitUpsideDown = 2, LandscapeLeft = 3, LandscapeRight = 4, AutoRotation = 5, Landscape = 3 }

    public partial struct Resolution {}

    // The game screen: size, resolutions, cursor flags and orientation. Resolution and full-screen
    // changes take effect at the end of the frame.
    public sealed class Screen
    {
        public static extern Resolution currentResolution { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void SetResolution(int width, int height, bool fullscreen, int preferredRefreshRate);
        public static void SetResolution(int width, int height, bool fullscreen) { SetResolution(width, height, fullscreen, 0); }
        public static extern Resolution[] resolutions { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern bool showCursor { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern bool lockCursor { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern int width { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern int height { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern float dpi { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern bool fullScreen { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern bool autorotateToPortrait { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern bool autorotateToPortraitUpsideDown { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern bool autorotateToLandscapeLeft { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern bool autorotateToLandscapeRight { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern ScreenOrientation orientation { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern int sleepTimeout { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
    }
}
