// The desktop program.
#include "TonkApp.h"

#include <QDebug>

int main(int argc, char** argv)
{
    qDebug() << "Starting Tonk...";
    {
        // The inner block destroys the application before main returns 0.
        TonkApp app(argc, argv);
        app.exec();
    }
    return 0;
}
