/*
 * Gives the audio lists fixed answers, except for the default host API, which PortAudio supplies,
 * and the ASIO size list, which is computed from its arguments.
 */
#include "HostApiProfile.h"

namespace
{
constexpr int DEFAULT_FRAMES_PER_BUFFER = 1024;
constexpr long MAX_ASIO_BUFFER_SIZE = 4096;
} // namespace

PaHostApiIndex HostApiProfile::defaultHostApiIndex()
{
    return Pa_GetDefaultHostApi();
}

bool HostApiProfile::listsHostApi(PaHostApiTypeId)
{
    return true;
}

bool HostApiProfile::offersOutputsOf(PaHostApiTypeId)
{
    return true;
}

int HostApiProfile::defaultFramesPerBuffer(PaHostApiTypeId)
{
    return DEFAULT_FRAMES_PER_BUFFER;
}

bool HostApiProfile::hasAsio()
{
    return false;
}

QList<int> HostApiProfile::asioBufferSizes(PaDeviceIndex)
{
    return QList<int>();
}

QList<int> HostApiProfile::asioBufferSizeList(long minSize, long maxSize, long granularity)
{
    QList<int> sizes;
    // A step of 0 would keep the loop below from ever ending.
    if (granularity <= 0 || minSize <= 0)
        return sizes;
    const long upper = maxSize < MAX_ASIO_BUFFER_SIZE ? maxSize : MAX_ASIO_BUFFER_SIZE;
    // 64, 256 and 64 give 64, 128, 192, 256; a minimum above the bound gives an empty list.
    for (long size = minSize; size <= upper; size += granularity)
        sizes << static_cast<int>(size);
    return sizes;
}
