// Asks at exit for feedback on the maker's web form. The answer is kept in the setting "feedback":
// "1" answered (never asked again), "2" remind me later (asked at the next exit).
#pragma once

#include "ui_DlgFeedback.h"

#include <QDialog>
#include <QUrl>

class DlgFeedback : public QDialog, private Ui_DialogFeedback
{
    Q_OBJECT

public:
    DlgFeedback(QWidget* parent, QUrl feedbackForm);

    // True when "feedback" is 0 (also empty or not a number) or 2.
    static bool shouldShow();

public slots:
    // Send Feedback: opens the form.
    void accept() override;
    // No Thanks, Escape and the close box.
    void reject() override;
    void remindLater();
    // A click on the picture, the same as Send Feedback.
    void imageLinkClicked(QString link);

private:
    // Each answer is saved at once: the dialog runs after the settings were saved at exit.
    static void storeAnswer(const char* value);

    QUrl m_feedbackForm;
};
