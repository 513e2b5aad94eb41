// Platform layer: which host APIs, output devices and buffer sizes the audio lists use on this system.
// This is the Linux profile; everything the audio device code decides per platform asks here.
#pragma once

#include <QList>

#include <portaudio.h>

namespace HostApiProfile
{
// The host API whose inputs the engine lists while the setting AudioDeviceAPI is empty:
// PortAudio's own default.
PaHostApiIndex defaultHostApiIndex();

// Whether a host API appears in the preferences' list. Linux lists every one PortAudio offers.
bool listsHostApi(PaHostApiTypeId type);

// Whether a device of this host API may be an output entry. Linux does not filter by host API.
bool offersOutputsOf(PaHostApiTypeId type);

// Frames per buffer assumed for the latency while the buffer-size setting is empty or 0.
int defaultFramesPerBuffer(PaHostApiTypeId type);

// Whether the build can ask ASIO for its buffer sizes (Debian's PortAudio has no ASIO).
bool hasAsio();

// ASIO's buffer sizes for a device; empty where there is no ASIO.
QList<int> asioBufferSizes(PaDeviceIndex device);

// The sizes min, min + granularity, ... up to min(max, 4096); empty when min or granularity is not
// positive (a granularity of -1 announces powers of two, which are not offered).
QList<int> asioBufferSizeList(long minSize, long maxSize, long granularity);
} // namespace HostApiProfile
