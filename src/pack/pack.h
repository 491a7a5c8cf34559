// kavropack: packs plain levels (a .kavro.lev configuration and the files it names) into
// compact levels, as kavroconv --compact packs the levels it converts.
#pragma once

namespace kavro {

// The whole command line; returns the exit status (0, 1 when a level was not packed, 2 for a
// usage error). A fatal condition comes up as FatalError, after its message; run_tool makes it
// the status 2.
int kavropack_main(int argc, char** argv);

}  // namespace kavro
