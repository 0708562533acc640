Shader "Corpus/Minimal" {
    SubShader {
        Pass { }
    }
}
