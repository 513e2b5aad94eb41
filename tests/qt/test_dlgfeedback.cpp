/*
 * Checks when the feedback dialog is due, what each way of closing it stores, and that its picture
 * is built in. Answers are given from a timer while exec() runs, and the "feedback" setting and
 * the settings file are read afterwards. Links are caught by a handler for https, so no browser
 * opens.
 */
#include "DlgFeedback.h"
#include "ProductFolders.h"
#include "Settings.h"
#include "UrlCatcher.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFile>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

#include <functional>
#include <gtest/gtest.h>

namespace
{
const QUrl kForm("https://brindle.example/feedback");

// Runs the dialog and answers it the way `answer` does once it shows.
int runAnswered(DlgFeedback& dialog, std::function<void(DlgFeedback&)> answer)
{
    // exec() blocks, so the answer is queued first and runs once the dialog's event loop starts.
    // Capturing by reference works because both objects outlive exec().
    QTimer::singleShot(0, &dialog, [&]() { answer(dialog); });
    return dialog.exec();
}

void click(DlgFeedback& dialog, const char* button)
{
    dialog.findChild<QPushButton*>(button)->click();
}
} // namespace

TEST(DlgFeedback, AskedOnlyUntilAnswered)
{
    useProductFolders();
    // Values are read as whole numbers: 0 and 2 ask, other numbers do not. Text that is no number
    // counts as 0, so it asks, and the space in " 2" is ignored.
    const std::pair<const char*, bool> cases[] = {{"", true},   {"0", true},  {"2", true},   {"abc", true},
                                                  {"1", false}, {"3", false}, {"-1", false}, {" 2", true}};
    for (const auto& [value, ask] : cases)
    {
        Settings::setValue("feedback", value);
        EXPECT_EQ(DlgFeedback::shouldShow(), ask) << value;
    }
}

TEST(DlgFeedback, EachAnswerIsStoredAndSaved)
{
    useProductFolders();
    UrlCatcher browser;
    QDesktopServices::setUrlHandler("https", &browser, "open");
    struct Case
    {
        const char* name;
        std::function<void(DlgFeedback&)> answer;
        int result;
        const char* stored;
        bool opensForm;
    };
    const Case cases[] = {
        {"no thanks", [](DlgFeedback& d) { click(d, "pushButtonNoThanks"); }, QDialog::Rejected, "1", false},
        {"send", [](DlgFeedback& d) { click(d, "pushButtonSendFeedback"); }, QDialog::Accepted, "1", true},
        {"remind", [](DlgFeedback& d) { click(d, "pushButtonRemindMeLater"); }, QDialog::Accepted, "2",
         false},
        {"picture",
         [](DlgFeedback& d) { emit d.findChild<QLabel*>("labelFeedbackImage")->linkActivated("foobar"); },
         QDialog::Accepted, "1", true},
        {"escape",
         [](DlgFeedback& d)
         {
             // QDialog turns Escape into a rejection. It is stored as "1" like a refusal, so the
             // dialog does not ask again.
             QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
             QApplication::sendEvent(&d, &escape);
         },
         QDialog::Rejected, "1", false},
    };
    for (const Case& c : cases)
    {
        // Starting each case from "0" makes sure that the stored value comes from this answer and
        // not from the case before.
        Settings::setValue("feedback", "0");
        browser.opened.clear();
        DlgFeedback dialog(nullptr, kForm);
        EXPECT_EQ(runAnswered(dialog, c.answer), c.result) << c.name;
        EXPECT_EQ(Settings::value("feedback"), c.stored) << c.name;
        // Saved at once: at exit the settings were written before this dialog ran.
        EXPECT_TRUE(settingsFile().contains(QByteArray("<feedback>") + c.stored + "</feedback>")) << c.name;
        EXPECT_EQ(browser.opened, c.opensForm ? QList<QUrl>{kForm} : QList<QUrl>{}) << c.name;
    }
    // The handler points to the local browser object, so it must be removed before that object
    // goes out of scope.
    QDesktopServices::unsetUrlHandler("https");
}

TEST(DlgFeedback, ThePictureIsEmbedded)
{
    QImage picture(":/feedback_prompt_trial.png");
    DlgFeedback dialog(nullptr, kForm);
    // Loaded again now that the dialog exists; only this second load is checked.
    picture.load(":/feedback_prompt_trial.png");
    ASSERT_FALSE(picture.isNull());
    // The picture may be no wider than the dialog, whose width of 710 is checked below.
    EXPECT_LE(picture.width(), 710);
    const QLabel* label = dialog.findChild<QLabel*>("labelFeedbackImage");
    EXPECT_TRUE(label->text().contains("href=\"foobar\""));
    EXPECT_TRUE(label->text().contains(":/feedback_prompt_trial.png"));
    EXPECT_EQ(dialog.size(), QSize(710, 428));
    EXPECT_EQ(dialog.windowTitle(), "Send us your Feedback");
}
