Shader "Corpus/ErrorNotTerminated" {
    SubShader { Pass { } }
}
#error