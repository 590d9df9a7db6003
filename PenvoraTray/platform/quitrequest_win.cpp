#include "PenvoraTray/platform/quitrequest.h"

namespace platform {

// Qt's event dispatcher already turns the end of the session into the application's quit.
void quitOnTerminationRequest() { }

}
