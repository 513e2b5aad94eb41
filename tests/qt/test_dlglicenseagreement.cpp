/*
 * Checks the licence dialog: agreeing stores "agreed" in memory, cancelling ends the process with
 * status 0, and a missing text file is reported as not loaded. Buttons are clicked from a timer
 * while exec() runs.
 */
#include "DlgLicenseAgreement.h"
#include "ProductFolders.h"
#include "ResourcePath.h"
#include "Settings.h"

#include <QCoreApplication>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>

#include <gtest/gtest.h>

namespace
{
int runClicking(DlgLicenseAgreement& dialog, const char* button)
{
    // The click is queued before exec(), which blocks until the dialog is closed.
    QTimer::singleShot(0, &dialog, [&]() { dialog.findChild<QPushButton*>(button)->click(); });
    return dialog.exec();
}
} // namespace

// Cancel ends the program there and then: status 0, and the agreement is not remembered.
TEST(DlgLicenseAgreementDeathTest, CancelExitsWithZeroAndLeavesEulaUnset)
{
    // The threadsafe style starts the test program afresh for the child instead of only forking
    // it, which matters when other threads may be running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    useProductFolders();
    // The block runs in a child process. Status 3 is reached if the text did not load or if Cancel
    // merely closed the dialog, and either one fails the test.
    EXPECT_EXIT(
        {
            Settings::setValue("eula", "agreed-in-memory-only");
            DlgLicenseAgreement dialog(nullptr);
            if (dialog.licenseLoaded())
                runClicking(dialog, "pushButtonCancel");
            std::exit(3);
        },
        ::testing::ExitedWithCode(0), "");
    // Memory changed in the child is not seen here, so the check reads the settings file, which
    // both processes share.
    EXPECT_FALSE(settingsFile().contains("eula"));
}

TEST(DlgLicenseAgreement, ShowsOurTermsAndAgreeIsRememberedInMemory)
{
    useProductFolders();
    DlgLicenseAgreement dialog(nullptr);
    ASSERT_TRUE(dialog.licenseLoaded());
    EXPECT_TRUE(dialog.licenseText().startsWith("Moodloom End-User Terms"));
    EXPECT_EQ(dialog.findChild<QTextBrowser*>("textBrowser")->toPlainText(), dialog.licenseText());
    EXPECT_EQ(dialog.windowTitle(), "License Agreement");
    EXPECT_EQ(runClicking(dialog, "pushButtonAgree"), QDialog::Accepted);
    EXPECT_EQ(Settings::value("eula"), "agreed");
    // Written with the other settings at exit, not now.
    EXPECT_FALSE(settingsFile().contains("agreed"));
}

TEST(DlgLicenseAgreement, WithoutTheTextFileNothingIsLoaded)
{
    QTemporaryDir empty;
    // The resource path outlives this test, so it is put back at the end for the tests that need
    // the real text.
    const std::string previous = resourcePath();
    setResourcePath(empty.path().toStdString());
    DlgLicenseAgreement dialog(nullptr);
    EXPECT_FALSE(dialog.licenseLoaded());
    setResourcePath(previous);
}
