#pragma once

// Compiler support that the module's own code uses without asking which compiler it is.

// Lets the compiler check printf-style log formats against their arguments.
#if defined(__GNUC__)
#define LUMTREE11_PRINTF(formatIndex, firstArgument) __attribute__((format(printf, formatIndex, firstArgument)))
#else
#define LUMTREE11_PRINTF(formatIndex, firstArgument)
#endif

// The source file named in log lines: its bare name where the compiler offers it.
#if defined(__FILE_NAME__)
#define LUMTREE11_SOURCE_FILE __FILE_NAME__
#else
#define LUMTREE11_SOURCE_FILE __FILE__
#endif
