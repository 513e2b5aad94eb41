// The preferences dialog on the real enumerator and settings: what it preselects, how its lists follow
// each other, what OK stores and rebuilds (in order), and that Cancel changes nothing.
#include "AudioDeviceEnumerator.h"
#include "DeviceHost.h"
#include "DlgPreferences.h"
#include "HostFixtures.h"
#include "MidiInputHandler.h"
#include "Settings.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QPushButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Remembers every rebuild call, in order.
class RecordingHost : public DeviceHost
{
public:
    // The inputs the host lists; they may follow the settings, as the real ones follow the host API.
    std::function<std::vector<std::string>()> inputs = [] { return std::vector<std::string>(); };
    std::vector<std::string> getInputDeviceNames() override { return inputs(); }
    // Keeps the index in the base's member besides logging it, since tests read the chosen input
    // back through inputDevice(). The other overrides just log, so no device is opened or closed
    // by this host.
    void setInputDevice(int index) override
    {
        m_iInputDevice = index;
        calls.push_back("setInputDevice(" + std::to_string(index) + ")");
    }
    void openOutputDevice() override { calls.push_back("openOutputDevice"); }
    void closeOutputDevice() override { calls.push_back("closeOutputDevice"); }
    void openRecordingDevice(int index) override
    {
        calls.push_back("openRecordingDevice(" + std::to_string(index) + ")");
    }
    // The flag goes into the logged text, so a test that compares the call list also pins down
    // which value the dialog passed.
    void closeRecordingDevice(bool keep) override
    {
        calls.push_back(std::string("closeRecordingDevice(") + (keep ? "true" : "false") + ")");
    }
    void createMidiThread() override { calls.push_back("createMidiThread"); }
    void deleteMidiThread() override { calls.push_back("deleteMidiThread"); }
    void applyKeyboardLayout() override { calls.push_back("applyKeyboardLayout"); }

    // Holds one text per call, arguments included, so a single comparison checks order, arguments
    // and the absence of extra calls. setInputDevice() is logged even when a test calls it as
    // preparation, hence the clear() before the part under test.
    std::vector<std::string> calls;
};

// Copies the item texts in display order, so a whole list can be compared at once and a wrong
// order, a duplicate or a leftover entry shows up.
QStringList entries(const QComboBox* box)
{
    QStringList out;
    for (int i = 0; i < box->count(); ++i)
        out << box->itemText(i);
    return out;
}

// "default" plays and captures; "mic" stands for a separate capture device.
const char* const ALSA_CONFIG = "pcm.mic { type null }\n"
                                "pcm.!default { type null }\n";

class PreferencesTest : public hosttest::PortAudioSuite
{
protected:
    // The configuration has to be in place before PortAudio starts, because the device list is
    // built from it. It is therefore done once for the suite and not per test.
    static void SetUpTestSuite() { startPortAudio(ALSA_CONFIG); }
    void SetUp() override
    {
        // The base set-up runs first, before the enumerator is asked for devices.
        PortAudioSuite::SetUp();
        // Real device names, without the system default entry that the dialog puts in front. Tests
        // that need a stored device or an expected list take it from here, so they don't depend on
        // the names a machine reports.
        outputs = AudioDeviceEnumerator::deviceNames(defaultApi(), AudioDeviceEnumerator::OUTPUTS);
        ASSERT_FALSE(outputs.isEmpty()) << "no output on the test's ALSA configuration";
    }
    static QString defaultApi() { return AudioDeviceEnumerator::defaultHostApiName(); }
    // Builds a new dialog without a parent, so the returned pointer is its sole owner. The boxes
    // are preselected during construction, which is why tests write their settings before calling
    // this. The dialog keeps working on the fixture's host, which outlives it.
    std::unique_ptr<DlgPreferences> dialog() { return std::make_unique<DlgPreferences>(nullptr, &host); }

    RecordingHost host;
    QStringList outputs;
};

