// The MongoDB database driver. Quendrix has no MongoDB driver: the plug-in loads and
// defines nothing, so asking for a connection of the type "mongo" fails at the lookup of
// its driver class.
#include "Quendrix/core/loader.h"

QUENDRIX_PLUGIN_INIT(registrar) { (void)registrar; }
