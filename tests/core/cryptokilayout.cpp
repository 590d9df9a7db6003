// Compiled for 64-bit Windows where a cross compiler is at hand: the layout checks of the Cryptoki
// header must hold there, since modules are called in that layout.
#include "core/cryptoki.h"
