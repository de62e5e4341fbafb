// Mysql_Link: the driver of connections of type "mysql", found by name in the plug-in
// Quendrix.database.driver.mysql_link.
//
// It is the driver base (BaseDriver) with the MySQL schema readers (Mysql_Schema) and
// transactions (Mysql_Commitflow), plus:
// - _createConnection: a client connection (Quendrix's client layer over MariaDB
//   Connector/C) opened with exactly the options of the allow-list (detail/mysql_client.h,
//   optionNames); `user` defaults to `username`, a text `port` is read as an integer (3306
//   when it holds none) and the dictionary cursor class is added. Everything else of the
//   configuration (`type`, `prefix`, `dsn`, ...) never reaches the client. The connection
//   refuses a statement that may change the session's character sets, by the statement
//   classifier (detail::mayChangeSessionCharset), since text is converted for one set only.
// - ping: the liveness check every statement runs first. With reconnection, up to five
//   attempts (each ending within `connect_timeout`, 10 s by default) with a pause of one
//   second after each failure, so about 55 s by default over a server that never answers;
//   the client refuses to reconnect while a transaction or XA branch is open (the server
//   has dropped it, or the driver has a level or a branch open), and then ping answers
//   false at once and the statement fails.
// - _executeSQL: the driver base's statement path with MySQL's rules: the link is taken,
//   the cursor opened and the "?"/":name" placeholders rewritten for the client before the
//   guarded statement (no link: none at once); a read without a callback returns none; the
//   last SQL text is the cursor's; a write in distributed mode with `read_master` sends the
//   driver's later reads to the write link.
// - readKind: the read test of distributed mode, on the statement's bytes as the read
//   session will receive them (values filled in, in the session's character set) and read
//   them (by the SQL mode and character set the session itself reports, with its answer to
//   the session's setup and every change since); anything it cannot tell runs on the write
//   link.
// - leavesSessionAlone: the same reading of a statement on the write link, whose session's
//   own reading decides only when the readings the classifier models disagree; one it
//   cannot tell counts as a change of the caller's session. After the statement, a change
//   the server reports (the cursor's changedSession) counts as one too.
// - writeLinkOnly: a `charset` other than utf8 (utf8mb4), ascii and latin1, a `sql_mode` the
//   classifier does not model, or, without `sql_mode`, an `init_command` naming such a mode
//   (ORACLE, MSSQL ...) keeps every statement on the write link, and no read link opens.
// - ownsTransaction: whether the server's status after the statement says a transaction is
//   open (or, after a failure, autocommit is off): outside the driver's levels it is ended,
//   so nothing stays open with `autocommit` off; a replica's link opens in autocommit
//   (BaseDriver::multiConnect).
//
// Loading the plug-in loads Connector/C; when it is not installed the plug-in still loads,
// prints a notice, and every attempt to open a link fails (recorded as the last error).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "Quendrix/database/driver/link_core.h"
#include "Quendrix/database/driver/meta/mysql_schema.h"
#include "Quendrix/database/driver/transaction/mysql_commitflow.h"

namespace Quendrix {

class Mysql_Link final : public BaseDriver, public Mysql_Schema, public Mysql_Commitflow {
public:
    // Writes "mysql" under `type` into the caller's map itself, then constructs the driver
    // from it. A map or none is accepted by type; none cannot take the entry (TypeError).
    static std::shared_ptr<Mysql_Link> create(const Value& config);
    ~Mysql_Link() override;
    std::string typeName() const override;

    std::shared_ptr<Link> _createConnection(const Value& config) override;
    bool ping(std::shared_ptr<Link> connect = nullptr, bool reconnect = false) override;
    Value _executeSQL(const Value& sql, const Value& bind = Value(), bool master = false,
                      const Value& callback = Value()) override;
    PreparedSql prepareSQL(const Value& sql, const Value& bind) override;

    // The pause between two reconnection attempts of ping (whole seconds); tests replace
    // the default, which sleeps the calling thread.
    using Sleep = std::function<void(std::int64_t seconds)>;
    void setSleep(Sleep sleep) { sleep_ = std::move(sleep); }

protected:
    const StatementRules& statementRules() const noexcept override;
    Cursor& openCursor(Link& link) override;
    detail::ReadKind readKind(Link& link, const std::string& sql, const Value& bind) override;
    bool leavesSessionAlone(Link& link, const std::string& sql, const Value& bind) override;
    bool writeLinkOnly() override;
    bool ownsTransaction(Link& link) override;

private:
    explicit Mysql_Link(const Value& config);
    Sleep sleep_;
};

}  // namespace Quendrix
