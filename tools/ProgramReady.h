// For the tools that drive the started desktop program: waits for its page and default instrument.
#pragma once

#include "TonkWebView.h"

#include <QTimer>
#include <QWebFrame>
#include <QWebPage>

#include <functional>

// Calls then(true) once the page is up and the default instrument has loaded, or then(false) after
// 30 s without. GUI thread; the poll belongs to the view.
inline void whenProgramReady(TonkWebView* view, std::function<void(bool)> then)
{
    auto* poll = new QTimer(view);
    poll->setInterval(200);
    QObject::connect(poll, &QTimer::timeout, view,
                     [view, poll, then, waited = 0]() mutable
                     {
                         const bool ready = view->page()
                                                ->mainFrame()
                                                ->evaluateJavaScript("window.Tonk && Tonk.App && Tonk.App.initCount "
                                                                     "> 0 && !Tonk.Instruments.isLoading()")
                                                .toBool();
                         if (!ready && ++waited < 150)
                             return;
                         poll->stop();
                         poll->deleteLater();
                         then(ready);
                     });
    poll->start();
}
