// The program kestrom: the application object runs everything.
#include "foundation/LumbrakeApp.h"

int main(int argc, char** argv) {
    theApp.InitInstance(argc, argv);
    return theApp.ExitInstance();
}
