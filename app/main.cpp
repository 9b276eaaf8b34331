/*
 * Passes the command line to theApp, whose run result becomes the exit status.
 */
#include "app/OrvelleApp.h"

int main(int argc, char** argv)
{
    return theApp.run(argc, argv);
}