TEST_F(PreferencesTest, PreselectsWhatTheSettingsHold)
{
    // The last output, not the default entry at index 0, so a dialog that ignored the stored
    // device would fail here.
    const QString device = outputs.last();
    const QList<int> rates = AudioDeviceEnumerator::sampleRates(device);
    const QList<int> sizes = AudioDeviceEnumerator::bufferSizes(device);
    // sizes[1] is used below and needs at least two entries.
    ASSERT_GE(sizes.size(), 2);
    ASSERT_FALSE(rates.isEmpty());
    Settings::setValue("AudioDeviceAPI", defaultApi());
    Settings::setValue("AudioDevice", device);
    Settings::setValue("AudioDeviceSampleRate", QString::number(rates.last()));
    Settings::setValue("AudioDeviceBufferSize", QString::number(sizes[1]));
    Settings::setValue("KeyboardLayout", "QWERTZ (DE)");
    Settings::setValue("MidiDevice", "None");
    auto d = dialog();
    EXPECT_EQ(d->comboBoxAudioApi->currentText(), defaultApi());
    EXPECT_EQ(d->comboBoxAudioDevice->currentText(), device);
    EXPECT_EQ(d->comboBoxSampleRate->currentText(), QString::number(rates.last()));
    EXPECT_EQ(d->comboBoxBufferSize->currentText(), QString::number(sizes[1]));
    EXPECT_EQ(d->comboBoxKeyboardLayout->currentText(), QString("QWERTZ (DE)"));
    EXPECT_EQ(entries(d->comboBoxKeyboardLayout), (QStringList{"QWERTY (EN)", "AZERTY (FR)", "QWERTZ (DE)"}));
    EXPECT_EQ(d->comboBoxMidiDevice->currentText(), QString("None"));
    // Building the dialog and filling its boxes must not touch a device; rebuilding is left to OK
    // and the rescan button.
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(PreferencesTest, TheDefaultOutputLeadsTheListAndIsWhatANewUserKeeps)
{
    auto d = dialog();
    EXPECT_EQ(d->comboBoxAudioApi->currentText(), defaultApi());
    EXPECT_EQ(entries(d->comboBoxAudioDevice),
              QStringList{AudioDeviceEnumerator::systemDefaultName()} + outputs);
    EXPECT_EQ(d->comboBoxAudioDevice->currentIndex(), 0);
    EXPECT_EQ(d->comboBoxKeyboardLayout->currentText(), QString("QWERTY (EN)"));
    // Accepting without touching a box writes down what is shown, so the default entry is stored
    // under its own name and not as an empty value.
    d->accept();
    EXPECT_EQ(Settings::value("AudioDevice"), AudioDeviceEnumerator::systemDefaultName());
    EXPECT_EQ(Settings::value("AudioDeviceAPI"), defaultApi());
    EXPECT_EQ(Settings::value("KeyboardLayout"), QString("QWERTY (EN)"));
}

TEST_F(PreferencesTest, UnknownStoredValuesFallBack)
{
    // Each value is one that its box can't offer, so every box has to choose a fallback instead of
    // staying without a selection.
    Settings::setValue("AudioDeviceAPI", "Gone API");
    Settings::setValue("AudioDevice", "99. Unplugged (Gone API)");
    Settings::setValue("AudioDeviceSampleRate", "12345");
    Settings::setValue("AudioDeviceBufferSize", "4096");
    Settings::setValue("KeyboardLayout", "DVORAK");
    Settings::setValue("MidiDevice", "3. Unplugged keys");
    auto d = dialog();
    EXPECT_EQ(d->comboBoxAudioApi->currentText(), defaultApi());
    EXPECT_EQ(d->comboBoxAudioDevice->currentIndex(), 0);
    EXPECT_EQ(d->comboBoxSampleRate->currentIndex(), 0);
    // 1024, the fourth of the standard sizes.
    ASSERT_EQ(entries(d->comboBoxBufferSize), (QStringList{"128", "256", "512", "1024", "2048"}));
    EXPECT_EQ(d->comboBoxBufferSize->currentText(), QString("1024"));
    EXPECT_TRUE(d->comboBoxBufferSize->isEnabled());
    EXPECT_EQ(d->comboBoxKeyboardLayout->currentText(), QString("QWERTY (EN)"));
    EXPECT_EQ(d->comboBoxMidiDevice->currentIndex(), 0);

    // Accepting replaces the unknown values with the fallbacks on show: 4096 becomes 1024, and
    // DVORAK becomes QWERTY (EN).
    d->accept();
    EXPECT_EQ(Settings::value("AudioDeviceAPI"), defaultApi());
    EXPECT_EQ(Settings::value("AudioDevice"), d->comboBoxAudioDevice->itemText(0));
    EXPECT_EQ(Settings::value("AudioDeviceBufferSize"), QString("1024"));
    EXPECT_EQ(Settings::value("KeyboardLayout"), QString("QWERTY (EN)"));
}

TEST_F(PreferencesTest, TheMidiListEndsWithNone)
{
    // Stored "None": PortMidi is not running, and the devices are listed all the same.
    Settings::setValue("MidiDevice", "None");
    auto d = dialog();
    const QStringList midi = entries(d->comboBoxMidiDevice);
    EXPECT_EQ(midi, midiInputDeviceNames() + QStringList{"None"});
    EXPECT_EQ(d->comboBoxMidiDevice->currentText(), QString("None"));
}

TEST_F(PreferencesTest, ADeviceWithoutBufferSizesDisablesTheBoxAndStoresEmpty)
{
    auto d = dialog();
    // A device that went away after the list was made: the enumerator offers it no sizes.
    d->comboBoxAudioDevice->addItem("77. Gone (ALSA)");
    // addItem() leaves the selection where it was. Selecting the new entry is what makes the
    // dialog ask for its sizes.
    d->comboBoxAudioDevice->setCurrentIndex(d->comboBoxAudioDevice->count() - 1);
    EXPECT_EQ(d->comboBoxBufferSize->count(), 0);
    EXPECT_FALSE(d->comboBoxBufferSize->isEnabled());

    // Going to a working device and back shows that the box is enabled again with each refill and
    // isn't left disabled by an earlier one.
    d->comboBoxAudioDevice->setCurrentIndex(0);
    EXPECT_TRUE(d->comboBoxBufferSize->isEnabled());
    d->comboBoxAudioDevice->setCurrentIndex(d->comboBoxAudioDevice->count() - 1);
    d->accept();
    EXPECT_EQ(Settings::value("AudioDevice"), QString("77. Gone (ALSA)"));
    // Checked apart from the value, because a key that was never written could also read as empty.
    EXPECT_TRUE(Settings::instance().contains("AudioDeviceBufferSize"));
    EXPECT_EQ(Settings::value("AudioDeviceBufferSize"), QString());
}

TEST_F(PreferencesTest, ChangingTheApiRefillsTheDevicesThenTheRatesAndSizes)
{
    // 256 differs from the 1024 fallback, so finding it selected after the refill shows that the
    // stored size was consulted again.
    Settings::setValue("AudioDeviceBufferSize", "256");
    auto d = dialog();
    // Marks that only a refill removes.
    d->comboBoxAudioDevice->addItem("stale device");
    d->comboBoxSampleRate->clear();
    d->comboBoxSampleRate->addItem("stale rate");
    d->comboBoxBufferSize->clear();
    d->comboBoxBufferSize->addItem("stale size");

    // No host API: the outputs of every host API.
    d->comboBoxAudioApi->setCurrentIndex(-1);
    EXPECT_EQ(entries(d->comboBoxAudioDevice),
              QStringList{AudioDeviceEnumerator::systemDefaultName()} +
                  AudioDeviceEnumerator::deviceNames(QString(), AudioDeviceEnumerator::OUTPUTS));
    // The rates belong to whichever device the refilled list now selects, so the expected values
    // are asked for that device and not for the one shown earlier.
    const QString shown = d->comboBoxAudioDevice->currentText();
    QStringList rates;
    for (int rate : AudioDeviceEnumerator::sampleRates(shown))
        rates << QString::number(rate);
    EXPECT_EQ(entries(d->comboBoxSampleRate), rates);
    EXPECT_EQ(d->comboBoxBufferSize->currentText(), QString("256"));
    EXPECT_FALSE(entries(d->comboBoxBufferSize).contains("stale size"));

    // A fresh mark, since the previous refill removed the first one. Without it, going back to the
    // default API could pass with a list that was merely left alone.
    d->comboBoxAudioDevice->addItem("stale device");
    d->comboBoxAudioApi->setCurrentIndex(d->comboBoxAudioApi->findText(defaultApi()));
    EXPECT_EQ(entries(d->comboBoxAudioDevice),
              QStringList{AudioDeviceEnumerator::systemDefaultName()} + outputs);

    // Accepting with no host API stores the empty text.
    d->comboBoxAudioApi->setCurrentIndex(-1);
    d->accept();
    EXPECT_EQ(Settings::value("AudioDeviceAPI"), QString());
}

TEST_F(PreferencesTest, ARescanActsAtOnceAndSurvivesCancel)
{
    Settings::setValue("MidiDevice", "None");
    Settings::setValue("KeyboardLayout", "AZERTY (FR)");
    // A copy of the whole settings map, taken before the dialog exists, so a later comparison
    // catches any key that was added, changed or removed.
    const QMap<QString, QString> before = Settings::instance();
    auto d = dialog();
    // Index 2 is QWERTZ (DE), while the stored AZERTY (FR) is at index 1, so there is a real
    // pending change for Cancel to drop.
    d->comboBoxKeyboardLayout->setCurrentIndex(2);
    d->comboBoxAudioDevice->setCurrentIndex(d->comboBoxAudioDevice->count() - 1);
    d->comboBoxMidiDevice->addItem("stale");
    d->pushButtonRescanMidi->click();
    EXPECT_EQ(host.calls, (std::vector<std::string>{"deleteMidiThread", "createMidiThread"}));
    EXPECT_EQ(entries(d->comboBoxMidiDevice), midiInputDeviceNames() + QStringList{"None"});

    // Cancel neither undoes the rescan nor rebuilds anything more: the two calls from the click
    // remain the whole log.
    d->reject();
    EXPECT_EQ(d->result(), QDialog::Rejected);
    EXPECT_EQ(Settings::instance(), before);
    EXPECT_EQ(host.calls.size(), 2u);
}

TEST_F(PreferencesTest, OkWithoutAChangeStoresTheShownValuesAndRebuildsEverythingInOrder)
{
    // Three inputs make index 2, "b - Ch. 1/2", a valid choice that can be found again by name.
    host.inputs = [] { return std::vector<std::string>{"a - Ch. 1/2", "a - Ch. 3/4", "b - Ch. 1/2"}; };
    host.setInputDevice(2);
    host.calls.clear();
    auto d = dialog();
    d->buttonBox->button(QDialogButtonBox::Ok)->click();
    EXPECT_EQ(d->result(), QDialog::Accepted);
    // The recording device closes before the output, and the output is open again before an input
    // is chosen. The input is first dropped with -1 and then set again. The list is unchanged
    // here, so the name leads back to index 2.
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{"closeRecordingDevice(true)", "closeOutputDevice", "openOutputDevice",
                                        "setInputDevice(-1)", "setInputDevice(2)", "deleteMidiThread",
                                        "createMidiThread", "applyKeyboardLayout"}));
    EXPECT_EQ(Settings::value("AudioDevice"), d->comboBoxAudioDevice->currentText());
    EXPECT_EQ(Settings::value("AudioDeviceAPI"), d->comboBoxAudioApi->currentText());
    EXPECT_EQ(Settings::value("AudioDeviceSampleRate"), d->comboBoxSampleRate->currentText());
    EXPECT_EQ(Settings::value("AudioDeviceBufferSize"), d->comboBoxBufferSize->currentText());
    // No MIDI device is listed here: "None" is all the box holds, and nothing is stored for it.
    ASSERT_EQ(entries(d->comboBoxMidiDevice), QStringList{"None"});
    EXPECT_FALSE(Settings::instance().contains("MidiDevice"));
    EXPECT_EQ(Settings::value("KeyboardLayout"), QString("QWERTY (EN)"));
    EXPECT_FALSE(Settings::value("AudioDeviceSampleRate").isEmpty());
}

