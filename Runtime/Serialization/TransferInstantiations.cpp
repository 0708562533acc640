/*
 * Explicitly instantiates the binary reader for both arguments and the writer for false.
 */
#include "Runtime/Serialization/StreamedBinaryRead.h"
#include "Runtime/Serialization/StreamedBinaryWrite.h"

template class StreamedBinaryRead<false>;
template class StreamedBinaryRead<true>;
template class StreamedBinaryWrite<false>;
