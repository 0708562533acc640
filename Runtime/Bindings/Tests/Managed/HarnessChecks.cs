using MorvoEngine;

// Checks of the harness itself: results that are not strings.
public static class HarnessChecks
{
    public static int Number(int value) { return value; }
    public static string Nothing() { return null; }
    public static string Empty() { return ""; }
    public static object Wrapper(GameObject target) { return target; }
}
