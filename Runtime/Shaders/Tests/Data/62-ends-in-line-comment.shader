Shader "Corpus/EndsInLineComment" {
    SubShader { Pass { } }
} // the text ends here without a line break