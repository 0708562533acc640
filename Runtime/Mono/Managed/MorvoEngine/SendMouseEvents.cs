using System;

namespace MorvoEngine
{
    // Scripts' mouse messages, sent once a frame by the player loop: OnMouseEnter, OnMouseOver and
    // OnMouseExit as the mouse moves over objects, OnMouseDown, OnMouseDrag, OnMouseUp and
    // OnMouseUpAsButton for the left button. A press or release that the GUI used is not sent.
    public partial class SendMouseEvents
    {
        const int kDontRequireReceiver = 1;

        // Held as wrappers: a destroyed object compares equal to null and gets nothing more.
        static GameObject s_Over;
        static GameObject s_Pressed;

        public static void DoSendMouseEvents(int mouseUsed, int skipRTCameras)
        {
            Vector3 mouse = Input.mousePosition;
            GameObject hit = ObjectUnderMouse(mouse, skipRTCameras != 0);
            bool guiUsedMouse = mouseUsed != 0;

            if (Input.GetMouseButtonDown(0))
            {
                if (!guiUsedMouse && hit != null)
                {
                    s_Pressed = hit;
                    Send(hit, "OnMouseDown");
                }
            }
            else if (Input.GetMouseButtonUp(0))
            {
                GameObject pressed = s_Pressed;
                s_Pressed = null;
                if (!guiUsedMouse && pressed != null)
                {
                    Send(pressed, "OnMouseUp");
                    if (pressed == hit)
                        Send(pressed, "OnMouseUpAsButton");
                }
            }
            else if (Input.GetMouseButton(0) && s_Pressed != null)
                Send(s_Pressed, "OnMouseDrag");

            GameObject over = s_Over;
            s_Over = hit;
            if (hit != null && over == hit)
            {
                Send(hit, "OnMouseOver");
                return;
            }
            if (over != null)
                Send(over, "OnMouseExit");
            if (hit != null)
            {
                Send(hit, "OnMouseEnter");
                Send(hit, "OnMouseOver");
            }
        }

        // A handler may have destroyed the object (or another target) meanwhile.
        static void Send(GameObject target, string message)
        {
            if (target != null)
                target.SendMessage(message, null, kDontRequireReceiver);
        }

        // The front-most camera (highest depth) whose screen rect holds the mouse answers: the GUI
        // element its GUI layer shows under the mouse, else the object a physics ray hits.
        static GameObject ObjectUnderMouse(Vector3 mouse, bool skipRenderTextureCameras)
        {
            Camera[] cameras = Camera.allCameras;
            if (cameras == null || cameras.Length == 0)
                return null;
            Array.Sort(cameras, delegate(Camera a, Camera b) { return b.depth.CompareTo(a.depth); });
            foreach (Camera camera in cameras)
            {
                if (camera == null || camera.eventMask == 0)
                    continue;
                if (skipRenderTextureCameras && camera.targetTexture != null)
                    continue;
                Rect rect = camera.pixelRect;
                if (mouse.x < rect.x || mouse.x >= rect.x + rect.width || mouse.y < rect.y || mouse.y >= rect.y + rect.height)
                    continue;
                GUILayer layer = camera.GetComponent(typeof(GUILayer)) as GUILayer;
                if (layer != null && layer.enabled)
                {
                    GUIElement element = layer.HitTest(mouse);
                    if (element != null)
                        return element.gameObject;
                }
                GameObject struck = RaycastObject(camera, mouse);
                if (struck != null)
                    return struck;
            }
            return null;
        }

        // The nearest collider on the camera's ray through the mouse, between its clip planes, on
        // the layers the camera both draws and takes events for: its game object.
        static GameObject RaycastObject(Camera camera, Vector3 mouse)
        {
            Ray ray = camera.ScreenPointToRay(mouse);
            float distance = camera.farClipPlane - camera.nearClipPlane;
            if (!(distance > 0))
                return null;
            RaycastHit hit;
            if (!Physics.Raycast(ray.origin, ray.direction, out hit, distance, camera.cullingMask & camera.eventMask))
                return null;
            Collider collider = hit.collider;
            return collider != null ? collider.gameObject : null;
        }
    }
}
