/*
 * Enters the tray program; the result of runTray becomes the exit code.
 */
#include "PenvoraTray/traymain.h"

int main(int argc, char** argv)
{
    return runTray(argc, argv);
}
