// QueryInterface: the abstract marker type of query objects. It has no operations.
#pragma once

namespace Quendrix {

class QueryInterface {
public:
    virtual ~QueryInterface() = 0;

protected:
    QueryInterface() = default;
    QueryInterface(const QueryInterface&) = default;
    QueryInterface& operator=(const QueryInterface&) = default;
};

}  // namespace Quendrix
