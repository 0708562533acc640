Shader "Corpus/Properties" {
    Properties {
        _Color ("Main Color", Color) = (1, 0.5, 0, 1)
        _Tint ("Tint", Color) = (0.25, 0.5, 0.75)
        _Packed ("Packed", Float) = (1, 2, 3, 4)
        _Dir ("Direction", Vector) = (0, 1, 0)
        _Scale ("Scale", Float) = 2.5
        _Count ("Count", Int) = 3
        _Shininess ("Shininess", Range (0.01, 1)) = 0.078125
        [HideInInspector] [Toggle] _Hidden ("Hidden", Float) = 0
        [perrendererdata] [Header(Main Maps, more)] _MainTex ("Base (RGB)", 2D) = "white" { }
        _Cube ("Reflection", Cube) = "" { TexGen CubeReflect }
        _Volume ("Volume", 3D) = "gray" {}
        _Rect ("Rect", Rect) = "black" { 2D Matrix [_RectMatrix] LightmapMode }
        _AnyTex ("Any", Any) = "bump" { Cube }
    }
    SubShader {
        Pass { }
    }
}
