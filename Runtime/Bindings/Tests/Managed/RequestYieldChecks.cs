using System;
using System.IO;
using System.Reflection;
using MorvoEngine;
using Object = MorvoEngine.Object;

// A coroutine of Waiter yields a bundle made from the bytes of "lookups.bundle" on the loading
// thread, started in the same call. What happens at once: 1 DestroyImmediate of Waiter, 2 of its
// game object (Destroy would leave it until later in a frame that may finish the request), 3
// deactivates it, 4 a coroutine of Second yields the same request, 5 the bytes were scrambled after
// their first half, 6 they lost their last bytes, 7 they end inside the header, 8 the same files
// are loaded from the bundle file, 9 nothing, and the resumed step unloads the bundle and destroys
// Waiter's game object at once. The request ends in every case; a bundle it made stays loaded
// until a script unloads it.
public static class CreateYieldChecks
{
    // Per case: Waiter's resumes, Second's, and whether the request made a bundle ("?": the reader
    // takes what the scrambled files still give, and either answer is sound).
    static readonly string[] s_Expected = {
        "0 0 True", "0 0 True", "0 0 True", "1 1 True", "1 0 ?", "1 0 False", "1 0 False", "1 0 False", "1 0 True",
    };
    static YieldAttackScript s_Waiter, s_Second;
    static AssetBundleCreateRequest s_Create;
    static AssetBundle s_FromFile;
    static int s_Case;

    public static string CaseCount() { return s_Expected.Length.ToString(); }

    public static string Make(int attackCase)
    {
        s_Case = attackCase;
        byte[] bytes = File.ReadAllBytes("lookups.bundle");
        if (attackCase == 5)
        {
            for (int i = bytes.Length / 2; i < bytes.Length; ++i)
                bytes[i] ^= 0x5a;
        }
        else if (attackCase == 6)
            Array.Resize(ref bytes, bytes.Length - 16);
        else if (attackCase == 7)
            Array.Resize(ref bytes, 20);
        s_Create = AssetBundle.CreateFromMemory(bytes);
        // Not done: no bundle yet (the cut header is refused at once).
        if (s_Create.assetBundle != null || s_Create.isDone != (attackCase == 7))
            return "bundle before the load";
        s_Waiter = YieldAttackScript.Make("Waiter");
        s_Second = YieldAttackScript.Make("Second");
        s_Waiter.StartCoroutine(s_Waiter.WaitForCreate(s_Create));
        GameObject holder = s_Waiter.gameObject;
        switch (attackCase)
        {
        case 1: Object.DestroyImmediate(s_Waiter); break;
        case 2: Object.DestroyImmediate(holder); break;
        case 3: holder.SetActive(false); break;
        case 4: s_Second.StartCoroutine(s_Second.WaitForCreate(s_Create)); break;
        case 8: s_FromFile = AssetBundle.CreateFromFile("lookups.bundle"); break;
        }
        return "made";
    }

    internal static void FromResumed(YieldAttackScript waiter)
    {
        if (s_Case != 9 || !ReferenceEquals(waiter, s_Waiter))
            return;
        s_Create.assetBundle.Unload(true);
        Object.DestroyImmediate(waiter.gameObject);
    }

    // Done, and handed back by the loading thread: the next frame resumes its waiter.
    public static string Done() { return (s_Create.isDone && !Application.isLoadingLevel).ToString(); }

    // A resumed waiter saw the request done, with the bundle it made (none once unloaded).
    public static string Take()
    {
        bool made = s_Case == 9 ? s_Waiter.seen == "True|True" : s_Create.assetBundle != null;
        string outcome = s_Waiter.resumes + " " + s_Second.resumes + " " + made;
        string expected = s_Expected[s_Case - 1].Replace("?", made.ToString());
        string wrong = outcome != expected ? " " + outcome : "";
        if (s_Waiter.resumes > 0 && s_Waiter.seen != "True|" + made)
            wrong += " saw " + s_Waiter.seen;
        return "taken" + wrong;
    }

