#pragma once

// Ends the application in the ordinary way on SIGTERM and SIGHUP (a logout,
// a closed terminal, a service manager stopping it), so that what runs when
// the event loop ends runs then too: a video export stops its ffmpeg and
// removes its part file. The handler only writes a byte to a pipe; the
// interface thread reads it and ends the event loop. A second signal ends
// the program at once, as without this. A signal that was being ignored
// (nohup) stays ignored.
class QuitSignals {
public:
    // Once, just before the application's event loop runs; false where the
    // signals cannot be handled so (they then end the program as before).
    static bool install();
};
