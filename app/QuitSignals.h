#pragma once

// SIGTERM, SIGINT and SIGHUP end the window's event loop as closing it does, from the event
// loop itself: the handler only writes a byte that the loop reads.
void QuitOnSignals();

// Holds those signals back from the program's first moment (the threads started meanwhile
// inherit it), so one that comes before QuitOnSignals waits for it instead of killing the
// program; QuitOnSignals lets them through.
void HoldQuitSignals();