    public static string Drop()
    {
        YieldAttackScript.End(s_Waiter);
        YieldAttackScript.End(s_Second);
        foreach (AssetBundle bundle in new AssetBundle[] { s_Create.assetBundle, s_FromFile })
        {
            if (bundle != null)
                bundle.Unload(true);
        }
        s_Create = null;
        s_FromFile = null;
        return "dropped";
    }
}

// A coroutine of Waiter yields a user-authorization request that waits for the user (the native
// test grants nothing before). What happens while it waits: 1 DestroyImmediate of Waiter, 2 Destroy
// of its game object, 3 deactivates it, 4 Waiter's StopAllCoroutines, 5 a coroutine of Second yields
// the same request, 6 Second asks again and yields its answer, 7 nothing; 8 Waiter yields, instead,
// an earlier request already refused while this one waits; 9 nothing, and the resumed step asks
// again and destroys Waiter's game object at once. Then the user grants the waiting request.
public static class AuthorizationYieldChecks
{
    // Per case: Waiter's resumes before the answer and in all, and what it saw; Second's resumes
    // and what it saw.
    static readonly string[] s_Expected = {
        "0/0 S0", "0/0 S0", "0/0 S0", "0/0 S0", "0/1 True|True S1 False|False", "0/1 True|True S1 True|False",
        "0/1 True|True S0", "1/1 True|False S0", "0/1 True|True S0",
    };
    static YieldAttackScript s_Waiter, s_Second;
    static int s_Case, s_ResumesBeforeAnswer;

    public static string CaseCount() { return s_Expected.Length.ToString(); }

    public static string Make(int attackCase)
    {
        s_Case = attackCase;
        AsyncOperation earlier = null;
        if (attackCase == 8)
        {
            earlier = Application.RequestUserAuthorization(1);
            Reply(false);
        }
        AsyncOperation request = Application.RequestUserAuthorization(1);
        if (request.isDone || Application.HasUserAuthorization(1))
            return "answered before the user";
        s_Waiter = YieldAttackScript.Make("Waiter");
        s_Second = YieldAttackScript.Make("Second");
        s_Waiter.StartCoroutine(s_Waiter.WaitForAnswer(earlier != null ? earlier : request));
        GameObject holder = s_Waiter.gameObject;
        switch (attackCase)
        {
        case 1: Object.DestroyImmediate(s_Waiter); break;
        case 2: Object.Destroy(holder); break;
        case 3: holder.SetActive(false); break;
        case 4: s_Waiter.StopAllCoroutines(); break;
        case 5: s_Second.StartCoroutine(s_Second.WaitForAnswer(request)); break;
        case 6: s_Second.StartCoroutine(s_Second.WaitForAnswer(Application.RequestUserAuthorization(2))); break;
        }
        return "made";
    }

    // The user's answer, as the dialog gives it.
    static void Reply(bool granted)
    {
        typeof(Application).GetMethod("ReplyToUserAuthorizationRequest", BindingFlags.Static | BindingFlags.NonPublic)
            .Invoke(null, new object[] { granted, false });
    }

    public static string Answer()
    {
        s_ResumesBeforeAnswer = s_Waiter.resumes;
        Reply(true);
        return "answered";
    }

    internal static void FromResumed(YieldAttackScript waiter)
    {
        if (s_Case != 9 || !ReferenceEquals(waiter, s_Waiter))
            return;
        Application.RequestUserAuthorization(2);
        Object.DestroyImmediate(waiter.gameObject);
    }

    public static string Take()
    {
        string outcome = s_ResumesBeforeAnswer + "/" + s_Waiter.resumes +
                         (s_Waiter.resumes > 0 ? " " + s_Waiter.seen : "") + " S" + s_Second.resumes +
                         (s_Second.resumes > 0 ? " " + s_Second.seen : "");
        return "taken" + (outcome != s_Expected[s_Case - 1] ? " " + outcome : "");
    }

    // Ends a request the case left waiting.
    public static string Drop()
    {
        YieldAttackScript.End(s_Waiter);
        YieldAttackScript.End(s_Second);
        Reply(false);
        return "dropped";
    }
}
