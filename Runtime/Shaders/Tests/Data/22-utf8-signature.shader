Shader "Corpus/Signature" {
    SubShader { Pass { } }
}
