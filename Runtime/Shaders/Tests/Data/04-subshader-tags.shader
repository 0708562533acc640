Shader "Corpus/SubShaderTags" {
    SubShader {
        Tags { "Queue" = "Transparent" RenderType = Opaque }
        LOD 200
        Pass { Tags { "LightMode" = "ForwardBase" } }
        Tags { "QUEUE" = "Overlay" }
        Pass { Name "second" }
    }
}
