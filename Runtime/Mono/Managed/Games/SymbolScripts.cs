using System;
using System.Threading;

// Compiled with its symbol file: traces of exceptions thrown here carry this file's name and lines.
namespace GameCode
{
    public static class Symbols
    {
        public static void Throws()
        {
            throw new InvalidOperationException("thrown at a known line"); // line 11
        }

        // An exception escapes a thread the script started; the thread ends, the caller goes on.
        public static int ThrowsOnItsOwnThread()
        {
            Thread thread = new Thread(() => { throw new ApplicationException("escaped a script thread"); });
            thread.Start();
            thread.Join();
            return 7;
        }
    }
}
