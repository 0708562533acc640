using System;
using System.Runtime.CompilerServices;

namespace MorvoEngine
{
    // Value-type results come back through a trailing out argument under the bound name.
    public sealed partial class Input
    {
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern bool GetKeyInt(int key);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern bool GetKeyString(string name);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern bool GetKeyUpInt(int key);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern bool GetKeyUpString(string name);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern bool GetKeyDownInt(int key);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern bool GetKeyDownString(string name);
        public static bool GetKey(int key) { return GetKeyInt(key); }
        public static bool GetKey(string name) { return GetKeyString(name); }
        public static bool GetKeyUp(int key) { return GetKeyUpInt(key); }
        public static bool GetKeyUp(string name) { return GetKeyUpString(name); }
        public static bool GetKeyDown(int key) { return GetKeyDownInt(key); }
        public static bool GetKeyDown(string name) { return GetKeyDownString(name); }

        [MethodImpl(MethodImplOptions.InternalCall)] public static extern float GetAxis(string axisName);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern float GetAxisRaw(string axisName);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern bool GetButton(string buttonName);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern bool GetButtonDown(string buttonName);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern bool GetButtonUp(string buttonName);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern bool GetMouseButton(int button);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern bool GetMouseButtonDown(int button);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern bool GetMouseButtonUp(int button);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void ResetInputAxes();
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern string[] GetJoystickNames();

        public static extern bool compensateSensors { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern bool isGyroAvailable { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void get_acceleration(out Vector3 value);
        public static Vector3 acceleration { get { Vector3 v; get_acceleration(out v); return v; } }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void GetAccelerationEvent(int index, out AccelerationEvent value);
        public static AccelerationEvent GetAccelerationEventAt(int index) { AccelerationEvent e; GetAccelerationEvent(index, out e); return e; }
        public static extern int accelerationEventCount { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void GetTouch(int index, out Touch value);
        public static Touch GetTouchAt(int index) { Touch t; GetTouch(index, out t); return t; }
        public static extern int touchCount { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern bool eatKeyPressOnTextFieldFocus { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern bool multiTouchEnabled { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern int deviceOrientation { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern int imeCompositionMode { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern string compositionString { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern bool imeIsSelected { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_get_compositionCursorPos(out Vector2 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void INTERNAL_set_compositionCursorPos(ref Vector2 value);
        public static Vector2 compositionCursorPos
        {
            get { Vector2 v; INTERNAL_get_compositionCursorPos(out v); return v; }
            set { INTERNAL_set_compositionCursorPos(ref value); }
        }
        public static extern bool mousePresent { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern bool simulateMouseWithTouches { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
        public static extern bool anyKey { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern bool anyKeyDown { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern string inputString { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void get_mousePosition(out Vector3 value);
        public static Vector3 mousePosition { get { Vector3 v; get_mousePosition(out v); return v; } }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern int mainGyroIndex_Internal();
    }

    public partial struct AccelerationEvent { Vector3 m_Acceleration; float m_TimeDelta; }
    public partial struct Touch { int m_FingerId; Vector2 m_Position; Vector2 m_RawPosition; Vector2 m_PositionDelta; float m_TimeDelta; int m_TapCount; int m_Phase; }

    public partial class Gyroscope
    {
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void rotationRate_Internal(int index, out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void rotationRateUnbiased_Internal(int index, out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void gravity_Internal(int index, out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void userAcceleration_Internal(int index, out Vector3 value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void attitude_Internal(int index, out Quaternion value);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern bool getEnabled_Internal(int index);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void setEnabled_Internal(int index, bool enabled);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern float getUpdateInterval_Internal(int index);
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void setUpdateInterval_Internal(int index, float interval);

        public Vector3 rotationRate { get { Vector3 v; rotationRate_Internal(0, out v); return v; } }
        public Vector3 gravity { get { Vector3 v; gravity_Internal(0, out v); return v; } }
        public Quaternion attitude { get { Quaternion q; attitude_Internal(0, out q); return q; } }
        public bool enabled { get { return getEnabled_Internal(0); } set { setEnabled_Internal(0, value); } }
        public float updateInterval { get { return getUpdateInterval_Internal(0); } set { setUpdateInterval_Internal(0, value); } }
    }

    public sealed partial class Compass
    {
        public static extern float magneticHeading { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern float trueHeading { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern float headingAccuracy { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void get_rawVector(out Vector3 value);
        public static Vector3 rawVector { get { Vector3 v; get_rawVector(out v); return v; } }
        public static extern double timestamp { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern bool enabled { [MethodImpl(MethodImplOptions.InternalCall)] get; [MethodImpl(MethodImplOptions.InternalCall)] set; }
    }

    public partial struct LocationInfo { float m_Latitude; float m_Longitude; float m_Altitude; float m_HorizontalAccuracy; float m_VerticalAccuracy; float m_Padding; double m_Timestamp; }

    public sealed partial class LocationService
    {
        public static extern bool isEnabledByUser { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        public static extern int status { [MethodImpl(MethodImplOptions.InternalCall)] get; }
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void Start(float desiredAccuracyInMeters, float updateDistanceInMeters);
        [MethodImpl(MethodImplOptions.InternalCall)] public static extern void Stop();
        [MethodImpl(MethodImplOptions.InternalCall)] private static extern void get_lastData(out LocationInfo value);
        public static LocationInfo lastData { get { LocationInfo l; get_lastData(out l); return l; } }
    }
}
