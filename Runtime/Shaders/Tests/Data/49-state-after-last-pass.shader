Shader "Corpus/StateAfterLastPass" {
    SubShader {
        Pass { }
        ZWrite Off
    }
}
