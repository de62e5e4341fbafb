/*
 * Tells the nested-transaction protocol that SQLite levels use savepoints.
 */
#include "Quendrix/database/driver/transaction/sqlite_commitflow.h"

namespace Quendrix {

Sqlite_Commitflow::~Sqlite_Commitflow() = default;

bool Sqlite_Commitflow::supportSavepoint() { return true; }

}  // namespace Quendrix
