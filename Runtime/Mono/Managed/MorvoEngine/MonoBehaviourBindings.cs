using System;
using System.Collections;
using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    public partial class Behaviour
    {
        public extern bool enabled
        {
            [MethodImpl(MethodImplOptions.InternalCall)] get;
            [MethodImpl(MethodImplOptions.InternalCall)] set;
        }
    }

    // Delayed calls by method name and coroutines; the native side runs them.
    public partial class MonoBehaviour
    {
        // Bound by the bridge itself: every script's constructor chains to it, with or without the
        // script API's tables.
        [MethodImpl(MethodImplOptions.InternalCall)] public extern MonoBehaviour();
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void Invoke(string methodName, float time);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void InvokeRepeating(string methodName, float time, float repeatRate);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void CancelInvoke(string methodName);
        public void CancelInvoke() { Internal_CancelInvokeAll(); }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern void Internal_CancelInvokeAll();
        [MethodImpl(MethodImplOptions.InternalCall)] public extern bool IsInvoking(string methodName);
        public bool IsInvoking() { return Internal_IsInvokingAll(); }
        [MethodImpl(MethodImplOptions.InternalCall)] private extern bool Internal_IsInvokingAll();

        public Coroutine StartCoroutine(IEnumerator routine) { return StartCoroutine_Auto(routine); }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern Coroutine StartCoroutine_Auto(IEnumerator routine);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern Coroutine StartCoroutine(string methodName, object value);
        public Coroutine StartCoroutine(string methodName) { return StartCoroutine(methodName, null); }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void StopCoroutine(string methodName);
        public void StopCoroutine(IEnumerator routine) { StopCoroutine_Auto(routine); }
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void StopCoroutine_Auto(IEnumerator routine);
        [MethodImpl(MethodImplOptions.InternalCall)] public extern void StopAllCoroutines();

        public extern bool useGUILayout
        {
            [MethodImpl(MethodImplOptions.InternalCall)] get;
            [MethodImpl(MethodImplOptions.InternalCall)] set;
        }
    }

    // Made by native code only; its first field holds the native coroutine.
    public sealed partial class Coroutine
    {
        private Coroutine() {}

        ~Coroutine() { ReleaseCoroutine(); }

        [MethodImpl(MethodImplOptions.InternalCall)] private extern void ReleaseCoroutine();
    }

    public sealed partial class WaitForSeconds
    {
        public WaitForSeconds(float seconds) { this.seconds = seconds; }
    }
}
