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

namespace AudioTests
{
    // Clips made by scripts: a reader writing a rising ramp, one that throws, and the position callback.
    public static class ClipProbe
    {
        public static int Reads;
        public static int LargestRead;
        public static int LastPosition = -1;
        public static int ReaderThread;
        static float next;

        static void Ramp(float[] data)
        {
            ++Reads;
            ReaderThread = System.Threading.Thread.CurrentThread.ManagedThreadId;
            LargestRead = System.Math.Max(LargestRead, data.Length);
            for (int i = 0; i < data.Length; ++i)
            {
                data[i] = next;
                next += 1.0f / 65536.0f;
            }
        }

        static void Moved(int position) { LastPosition = position; }

        static void Fail(float[] data)
        {
            ++Reads;
            data[0] = 0.5f; // never heard: the block of a reader that throws is silent
            throw new System.InvalidOperationException("the reader gave up");
        }

        public static int CallerThread() { return System.Threading.Thread.CurrentThread.ManagedThreadId; }
        public static void Reset(float start) { Reads = 0; LargestRead = 0; LastPosition = -1; next = start; }
        public static AudioClip MakeRamp(int frames, bool stream)
        {
            return AudioClip.Create("ramp", frames, 1, 48000, false, stream, Ramp, Moved);
        }
        public static AudioClip MakeThrower() { return AudioClip.Create("thrower", 48000, 1, 48000, false, true, Fail); }

        // Each refused argument raises its own exception; the answer counts those that did.
        public static int RefusedArguments()
        {
            int refused = 0;
            try { AudioClip.Create("bad", 0, 1, 48000, false, true); } catch (System.ArgumentException) { ++refused; }
            try { AudioClip.Create("bad", 10, 0, 48000, false, true); } catch (System.ArgumentException) { ++refused; }
            try { AudioClip.Create("bad", 10, 1, 0, false, true); } catch (System.ArgumentException) { ++refused; }
            try { AudioClip.Create(null, 10, 1, 48000, false, true); } catch (System.NullReferenceException) { ++refused; }
            return refused;
        }
    }

    // Clips of a web request the native test serves: the body is waited for, then asked for its
    // clip in each form.
    public static class WWWClipProbe
    {
        static WWW request;
        public static int Fetch(string url)
        {
            request = new WWW(url);
            return request.bytesDownloaded;
        }
        public static AudioClip Clip(bool threeD, bool stream) { return request.GetAudioClip(threeD, stream); }
        public static AudioClip DefaultClip() { return request.audioClip; }
        public static AudioClip Ogg() { return request.oggVorbis; }
        public static void Dispose() { request.Dispose(); request = null; }
    }
}
