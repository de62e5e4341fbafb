// The environment report: the package version and the application names and paths
// held by Env.
#pragma once

namespace Quendrix {

// Prints the report to standard output, one line at a time, each attribute read just
// before its own line. "QUENDRA_CLI_TEST" is set to true while the five runtime paths are
// read and removed after them. Nothing is caught: an error ends the report where it
// happens, with the earlier lines already printed.
void showEnvInfo();

}  // namespace Quendrix
