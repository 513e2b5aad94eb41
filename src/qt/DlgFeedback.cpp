/*
 * Connects three buttons and a clickable picture to the possible answers, each of which is stored
 * through storeAnswer before the dialog closes.
 */
#include "DlgFeedback.h"

#include "Settings.h"

#include <QDesktopServices>

// The pictures live in the host library, so the program has to pull them in.
static void initPictures()
{
    Q_INIT_RESOURCE(pictures);
}

DlgFeedback::DlgFeedback(QWidget* parent, QUrl feedbackForm) : QDialog(parent), m_feedbackForm(feedbackForm)
{
    // Must come before the picture is used: its ":/" path is looked up in the resources registered
    // here.
    initPictures();
    setupUi(this);
    connect(pushButtonNoThanks, &QPushButton::clicked, this, &DlgFeedback::reject);
    connect(pushButtonSendFeedback, &QPushButton::clicked, this, &DlgFeedback::accept);
    connect(pushButtonRemindMeLater, &QPushButton::clicked, this, &DlgFeedback::remindLater);
    // The link target is a dummy that makes the picture clickable; imageLinkClicked ignores it.
    labelFeedbackImage->setText("<p><a href=\"foobar\"><img src=\":/feedback_prompt_trial.png\"/></a></p>");
    connect(labelFeedbackImage, &QLabel::linkActivated, this, &DlgFeedback::imageLinkClicked);
}

bool DlgFeedback::shouldShow()
{
    bool ok = false;
    int value = Settings::value("feedback").toInt(&ok, 10);
    if (!ok)
        value = 0;
    return value == 0 || value == 2;
}

void DlgFeedback::storeAnswer(const char* value)
{
    Settings::setValue("feedback", value);
    Settings::save();
}

void DlgFeedback::accept()
{
    QDesktopServices::openUrl(m_feedbackForm);
    storeAnswer("1");
    QDialog::accept();
}

void DlgFeedback::reject()
{
    storeAnswer("1");
    QDialog::reject();
}

void DlgFeedback::remindLater()
{
    // The base class accept follows, not the override, which would open the form and store "1"
    // over this "2".
    storeAnswer("2");
    QDialog::accept();
}

void DlgFeedback::imageLinkClicked(QString)
{
    accept();
}
