// moodloom-version: prints the version the desktop program keeps in its settings. The tools that start
// the program with settings of their own write this one; any other would make it an upgrade start.
#include "TonkApp.h"

#include <cstdio>

int main()
{
    std::puts(TonkApp::VERSION);
    return 0;
}
