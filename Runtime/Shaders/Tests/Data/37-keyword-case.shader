shader "Corpus/KeywordCase" {
    SUBSHADER {
        pass { zwrite off }
        PASS { ZWRITE OFF cull FRONT }
        pAsS { zWrItE oFf bLeNd SRCALPHA oneminussrcalpha }
    }
}
