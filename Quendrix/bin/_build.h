// The build worker of the package family. The quendra tool is built against it, but its
// `build` command only reports its flag and never calls the worker.
#pragma once

namespace Quendrix {

class Build {};

}  // namespace Quendrix
