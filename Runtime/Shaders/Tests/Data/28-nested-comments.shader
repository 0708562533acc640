/* outer /* inner
   still inner */ still outer
 */
Shader "Corpus/Comments" { /*/ opens only once */
    /* two lines */
    SubShader { Pass { } }
    Bad
}
