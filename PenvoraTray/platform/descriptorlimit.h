#pragma once

// Lets the tray hold as many connections as the system allows it.
namespace platform {

// Raises the soft limit of open descriptors to the hard one; a warning when that fails. Nothing to do
// where the system has no such limit.
void raiseDescriptorLimit();

// Descriptors held back for the moments the others have run out: released just before such a
// failure is logged and handled (the logger opens its file for each line), held again after. One
// set for the whole program; nothing to do where the system has no such limit.
// holdSpareDescriptors returns whether they are held (again).
bool holdSpareDescriptors();
void releaseSpareDescriptors();

// Releases the spare descriptors for its lifetime, so that a failure that ran out of descriptors can
// still be logged and handled, and holds them again at its end.
class SpareDescriptorsReleased
{
public:
    SpareDescriptorsReleased() { releaseSpareDescriptors(); }
    ~SpareDescriptorsReleased() { holdSpareDescriptors(); }
    SpareDescriptorsReleased(const SpareDescriptorsReleased&) = delete;
    SpareDescriptorsReleased& operator=(const SpareDescriptorsReleased&) = delete;
};

}
