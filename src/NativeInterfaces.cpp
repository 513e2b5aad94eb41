// The interfaces are abstract; this unit anchors them in the engine library.
#include "NativeInterfaces.h"
