// moodloom-bare-view [PAGE]: a bare QtWebKit view on a trivial page (or on PAGE), at the program's
// window size: what the web view costs before our page adds anything.
#include <QApplication>
#include <QUrl>
#include <QWebView>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWebView view;
    view.resize(1024, 674);
    if (argc > 1)
        view.load(QUrl::fromUserInput(QString::fromLocal8Bit(argv[1])));
    else
        view.setHtml("<!DOCTYPE html><html><body><p>Moodloom</p></body></html>");
    view.show();
    return app.exec();
}
