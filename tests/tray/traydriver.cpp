// The tray program with a first update check half a second after start instead of 15 minutes, so a
// test can follow the hand-over to the updater program.
#include "PenvoraTray/traymain.h"

int main(int argc, char** argv)
{
    UpdateSchedule schedule;
    schedule.delayCheck = 500;
    return runTray(argc, argv, schedule);
}
