Shader "Corpus/IdentifierForms" {
    SubShader {
        Tags { #pragma = _MainTex ZWriteX = Offsets }
        Pass { Tags { RenderType = Opaque } }
    }
}
