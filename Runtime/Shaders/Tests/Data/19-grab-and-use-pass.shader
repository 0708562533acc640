Shader "Corpus/GrabAndUsePass" {
    SubShader {
        GrabPass { }
        GrabPass { "_GrabTexture" Name "grab me" Tags { "LightMode" = "Always" } }
        UsePass "Corpus/Minimal/FORWARD"
        Pass { Name "base" }
    }
}
