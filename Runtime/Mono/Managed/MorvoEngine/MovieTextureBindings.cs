using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    public sealed partial class MovieTexture : Texture
    {
        [MethodImpl(MethodImplOptions.InternalCall)] static extern void INTERNAL_CALL_Play(MovieTexture self);
        [MethodImpl(MethodImplOptions.InternalCall)] static extern void INTERNAL_CALL_Stop(MovieTexture self);
        [MethodImpl(MethodImplOptions.InternalCall)] static extern void INTERNAL_CALL_Pause(MovieTexture self);
        public void Play() { INTERNAL_CALL_Play(this); }
        public void Stop() { INTERNAL_CALL_Stop(this); }
        public void Pause() { INTERNAL_CALL_Pause(this); }
        public extern AudioClip audioClip { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern bool loop { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool isPlaying { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern bool isReadyToPlay { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern float duration { [MethodImpl(MethodImplOptions.InternalCall)] get; }
    }
}
