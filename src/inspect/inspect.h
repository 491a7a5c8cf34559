// kavroinspect: shows what compact levels, KCMAP collision maps and text level configurations
// hold, checks compact levels, extracts their entries and draws terrain previews.
#pragma once

// The whole command line; returns the exit status (0, 1 when a file had problems, 2 for a usage
// error). A fatal condition outside the examination of a file comes up as FatalError, after its
// message; run_tool makes it the status 2.
namespace kavro {

int kavroinspect_main(int argc, char** argv);

}  // namespace kavro