// "None" is a choice only where there was something else to choose.
TEST_F(PreferencesTest, NoneIsStoredOnlyWhenPickedWhileADeviceIsListed)
{
    // With no real device, "None" is the box's single entry unless a case inserts another, which
    // is what the expected values rely on.
    ASSERT_TRUE(midiInputDeviceNames().isEmpty()) << "a MIDI device is plugged in here";
    struct Case
    {
        const char* stored;
        const char* listed; // a device the box lists before "None", or null
        const char* picked;
        const char* expected;
    };
    // In the first row "None" is the sole entry, so accepting keeps "3. Old Keys", and an
    // unplugged keyboard isn't forgotten. In the fourth row "1. Keys" is listed too, so picking
    // "None" is a real choice and replaces the stored name.
    const Case cases[] = {
        {"3. Old Keys", nullptr, "None", "3. Old Keys"},
        {"", nullptr, "None", ""},
        {"None", nullptr, "None", "None"},
        {"3. Old Keys", "1. Keys", "None", "None"},
        {"None", "1. Keys", "1. Keys", "1. Keys"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.stored) + " / " + (c.listed ? c.listed : "-") + " / " + c.picked);
        Settings::setValue("MidiDevice", c.stored);
        auto d = dialog();
        // Inserted at 0, in front of "None", to keep the order the dialog itself uses. The box
        // then holds two entries.
        if (c.listed)
            d->comboBoxMidiDevice->insertItem(0, c.listed);
        d->comboBoxMidiDevice->setCurrentIndex(d->comboBoxMidiDevice->findText(c.picked));
        d->accept();
        EXPECT_EQ(Settings::value("MidiDevice"), QString(c.expected));
    }
}

