namespace GameLibrary
{
    public class Helper { public static int Answer() { return 42; } }
}
