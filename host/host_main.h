#pragma once
// The host's run once the application object exists: the main window with the
// App library in it, the event loop, and the orderly end. Returns the exit status.
int runHost();
