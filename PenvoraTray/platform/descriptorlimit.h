#pragma once

// Lets the tray hold as many connections as the system allows it.
namespace platform {

// Raises the soft limit of open descriptors to the hard one; a warning when that fails. Nothing to do
// where the system has no such limit.
void raiseDescriptorLimit();

}
