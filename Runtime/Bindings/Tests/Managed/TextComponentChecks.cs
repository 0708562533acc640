using System;
using System.Globalization;
using MorvoEngine;
using Object = MorvoEngine.Object;

// Text meshes, screen texts and particle renderers as scripts set them.
public static class TextComponentChecks
{
    static string F(float value) { return value.ToString("R", CultureInfo.InvariantCulture); }
    static string C(Color c) { return F(c.r) + " " + F(c.g) + " " + F(c.b) + " " + F(c.a); }

    public static string TextMeshValues(TextMesh mesh, Font font)
    {
        // Without a font of its own the text mesh reads the built-in font (whatever this runtime has).
        Font builtin = mesh.font;
        string answer = (builtin != font) + "|";
        mesh.text = "Hi\u00e9"; mesh.fontSize = 12; mesh.fontStyle = (FontStyle)2; mesh.offsetZ = -1.5f; mesh.alignment = 70000;
        mesh.anchor = -3; mesh.characterSize = 0.25f; mesh.lineSpacing = 2; mesh.tabSize = 8; mesh.richText = false;
        mesh.color = new Color { r = 2, g = -1, b = 0.5f, a = 1 };
        answer += mesh.text + "," + mesh.fontSize + "," + (int)mesh.fontStyle + "," + F(mesh.offsetZ) + "," + mesh.alignment + "," +
                  mesh.anchor + "," + F(mesh.characterSize) + "," + F(mesh.lineSpacing) + "," + F(mesh.tabSize) + "," +
                  mesh.richText + "," + C(mesh.color) + "|";
        mesh.font = font;
        answer += (mesh.font == font) + ",";
        Object.DestroyImmediate(font);
        answer += (mesh.font == builtin) + ",";
        mesh.text = null;
        answer += "[" + mesh.text + "]";
        return answer;
    }

    public static string GUITextValues(GUIText label, Font font, Material material)
    {
        Font builtin = label.font;
        string answer = (builtin != font) + "," + (label.material == null) + "|";
        label.text = "Score"; label.fontSize = 20; label.fontStyle = (FontStyle)1; label.alignment = 70000; label.anchor = 4;
        label.lineSpacing = 1.5f; label.tabSize = 2; label.richText = false; label.pixelOffset = new Vector2 { x = 3.5f, y = -2 };
        label.color = new Color { r = 2, g = -1, b = 0.5f, a = 1 };
        Vector2 offset = label.pixelOffset;
        answer += label.text + "," + label.fontSize + "," + (int)label.fontStyle + "," + label.alignment + "," + label.anchor + "," +
                  F(label.lineSpacing) + "," + F(label.tabSize) + "," + label.richText + "," + F(offset.x) + " " + F(offset.y) + "," +
                  C(label.color) + "|";
        label.font = font;
        answer += (label.font == font) + ",";
        label.material = material;
        Material own = label.material;
        answer += (own != material) + "," + own.name + "," + (label.material == own) + ",";
        label.material = own;
        answer += (label.material == own) + ",";
        Object.DestroyImmediate(own);
        Object.DestroyImmediate(font);
        answer += (label.material == null) + "," + (label.font == builtin);
        return answer;
    }

    public static string ParticleRendererValues(ParticleRenderer renderer)
    {
        string answer = renderer.uvTiles.Length + "|";
        renderer.particleRenderMode = 3; renderer.lengthScale = 2; renderer.velocityScale = -1; renderer.cameraVelocityScale = 0.5f;
        renderer.maxParticleSize = 0.25f; renderer.uvAnimationXTile = 0; renderer.uvAnimationYTile = 2; renderer.uvAnimationCycles = -4;
        answer += renderer.particleRenderMode + "," + F(renderer.lengthScale) + "," + F(renderer.velocityScale) + "," +
                  F(renderer.cameraVelocityScale) + "," + F(renderer.maxParticleSize) + "," + renderer.uvAnimationXTile + "," +
                  renderer.uvAnimationYTile + "," + F(renderer.uvAnimationCycles) + "|";
        Rect[] tiles = renderer.uvTiles;
        answer += tiles.Length + "," + F(tiles[1].y) + "|";
        Rect[] own = new Rect[] { new Rect { x = 0.1f, y = 0.2f, width = 0.3f, height = 0.4f } };
        renderer.uvTiles = own;
        own[0] = new Rect { x = 9 };
        Rect[] back = renderer.uvTiles;
        back[0] = new Rect { x = 8 };
        answer += renderer.uvTiles.Length + "," + F(renderer.uvTiles[0].x) + " " + F(renderer.uvTiles[0].height) + "|";
        renderer.uvTiles = new Rect[0];
        answer += renderer.uvTiles.Length + "|";
        answer += BindingChecks.Catch(delegate { renderer.uvTiles = null; });
        return answer;
    }

    // Null arguments are checked before a destroyed self.
    public static string Destroyed(TextMesh mesh, GUIText label, ParticleRenderer renderer)
    {
        Object.DestroyImmediate(mesh);
        Object.DestroyImmediate(label);
        Object.DestroyImmediate(renderer);
        return BindingChecks.Catch(delegate { mesh.text = "x"; }) + "|" + BindingChecks.Catch(delegate { Font f = mesh.font; }) + "|" +
               BindingChecks.Catch(delegate { mesh.color = new Color(); }) + "|" + BindingChecks.Catch(delegate { string t = label.text; }) + "|" +
               BindingChecks.Catch(delegate { Material m = label.material; }) + "|" + BindingChecks.Catch(delegate { label.pixelOffset = new Vector2(); }) + "|" +
               BindingChecks.Catch(delegate { int x = renderer.uvAnimationXTile; }) + "|" + BindingChecks.Catch(delegate { Rect[] r = renderer.uvTiles; }) + "|" +
               BindingChecks.Catch(delegate { renderer.uvTiles = null; }) + "|" + BindingChecks.Catch(delegate { renderer.uvTiles = new Rect[1]; });
    }

    // A text change from a script that then destroys the text mesh's game object at once.
    public static string RebuildThenDestroy(TextMesh mesh)
    {
        mesh.text = "first";
        Object.DestroyImmediate(mesh.gameObject);
        return BindingChecks.Catch(delegate { mesh.text = "second"; });
    }
}
