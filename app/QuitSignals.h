#pragma once

// SIGTERM, SIGINT and SIGHUP end the window's event loop as closing it does, from the event
// loop itself: the handler only writes a byte that the loop reads.
void QuitOnSignals();
