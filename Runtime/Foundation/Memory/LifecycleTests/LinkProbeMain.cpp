// A program that links Foundation but names nothing of it and allocates
// nothing itself: the global operators must still come from the memory
// system's object, not from the C++ library (checked by the GlobalOperatorsLinked test).
int main()
{
    return 0;
}
