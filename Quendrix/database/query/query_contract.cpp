/*
 * The pure virtual destructor still needs this out-of-line body, since every derived destructor
 * calls it.
 */
#include "Quendrix/database/query/query_contract.h"

namespace Quendrix {

QueryInterface::~QueryInterface() = default;

}  // namespace Quendrix
