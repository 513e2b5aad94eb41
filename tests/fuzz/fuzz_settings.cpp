// The settings file through the real load, as a start reads it: nothing may crash, hang or run out of
// stack. What a load accepts must survive a save: the file written from it loads again, with the
// same keys.
#include "Settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace
{
void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

struct Harness
{
    Harness()
    {
        // The settings' folder follows the data home; this fuzzer's own, before Qt reads it.
        qputenv("XDG_DATA_HOME", dir.path().toLocal8Bit());
        static int argc = 1;
        static char name[] = "fuzz_settings";
        static char* argv[] = {name, nullptr};
        app = new QCoreApplication(argc, argv);
        QCoreApplication::setOrganizationName("Brindle");
        QCoreApplication::setApplicationName("Moodloom");
        qInstallMessageHandler(quiet);
        path = QFile::encodeName(Settings::filePath()).toStdString();
        QDir().mkpath(QFileInfo(Settings::filePath()).absolutePath());
        // The first use loads; from here on each input is loaded explicitly.
        Settings::instance();
    }

    QTemporaryDir dir;
    QCoreApplication* app;
    std::string path;
};

Harness& harness()
{
    static Harness h;
    return h;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    harness();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Harness& h = harness();
    ::unlink(h.path.c_str());
    std::FILE* f = std::fopen(h.path.c_str(), "wb");
    if (!f)
        std::abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    Settings::instance().clear();
    Settings::load();
    if (Settings::fileSetAside())
        return 0;
    const QList<QString> keys = Settings::instance().keys();
    if (!Settings::save())
        std::abort();
    Settings::instance().clear();
    Settings::load();
    if (Settings::fileSetAside() || Settings::instance().keys() != keys)
        std::abort();
    return 0;
}
