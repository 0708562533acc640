using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    public enum AudioSpeakerMode { Raw = 0, Mono = 1, Stereo = 2, Quad = 3, Surround = 4, Mode5point1 = 5, Mode7point1 = 6, Prologic = 7 }
    public enum FFTWindow { Rectangular = 0, Triangle = 1, Hamming = 2, Hanning = 3, Blackman = 4, BlackmanHarris = 5 }
    public enum AudioVelocityUpdateMode { Auto = 0, Fixed = 1, Dynamic = 2 }

    public sealed partial class AudioSettings
    {
        public static extern AudioSpeakerMode driverCaps { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern AudioSpeakerMode speakerMode { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern double dspTime { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern int outputSampleRate { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void GetDSPBufferSize(out int bufferLength, out int numBuffers);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void SetDSPBufferSize(int bufferLength, int numBuffers);
    }

    public partial class AudioBehaviour : Behaviour {}

    public sealed partial class AudioListener : AudioBehaviour
    {
        public static extern float volume { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern bool pause { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern AudioVelocityUpdateMode velocityUpdateMode { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        [MethodImpl(MethodImplOptions.InternalCall)] static extern void GetOutputDataHelper(float[] samples, int channel);
        [MethodImpl(MethodImplOptions.InternalCall)] static extern void GetSpectrumDataHelper(float[] samples, int channel, FFTWindow window);
        public static float[] GetOutputData(int numSamples, int channel) { float[] samples = new float[numSamples]; GetOutputDataHelper(samples, channel); return samples; }
        public static void GetOutputData(float[] samples, int channel) { GetOutputDataHelper(samples, channel); }
        public static float[] GetSpectrumData(int numSamples, int channel, FFTWindow window) { float[] samples = new float[numSamples]; GetSpectrumDataHelper(samples, channel, window); return samples; }
        public static void GetSpectrumData(float[] samples, int channel, FFTWindow window) { GetSpectrumDataHelper(samples, channel, window); }
    }
}
