// The application's audio and MIDI devices, as the preferences dialog rebuilds them. TonkApp is the
// one in the program; GUI thread only.
#pragma once

#include "NativeInterfaces.h"

class DeviceHost : public NativeAudioManagerInterface
{
public:
    // Builds and opens the output device from the settings.
    virtual void openOutputDevice() = 0;
    virtual void closeOutputDevice() = 0;
    // index: an input entry; -1 reopens a kept recording device.
    virtual void openRecordingDevice(int index) = 0;
    // keep: close a separate recording device but keep it for openRecordingDevice(-1).
    virtual void closeRecordingDevice(bool keep) = 0;
    // The MIDI thread opens the device the settings name; recreating it rescans the devices.
    virtual void createMidiThread() = 0;
    virtual void deleteMidiThread() = 0;
    virtual void applyKeyboardLayout() = 0;
};
