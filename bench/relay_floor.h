#pragma once
// The floor of tagchat-relay-bench: a bare forwarder to measure the relay against. One poll loop;
// each read is kept once, in one log every target sends from; what a target has waiting goes in
// one call per pass; a client more than 64 MB behind is cut; a sender is never held back.

namespace relayfloor {

// Serves the clients that connect to `listenFd` (listening, non-blocking) until killed.
[[noreturn]] void run(int listenFd);

} // namespace relayfloor
