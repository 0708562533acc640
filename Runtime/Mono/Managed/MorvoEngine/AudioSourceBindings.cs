using System;
using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    public enum AudioRolloffMode { Logarithmic = 0, Linear = 1, Custom = 2 }

    public sealed partial class AudioClip : Object
    {
        [MethodImpl(MethodImplOptions.InternalCall)] static extern AudioClip Construct_Internal();
        [MethodImpl(MethodImplOptions.InternalCall)] extern void Init_Internal(string name, int lengthSamples, int channels, int frequency, bool _3D, bool stream);
        public extern float length { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern int samples { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern int channels { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern int frequency { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern bool isReadyToPlay { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void GetData(float[] data, int offsetSamples);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void SetData(float[] data, int offsetSamples);
    }

    public sealed partial class AudioSource : AudioBehaviour
    {
        public extern float volume { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float pitch { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float time { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern int timeSamples { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern AudioClip clip { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void Play(ulong delay);
        public void Play() { Play(0); }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void PlayDelayed(float delay);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void PlayScheduled(double time);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void SetScheduledStartTime(double time);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void SetScheduledEndTime(double time);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void Stop();
        [MethodImpl(MethodImplOptions.InternalCall)] static extern void INTERNAL_CALL_Pause(AudioSource self);
        public void Pause() { INTERNAL_CALL_Pause(this); }
        public extern bool isPlaying { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void PlayOneShot(AudioClip clip, float volumeScale);
        public void PlayOneShot(AudioClip clip) { PlayOneShot(clip, 1.0f); }
        public extern bool loop { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool ignoreListenerVolume { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool playOnAwake { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool ignoreListenerPause { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern AudioVelocityUpdateMode velocityUpdateMode { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float panLevel { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float spread { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool bypassEffects { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool bypassListenerEffects { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool bypassReverbZones { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float dopplerLevel { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern int priority { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern bool mute { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float minDistance { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float maxDistance { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern float pan { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern AudioRolloffMode rolloffMode { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        [MethodImpl(MethodImplOptions.InternalCall)] extern void GetOutputDataHelper(float[] samples, int channel);
        [MethodImpl(MethodImplOptions.InternalCall)] extern void GetSpectrumDataHelper(float[] samples, int channel, FFTWindow window);
        public float[] GetOutputData(int numSamples, int channel) { float[] samples = new float[numSamples]; GetOutputDataHelper(samples, channel); return samples; }
        public void GetOutputData(float[] samples, int channel) { GetOutputDataHelper(samples, channel); }
        public float[] GetSpectrumData(int numSamples, int channel, FFTWindow window) { float[] samples = new float[numSamples]; GetSpectrumDataHelper(samples, channel, window); return samples; }
        public void GetSpectrumData(float[] samples, int channel, FFTWindow window) { GetSpectrumDataHelper(samples, channel, window); }
        [Obsolete("minVolume is not supported anymore. Use min-, maxDistance and rolloffMode instead.")]
        public extern float minVolume { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        [Obsolete("maxVolume is not supported anymore. Use min-, maxDistance and rolloffMode instead.")]
        public extern float maxVolume { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        [Obsolete("rolloffFactor is not supported anymore. Use min-, maxDistance and rolloffMode instead.")]
        public extern float rolloffFactor { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
    }
}
