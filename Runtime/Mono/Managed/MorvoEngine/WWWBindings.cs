using System;
using System.Collections;
using System.Collections.Generic;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Text;

namespace MorvoEngine
{
    public enum ThreadPriority { Low = 0, BelowNormal = 1, Normal = 2, High = 4 }
    public enum AudioType { UNKNOWN = 0, ACC = 1, AIFF = 2, IT = 10, MOD = 12, MPEG = 13, OGGVORBIS = 14, S3M = 17, WAV = 20, XM = 21, XMA = 22 }

    public sealed partial class MovieTexture : Texture {}
    public sealed partial class AssetBundle : Object {}

    // One web request: the native field holds the request (one reference), released by Dispose or
    // the finalizer.
    public sealed partial class WWW : IDisposable
    {
        internal IntPtr m_Ptr;

        public WWW(string url) { InitWWW(url, null, null); }
        public WWW(string url, byte[] postData) { InitWWW(url, postData, null); }
        public WWW(string url, byte[] postData, Dictionary<string, string> headers) { InitWWW(url, postData, FlattenedHeaders(headers)); }
        public WWW(string url, byte[] postData, Hashtable headers) { InitWWW(url, postData, FlattenedHeaders(headers)); }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern WWW(string url, int version, uint crc);

        public static WWW LoadFromCacheOrDownload(string url, int version, uint crc) { return new WWW(url, version, crc); }
        public static WWW LoadFromCacheOrDownload(string url, int version) { return new WWW(url, version, 0); }

        public void Dispose() { DestroyWWW(true); }
        ~WWW() { DestroyWWW(false); }

        // Name, value, name, value, ...
        static string[] FlattenedHeaders(IDictionary headers)
        {
            if (headers == null)
                return null;
            string[] flat = new string[headers.Count * 2];
            int i = 0;
            foreach (DictionaryEntry entry in headers)
            {
                flat[i++] = entry.Key.ToString();
                flat[i++] = entry.Value != null ? entry.Value.ToString() : "";
            }
            return flat;
        }
        static string[] FlattenedHeaders(Dictionary<string, string> headers)
        {
            if (headers == null)
                return null;
            string[] flat = new string[headers.Count * 2];
            int i = 0;
            foreach (KeyValuePair<string, string> entry in headers)
            {
                flat[i++] = entry.Key;
                flat[i++] = entry.Value ?? "";
            }
            return flat;
        }

        [MethodImpl(MethodImplOptions.InternalCall)] private extern void DestroyWWW(bool cancel);
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void InitWWW(string url, byte[] postData, string[] iHeaders);

        public extern bool isDone { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern float progress { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern float uploadProgress { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern int bytesDownloaded { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern int size { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern string url { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern string error { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern string responseHeadersString { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern ThreadPriority threadPriority { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public extern byte[] bytes { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public string text
        {
            get
            {
                if (!isDone)
                    return "";
                byte[] data = bytes;
                return data.Length == 0 ? "" : Encoding.UTF8.GetString(data, 0, data.Length);
            }
        }

        public Texture2D texture { get { return GetTexture(false); } }
        public Texture2D textureNonReadable { get { return GetTexture(true); } }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern Texture2D GetTexture(bool markNonReadable);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void LoadImageIntoTexture(Texture2D tex);

        public AudioClip audioClip { get { return GetAudioClip(true); } }
        public AudioClip GetAudioClip(bool threeD) { return GetAudioClip(threeD, false); }
        public AudioClip GetAudioClip(bool threeD, bool stream) { return GetAudioClip(threeD, stream, AudioType.UNKNOWN); }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern AudioClip GetAudioClip(bool threeD, bool stream, AudioType audioType);
        public extern MovieTexture movie { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern AudioClip oggVorbis { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public extern AssetBundle assetBundle { [MethodImpl(MethodImplOptions.InternalCall)] get; }

        [MethodImpl(MethodImplOptions.InternalCall)] public extern void LoadMorvoWeb();
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern string GetURL(string url);
        [MethodImpl(MethodImplOptions.InternalCall)] internal static extern bool enforceWebSecurityRestrictions();
    }

    // One cache folder under the download cache's root, as get_index lists it.
    [StructLayout(LayoutKind.Sequential)]
    public struct CacheIndex
    {
        public string name;
        public int bytesUsed;
        public int expires;
    }

    // The download cache of versioned asset bundles, this application's folder unless said otherwise.
    public sealed class Caching
    {
        private Caching() {}

        [MethodImpl(MethodImplOptions.InternalCall)] public static extern bool CleanCache();
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern bool CleanNamedCache(string name);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern bool DeleteFromCache(string url);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern int GetVersionFromCache(string url);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern bool IsVersionCached(string url, int version);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern bool MarkAsUsed(string url, int version);

        public static extern CacheIndex[] index { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern long spaceFree { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern long spaceAvailable { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern long spaceOccupied { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern long spaceUsed { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern long maximumAvailableDiskSpace { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern int expirationDelay { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern bool enabled { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern bool ready { [MethodImpl(MethodImplOptions.InternalCall)] get; }
    }

    // Text from the managed side into the player log, as it is (no line end added).
    public sealed class MorvoLogWriter
    {
        private MorvoLogWriter() {}

        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void WriteStringToMorvoLog(string s);
    }
}
