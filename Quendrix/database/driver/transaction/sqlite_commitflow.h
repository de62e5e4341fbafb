// Sqlite_Commitflow: the transaction operations of the SQLite driver.
//
// The nesting protocol of NestedCommitflow on an SQLite connection: the outermost level
// runs "BEGIN TRANSACTION" and ends with the connection's own commit or rollback; every
// deeper level is the savepoint "trans<depth>" ("SAVEPOINT trans2", rolled back with
// "ROLLBACK TO SAVEPOINT trans2"). Savepoints are never released by name: an inner commit
// sends nothing, and all of them end with the outermost level. SQLite drivers have no XA
// operations.
#pragma once

#include "Quendrix/database/driver/transaction/commitflow_contract.h"

namespace Quendrix {

class Sqlite_Commitflow : public NestedCommitflow {
public:
    ~Sqlite_Commitflow() override;
    // SQLite nests through savepoints: always true.
    bool supportSavepoint() override;
};

}  // namespace Quendrix
