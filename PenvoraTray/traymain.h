#pragma once

#include "PenvoraTray/penvoratray.h"

#include <QString>

QString checkSystemLanguage();

// The tray program from its log file to the end of its event loop; the exit code.
int runTray(int argc, char** argv, const UpdateSchedule& schedule = UpdateSchedule());
