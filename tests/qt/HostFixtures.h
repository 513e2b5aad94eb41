// Fixtures of the host tests: isolated settings, and PortAudio run through the enumerator on an ALSA
// configuration of the suite's own.
#pragma once

#include "AudioDeviceEnumerator.h"
#include "HostTestSupport.h"
#include "ProductFolders.h"
#include "Settings.h"

#include <gtest/gtest.h>

#include <portaudio.h>

namespace hosttest
{
// Empty settings in memory and a fresh log for every test.
class SettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        useProductFolders();
        Settings::instance().clear();
        LogCapture::clear();
    }
    LogCapture m_log;
};

class PortAudioSuite : public SettingsTest
{
protected:
    // Call from SetUpTestSuite: ALSA reads its configuration when PortAudio starts.
    static void startPortAudio(const QByteArray& alsaConfig)
    {
        useProductFolders();
        useAlsaConfig(alsaConfig);
        s_enumerator = new AudioDeviceEnumerator();
    }
    static void TearDownTestSuite()
    {
        delete s_enumerator;
        s_enumerator = nullptr;
    }
    // The device of that name as PortAudio itself reports it; -1 when there is none.
    static int deviceNamed(const char* name)
    {
        for (int i = 0; i < Pa_GetDeviceCount(); ++i)
            if (QString::fromUtf8(Pa_GetDeviceInfo(i)->name) == name)
                return i;
        return -1;
    }

    inline static AudioDeviceEnumerator* s_enumerator = nullptr;
};
} // namespace hosttest
