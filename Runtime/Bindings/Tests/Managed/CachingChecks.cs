using System;
using MorvoEngine;

// Caching and MorvoLogWriter as scripts see them.
public static class CachingChecks
{
    public static string Space()
    {
        return Caching.spaceOccupied + "|" + Caching.spaceUsed + "|" + Caching.spaceFree + "|" + Caching.spaceAvailable + "|" +
               Caching.maximumAvailableDiskSpace + "|" + Caching.ready;
    }

    public static string LimitAndSettings()
    {
        Caching.maximumAvailableDiskSpace = 5000;
        string limited = Caching.maximumAvailableDiskSpace + "|" + Caching.spaceFree + "|" + Caching.spaceAvailable;
        Caching.expirationDelay = 12960001;
        int clamped = Caching.expirationDelay;
        Caching.expirationDelay = 60;
        bool enabledBefore = Caching.enabled;
        Caching.enabled = false;
        bool disabled = Caching.enabled;
        Caching.enabled = true;
        return limited + "|" + clamped + "|" + Caching.expirationDelay + "|" + enabledBefore + "|" + disabled + "|" +
               Caching.enabled + "|" + Caching.DeleteFromCache("http://game.example/a.bundle") + "|" +
               Caching.GetVersionFromCache("http://game.example/a.bundle");
    }

    public static string Index()
    {
        CacheIndex[] index = Caching.index;
        string text = index.Length.ToString();
        foreach (CacheIndex entry in index)
            text += "|" + entry.name + "," + entry.bytesUsed + "," + entry.expires;
        return text;
    }

    public static string Versions(string url)
    {
        return Caching.IsVersionCached(url, 3) + "|" + Caching.IsVersionCached(url, 4) + "|" + Caching.MarkAsUsed(url, 3) + "|" +
               Caching.MarkAsUsed(url, 4);
    }

    public static string CleanNamed(string name) { return Caching.CleanNamedCache(name).ToString(); }

    public static string Clean() { return Caching.CleanCache().ToString(); }

    public static string WriteLog(string text)
    {
        MorvoLogWriter.WriteStringToMorvoLog(text);
        return "ok";
    }
}
