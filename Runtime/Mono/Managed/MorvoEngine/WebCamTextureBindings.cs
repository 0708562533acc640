using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    public sealed partial class WebCamTexture : Texture
    {
        public WebCamTexture() { Internal_CreateWebCamTexture(this, "", 0, 0, 0); }
        public WebCamTexture(string deviceName) { Internal_CreateWebCamTexture(this, deviceName, 0, 0, 0); }
        public WebCamTexture(int requestedWidth, int requestedHeight) { Internal_CreateWebCamTexture(this, "", requestedWidth, requestedHeight, 0); }
        public WebCamTexture(string deviceName, int requestedWidth, int requestedHeight, int requestedFPS) { Internal_CreateWebCamTexture(this, deviceName, requestedWidth, requestedHeight, requestedFPS); }

        public static extern WebCamDevice[] devices { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] static extern void Internal_CreateWebCamTexture(WebCamTexture self, string device, int requestedWidth, int requestedHeight, int maxFramerate);
        [MethodImpl(MethodImplOptions.InternalCall)] static extern void INTERNAL_CALL_Play(WebCamTexture self);
        [MethodImpl(MethodImplOptions.InternalCall)] static extern void INTERNAL_CALL_Pause(WebCamTexture self);
        [MethodImpl(MethodImplOptions.InternalCall)] static extern void INTERNAL_CALL_Stop(WebCamTexture self);
        public void Play() { INTERNAL_CALL_Play(this); }
        public void Pause() { INTERNAL_CALL_Pause(this); }
        public void Stop() { INTERNAL_CALL_Stop(this); }
        public extern bool isPlaying { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern string deviceName { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float requestedFPS { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern int requestedWidth { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern int requestedHeight { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern Color GetPixel(int x, int y);
        public Color[] GetPixels() { return GetPixels(0, 0, width, height); }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern Color[] GetPixels(int x, int y, int blockWidth, int blockHeight);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern Color32[] GetPixels32(Color32[] colors);
        public Color32[] GetPixels32() { return GetPixels32(null); }
        public extern int videoRotationAngle { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern bool videoVerticallyMirrored { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern bool didUpdateThisFrame { [MethodImpl(MethodImplOptions.InternalCall)] get; }
    }
}
