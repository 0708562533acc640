using System;
using System.Collections;
using System.Collections.Generic;
using System.Reflection;
using System.Runtime.Serialization;
using System.Text;
using MorvoEngine;
using Object = MorvoEngine.Object;

// Web requests through scripts, against the native test's own server (base is its
// "http://127.0.0.1:PORT").
public static class WWWChecks
{
    static string Catch(Action action) { return BindingChecks.Catch(action); }

    static object CallPrivate(object target, string name, params object[] arguments)
    {
        BindingFlags flags = BindingFlags.NonPublic | (target == null ? BindingFlags.Static : BindingFlags.Instance);
        try { return typeof(WWW).GetMethod(name, flags).Invoke(target, arguments); }
        catch (TargetInvocationException e) { throw e.InnerException; }
    }

    // A finished 1000-byte body: state, bytes, headers, priority; disposed twice.
    public static string ReadAFinishedRequest(string baseUrl)
    {
        WWW www = new WWW(baseUrl + "/size/1000");
        int downloaded = www.bytesDownloaded; // waits for the transfer
        byte[] bytes = www.bytes;
        string answer = www.isDone + "|" + downloaded + "|" + www.size + "|" + bytes.Length + "|" + bytes[255] + "," +
                        bytes[256] + "|" + (www.error == null) + "|" + www.progress + "|" +
                        www.url.Substring(baseUrl.Length) + "|" +
                        www.responseHeadersString.Contains("Content-Length: 1000\r\n") + "|" + www.threadPriority;
        www.threadPriority = ThreadPriority.High;
        answer += "|" + www.threadPriority;
        www.Dispose();
        www.Dispose();
        return answer + "|" + Catch(delegate { bool done = www.isDone; }) + "|" + Catch(delegate { byte[] b = www.bytes; });
    }

    // Header pairs straight into the internal call: a later equal name wins, an odd last name is
    // ignored; the POST body goes with its length. The server answers the request's own bytes.
    public static string HeadersInPairsAndAPost(string baseUrl)
    {
        WWW www = (WWW)FormatterServices.GetUninitializedObject(typeof(WWW));
        CallPrivate(www, "InitWWW", baseUrl + "/capture", Encoding.ASCII.GetBytes("abc"),
                    new string[] { "X-Same", "first", "X-Same", "second", "X-Left" });
        int downloaded = www.bytesDownloaded;
        string request = www.text;
        www.Dispose();
        var headers = new Dictionary<string, string> { { "X-Dict", "d" } };
        WWW fromDictionary = new WWW(baseUrl + "/capture", null, headers);
        downloaded = fromDictionary.bytesDownloaded;
        string get = fromDictionary.text;
        fromDictionary.Dispose();
        return request.StartsWith("POST /capture HTTP/1.1") + "|" + request.Contains("X-Same: second\r\n") + "|" +
               request.Contains("first") + "|" + request.Contains("X-Left") + "|" +
               request.Contains("Content-Length: 3\r\n") + "|" + request.EndsWith("\r\n\r\nabc") + "|" +
               get.StartsWith("GET /capture HTTP/1.1") + "|" + get.Contains("X-Dict: d\r\n") + "|" + (downloaded > 0);
    }

    // An empty POST body is refused at once; a 404 reports its status and hands out no bytes.
    public static string Failures(string baseUrl)
    {
        WWW empty = new WWW(baseUrl + "/size/10", new byte[0]);
        string answer = empty.isDone + "|" + empty.error;
        empty.Dispose();
        WWW missing = new WWW(baseUrl + "/status/404");
        int downloaded = missing.bytesDownloaded;
        answer += "|" + missing.error.Replace("\r", "\\r") + "|" + missing.bytes.Length + "|" + missing.size + "|" +
                  (missing.texture != null);
        missing.Dispose();
        return answer;
    }

    static WWW s_Cached;

    // The cached download of an asset bundle that cannot be had: its bytes are refused at once.
    public static string StartCached(string url)
    {
        s_Cached = WWW.LoadFromCacheOrDownload(url, 3);
        return (s_Cached.bytes == null) + "|" + (s_Cached.texture == null);
    }

    public static string CachedDone() { return s_Cached.isDone.ToString(); }

    // Once done it carries the download's error and gives no bundle.
    public static string FinishCached()
    {
        string answer = (s_Cached.error.Length > 0) + "|" + (s_Cached.assetBundle == null) + "|" + s_Cached.progress;
        s_Cached.Dispose();
        s_Cached = null;
        return answer;
    }

    static WWW s_Gated;

    // A body held at the server's gate: not ready yet, so no bytes, size 0 and no Ogg clip.
    public static string StartGated(string url)
    {
        s_Gated = new WWW(url);
        return s_Gated.isDone + "|" + s_Gated.bytes.Length + "|" + s_Gated.size + "|" + (s_Gated.oggVorbis == null) +
               "|" + Catch(delegate { s_Gated.LoadImageIntoTexture(null); });
    }

    public static string FinishGated()
    {
        int downloaded = s_Gated.bytesDownloaded;
        string answer = s_Gated.isDone + "|" + downloaded + "|" + s_Gated.bytes.Length;
        s_Gated.Dispose();
        s_Gated = null;
        return answer;
    }

    // The static fetch: an http URL is never done at once (empty text); a file URL is read.
    public static string FetchText(string httpUrl, string fileUrl)
    {
        return "[" + (string)CallPrivate(null, "GetURL", httpUrl) + "]|[" + (string)CallPrivate(null, "GetURL", fileUrl) +
               "]|" + CallPrivate(null, "enforceWebSecurityRestrictions");
    }

    // A PNG body becomes a texture (readable or not), and loads into a given texture.
    public static string Images(string url, Texture2D target)
    {
        WWW www = new WWW(url);
        int downloaded = www.bytesDownloaded;
        Texture2D texture = www.texture;
        www.LoadImageIntoTexture(target);
        string answer = (texture != null) + "|" + (www.textureNonReadable != null) + "|" + (www.assetBundle == null) +
                        "|" + (www.movie == null) + "|" + (www.audioClip == null);
        www.LoadMorvoWeb();
        www.Dispose();
        return answer;
    }

    // Coroutines that wait for a request.
    public static string StartWaiter(string url)
    {
        GameObject holder = new GameObject("Waiter");
        WWWWaiter waiter = (WWWWaiter)holder.AddComponent(typeof(WWWWaiter));
        WWWWaiter.Trace = "";
        WWWWaiter.Last = waiter;
        waiter.StartCoroutine(waiter.Wait(url));
        return WWWWaiter.Trace;
    }

    public static string StopWaiter()
    {
        WWWWaiter.Last.StopAllCoroutines();
        return WWWWaiter.Trace;
    }

    public static string WaiterTrace() { return WWWWaiter.Trace; }
    public static string WaiterRequestDone() { return WWWWaiter.Current.isDone.ToString(); }
    // The request of a stopped coroutine is the script's to let go.
    public static string DisposeWaiterRequest() { WWWWaiter.Current.Dispose(); WWWWaiter.Current = null; return "disposed"; }
}

public class WWWWaiter : MonoBehaviour
{
    public static string Trace = "";
    public static WWWWaiter Last;
    public static WWW Current;

    public IEnumerator Wait(string url)
    {
        WWW www = new WWW(url);
        Current = www;
        Trace = "waiting";
        yield return www;
        Trace = "resumed|" + www.isDone + "|" + www.bytes.Length + "|" + (www.error == null);
        www.Dispose();
    }
}
