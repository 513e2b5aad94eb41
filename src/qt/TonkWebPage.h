// The page's console goes to the debug log.
#pragma once

#include <QWebPage>

class TonkWebPage : public QWebPage
{
    Q_OBJECT

public:
    using QWebPage::QWebPage;

    // "<message> on line:<n> Source:<source>"
    static QString consoleLine(const QString& message, int lineNumber, const QString& sourceID);

protected:
    void javaScriptConsoleMessage(const QString& message, int lineNumber, const QString& sourceID) override;
};
