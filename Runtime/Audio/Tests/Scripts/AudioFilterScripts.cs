// Script filters for the audio tests: each processes the mixed block handed to OnAudioFilterRead.
using MorvoEngine;

namespace AudioTests
{
    public class Doubler : MonoBehaviour
    {
        public static int Blocks;
        void OnAudioFilterRead(float[] data, int channels)
        {
            for (int i = 0; i < data.Length; ++i)
                data[i] *= 2.0f;
            ++Blocks;
        }
    }

    // Makes a sound of its own: a source without a clip plays it.
    public class Generator : MonoBehaviour
    {
        void OnAudioFilterRead(float[] data, int channels)
        {
            for (int i = 0; i < data.Length; ++i)
                data[i] = (i / channels) % 2 == 0 ? 0.25f : -0.25f;
        }
    }

    public class Thrower : MonoBehaviour
    {
        void OnAudioFilterRead(float[] data, int channels)
        {
            data[0] = 100.0f; // never reaches the output: the block passes through
            throw new System.InvalidOperationException("the filter gave up");
        }
    }

    public class NonFinite : MonoBehaviour
    {
        void OnAudioFilterRead(float[] data, int channels)
        {
            data[0] = float.NaN;
            data[1] = float.PositiveInfinity;
            data[2] = float.NegativeInfinity;
            data[3] = 0.75f;
        }
    }

    // Allocates and forces collections on the mixing thread.
    public class Collector : MonoBehaviour
    {
        public static int Blocks;
        object[] kept = new object[16];
        void OnAudioFilterRead(float[] data, int channels)
        {
            for (int i = 0; i < kept.Length; ++i)
                kept[i] = new float[1024];
            System.GC.Collect();
            ++Blocks;
        }
    }
}

namespace AudioTests
{
    // What scripts see of the audio settings and the listener's static members.
    public static class SettingsProbe
    {
        public static double DspTime() { return AudioSettings.dspTime; }
        public static int SetRate(int rate) { AudioSettings.outputSampleRate = rate; return AudioSettings.outputSampleRate; }
        public static int SetBuffer(int length, int count)
        {
            AudioSettings.SetDSPBufferSize(length, count);
            int l, n;
            AudioSettings.GetDSPBufferSize(out l, out n);
            return l * 100 + n;
        }
        public static float SetVolume(float volume) { AudioListener.volume = volume; return AudioListener.volume; }
        public static bool SetPause(bool pause) { AudioListener.pause = pause; return AudioListener.pause; }
        public static int SetSpeakerMode(int mode) { AudioSettings.speakerMode = (AudioSpeakerMode)mode; return (int)AudioSettings.speakerMode; }
        public static int DriverCaps() { return (int)AudioSettings.driverCaps; }
        // A source driven from a script: clip, volume, a refused NaN pitch, loop and play.
        public static float DriveSource(AudioSource source, AudioClip clip)
        {
            source.clip = clip;
            source.volume = 0.5f;
            source.pitch = 2.0f;
            source.pitch = float.NaN;
            source.loop = true;
            source.rolloffMode = AudioRolloffMode.Linear;
            source.Play();
            if (!source.isPlaying || source.clip != clip || source.rolloffMode != AudioRolloffMode.Linear)
                return -1.0f;
            return source.volume + source.pitch;
        }
        public static int ClipShape(AudioClip clip) { return clip.samples * 10 + clip.channels; }
        public static float OutputPeak()
        {
            float[] samples = AudioListener.GetOutputData(256, 0);
            float peak = 0.0f;
            foreach (float value in samples)
                peak = System.Math.Max(peak, System.Math.Abs(value));
            return peak;
        }
    }
}
