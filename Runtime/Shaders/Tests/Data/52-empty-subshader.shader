Shader "Corpus/EmptySubShader" {
    SubShader { }
}
