Shader "Corpus/FallbackDependency" {
    SubShader { Pass { } }
    Dependency "BaseMapShader" = "Corpus/Base"
    Dependency "AddPassShader" = "Corpus/Add"
    CustomEditor "MyEditor"
    Fallback "Diffuse", 2
}
