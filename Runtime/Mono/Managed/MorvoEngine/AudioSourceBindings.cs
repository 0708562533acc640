using System;
using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    public enum AudioRolloffMode { Logarithmic = 0, Linear = 1, Custom = 2 }

    public sealed partial class AudioClip : Object
    {
        // A script-made clip's samples: the reader fills each block the sound needs (interleaved
        // floats), the position callback hears where playback jumped to (in sample frames).
        public delegate void PCMReaderCallback(float[] data);
        public delegate void PCMSetPositionCallback(int position);

        event PCMReaderCallback m_PCMReaderCallback;
        event PCMSetPositionCallback m_PCMSetPositionCallback;

        public static AudioClip Create(string name, int lengthSamples, int channels, int frequency, bool _3D, bool stream)
        {
            return Create(name, lengthSamples, channels, frequency, _3D, stream, null, null);
        }

        public static AudioClip Create(string name, int lengthSamples, int channels, int frequency, bool _3D, bool stream,
                                       PCMReaderCallback pcmreadercallback)
        {
            return Create(name, lengthSamples, channels, frequency, _3D, stream, pcmreadercallback, null);
        }

        public static AudioClip Create(string name, int lengthSamples, int channels, int frequency, bool _3D, bool stream,
                                       PCMReaderCallback pcmreadercallback, PCMSetPositionCallback pcmsetpositioncallback)
        {
            if (name == null)
                throw new NullReferenceException();
            if (lengthSamples <= 0)
                throw new ArgumentException("Length of created clip must be larger than 0");
            if (channels <= 0)
                throw new ArgumentException("Number of channels in created clip must be greater than 0");
            if (frequency <= 0)
                throw new ArgumentException("Frequency in created clip must be greater than 0");
            AudioClip clip = Construct_Internal();
            // The delegates come first: a sample clip is read whole while it is made.
            if (pcmreadercallback != null)
                clip.m_PCMReaderCallback += pcmreadercallback;
            if (pcmsetpositioncallback != null)
                clip.m_PCMSetPositionCallback += pcmsetpositioncallback;
            clip.Init_Internal(name, lengthSamples, channels, frequency, _3D, stream);
            return clip;
        }

        // Called by the engine when the sound needs samples or was moved.
        void InvokePCMReaderCallback_Internal(float[] data)
        {
            if (m_PCMReaderCallback != null)
                m_PCMReaderCallback(data);
        }

        void InvokePCMSetPositionCallback_Internal(int position)
        {
            if (m_PCMSetPositionCallback != null)
                m_PCMSetPositionCallback(position);
        }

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
