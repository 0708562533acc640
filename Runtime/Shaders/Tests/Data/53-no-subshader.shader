Shader "Corpus/NoSubShader" {
    Properties { }
    Fallback "Other"
}
