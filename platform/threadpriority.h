#pragma once
// platform/: a background thread's place behind the window and the socket.
namespace platform {

// Lowers the calling thread's scheduling priority (Linux: nice 10 for this thread only); does
// nothing where the system has no such call.
void lowerThisThreadPriority();

} // namespace platform