// The host API decides which inputs exist and where they stand: the one recorded from is found again
// by its name, and one that is gone is not replaced by whatever took its place.
TEST_F(PreferencesTest, TheInputIsFoundAgainByItsNameAfterAHostApiChange)
{
    // "line - Ch. 1/2" moves from index 1 to index 2, and "mic - Ch. 1/2" disappears from index 0,
    // where "line - Ch. 3/4" now stands. Reusing the old index would pick a wrong input in both
    // cases.
    const std::vector<std::string> before{"mic - Ch. 1/2", "line - Ch. 1/2", "line - Ch. 3/4"};
    const std::vector<std::string> after{"line - Ch. 3/4", "usb - Ch. 1/2", "line - Ch. 1/2"};
    for (const std::string& chosen : {std::string("line - Ch. 1/2"), std::string("mic - Ch. 1/2")})
    {
        SCOPED_TRACE(chosen);
        Settings::setValue("AudioDeviceAPI", "Before API");
        // The list switches the moment the new API is stored. The dialog must therefore read the
        // chosen input's name before storing: afterwards index 1 would already read "usb - Ch.
        // 1/2".
        host.inputs = [&] { return Settings::value("AudioDeviceAPI") == "Before API" ? before : after; };
        host.setInputDevice(static_cast<int>(std::find(before.begin(), before.end(), chosen) - before.begin()));
        host.calls.clear();
        auto d = dialog();
        d->comboBoxAudioApi->addItem("After API");
        d->comboBoxAudioApi->setCurrentText("After API");
        d->accept();
        // Guards the test itself: had the API not been stored, the host would still list the old
        // inputs and nothing would have moved.
        ASSERT_EQ(Settings::value("AudioDeviceAPI"), QString("After API"));
        const auto found = std::find(after.begin(), after.end(), chosen);
        const int expected = found != after.end() ? static_cast<int>(found - after.begin()) : -1;
        EXPECT_EQ(host.inputDevice(), expected);
        // Looks at the call right after the input was dropped. For "line - Ch. 1/2" it is
        // setInputDevice(2); for the missing "mic - Ch. 1/2" it is openRecordingDevice(-1), with
        // no input chosen in its place.
        const auto at = std::find(host.calls.begin(), host.calls.end(), "setInputDevice(-1)");
        ASSERT_NE(at, host.calls.end());
        ASSERT_NE(at + 1, host.calls.end());
        EXPECT_EQ(*(at + 1), expected >= 0 ? "setInputDevice(" + std::to_string(expected) + ")"
                                           : std::string("openRecordingDevice(-1)"));
    }
}

// Without an input, only the engine's list of inputs is refreshed (the host API may have changed).
TEST_F(PreferencesTest, OkWithoutAnInputRefreshesTheInputsOnly)
{
    host.setInputDevice(-1);
    host.calls.clear();
    dialog()->accept();
    // Differs from the sequence with an input in the fifth call alone: openRecordingDevice(-1)
    // stands where the input would be set again.
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{"closeRecordingDevice(true)", "closeOutputDevice", "openOutputDevice",
                                        "setInputDevice(-1)", "openRecordingDevice(-1)", "deleteMidiThread",
                                        "createMidiThread", "applyKeyboardLayout"}));
}
} // namespace
