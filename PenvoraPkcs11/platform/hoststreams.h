#pragma once

#include <cstdint>
#include <string>

// What the host program needs of its standard streams. The tray starts it with pipes on both; the host
// must never block on them while idle, and standard output carries nothing but frames.
namespace HostStreams {

// Takes the standard-input handle once, before anything else runs. A write to a pipe whose reader has
// gone must fail with an error instead of ending the process.
void takeStandardInput();

// Both return 0, or the C runtime's error number on failure.
int setInputBinary();
// From here on the frames have standard output to themselves: anything else that the process (or a
// module it loads) writes there goes to standard error.
int setOutputBinary();

// The descriptor the frames are written to; valid after setOutputBinary.
int frameDescriptor();

// The number of bytes that can be read without blocking. False with the platform's code when the query
// fails: the writer has gone and nothing is left, or standard input is no pipe.
bool bytesWaiting(std::uint32_t& count, int& errorCode);

// Returns when input (or the writer's hang-up) is there, or once wakeInputWait has been called.
void waitForInput();
// From any thread: the wait for input returns now, and every later one at once.
void wakeInputWait();

// Reads at most count bytes: the number read, 0 at the end of input, -1 on failure.
long long readInput(char* buffer, std::uint32_t count);

// The system's text for an error code.
std::string systemErrorText(int code);

}
