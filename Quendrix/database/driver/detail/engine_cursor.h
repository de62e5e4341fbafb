// The driver cursor over an engine's own cursor, shared by the engines' drivers.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "Quendrix/database/driver/link_core.h"

namespace Quendrix::detail {

// Runs each statement on the engine cursor `C` and reads the members every engine offers
// ("fetchall", "fetchone", "rowcount", "lastrowid") from it; an engine whose cursor offers
// more names them in moreMembers.
template <class C>
class EngineCursor : public Cursor {
public:
    explicit EngineCursor(C cursor) : cursor_(std::move(cursor)) {}

    void execute(const std::string& sql, const Value& bind) override { cursor_.execute(sql, bind); }
    void close() noexcept override { cursor_.close(); }
    Value member(std::string_view name) override {
        if (name == "fetchall") return cursor_.fetchall();
        if (name == "fetchone") return cursor_.fetchone();
        if (name == "rowcount") return cursor_.rowcount();
        if (name == "lastrowid") return cursor_.lastrowid();
        return moreMembers(name);
    }

protected:
    // A member beyond the common ones. This base form: AttributeError.
    virtual Value moreMembers(std::string_view name) { noMember(name); }

    C cursor_;
};

}  // namespace Quendrix::detail
