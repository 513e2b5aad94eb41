/*
 * Turns a JavaScript console message into one log line; noquote keeps Qt from adding quotes and
 * escapes to it.
 */
#include "TonkWebPage.h"

#include <QDebug>

QString TonkWebPage::consoleLine(const QString& message, int lineNumber, const QString& sourceID)
{
    return message + " on line:" + QString::number(lineNumber) + " Source:" + sourceID;
}

void TonkWebPage::javaScriptConsoleMessage(const QString& message, int lineNumber, const QString& sourceID)
{
    qDebug().noquote() << consoleLine(message, lineNumber, sourceID);
}
