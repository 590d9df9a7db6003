#pragma once

// The outcome of an update road; also the exit code of the updater program.
enum UpdaterResult {
    ExitedWithoutMessage = 0,
    EndedWithError = 1,
    FoundNewVersion = 2,
    HasActualVersion = 3,
    ExitTray = 4,
};
