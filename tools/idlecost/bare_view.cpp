// moodloom-bare-view: a bare QtWebKit view on a trivial page, at the program's window size: what the
// web view costs before our page adds anything.
#include <QApplication>
#include <QWebView>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWebView view;
    view.resize(1024, 674);
    view.setHtml("<!DOCTYPE html><html><body><p>Moodloom</p></body></html>");
    view.show();
    return app.exec();
}
