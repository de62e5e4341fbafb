// A plug-in for the loader's tests: announces each init on standard output and registers
// the class "Probe"; with QUENDRIX_PROBE_FAIL set, its init fails after registering.
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "Quendrix/core/diag.h"
#include "Quendrix/core/loader.h"
#include "Quendrix/core/value.h"

QUENDRIX_PLUGIN_INIT(registrar) {
    using namespace Quendrix;
    printLine("init " + registrar.module());
    registrar.add<Object>("Probe", [] { return std::make_shared<Object>(); });
    if (std::getenv("QUENDRIX_PROBE_FAIL")) throw std::runtime_error("the probe refuses to start");
}
