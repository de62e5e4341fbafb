#include "Quendrix/database/driver/detail/sqlite_db.h"

#include <strings.h>

#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/quote.h"

namespace Quendrix::detail::sqlite {

namespace {

bool equalsIgnoreCase(std::string_view a, std::string_view b) noexcept {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The position after the blanks and SQL comments that start `sql` at `pos`.
std::size_t skipBlanksAndComments(std::string_view sql, std::size_t pos) noexcept {
    while (pos < sql.size()) {
        const char c = sql[pos];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
            ++pos;
        } else if (sql.substr(pos, 2) == "--") {
            const std::size_t end = sql.find('\n', pos);
            pos = end == std::string_view::npos ? sql.size() : end + 1;
        } else if (sql.substr(pos, 2) == "/*") {
            const std::size_t end = sql.find("*/", pos + 2);
            pos = end == std::string_view::npos ? sql.size() : end + 2;
        } else {
            break;
        }
    }
    return pos;
}

bool isIdentifierChar(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

std::string kindName(const Value& v) { return v.typeName(); }

// ---- conversions of detect_types ----

// Reads an unsigned decimal number of 1 to `maxDigits` digits at `pos`.
bool readNumber(std::string_view s, std::size_t& pos, int maxDigits, int& out) {
    const std::size_t start = pos;
    int value = 0;
    while (pos < s.size() && pos - start < static_cast<std::size_t>(maxDigits) && s[pos] >= '0' && s[pos] <= '9')
        value = value * 10 + (s[pos++] - '0');
    out = value;
    return pos > start;
}

bool readChar(std::string_view s, std::size_t& pos, char c) {
    if (pos >= s.size() || s[pos] != c) return false;
    ++pos;
    return true;
}

bool readDate(std::string_view s, std::size_t& pos, int& y, int& m, int& d) {
    return readNumber(s, pos, 4, y) && readChar(s, pos, '-') && readNumber(s, pos, 2, m) && readChar(s, pos, '-') &&
           readNumber(s, pos, 2, d);
}

[[noreturn]] void conversionFailed(std::string_view text, const char* kind, const Value& column) {
    throw ValueError("column " + column.repr() + ": cannot convert " + quoteForMessage(text, 64) + " to a " + kind);
}

// "YYYY-MM-DD".
Value toDate(std::string_view text, const Value& column) {
    std::size_t pos = 0;
    int y = 0, m = 0, d = 0;
    if (!readDate(text, pos, y, m, d) || pos != text.size()) conversionFailed(text, "date", column);
    try {
        return CalendarDate(y, m, d);
    } catch (const ValueError&) {
        conversionFailed(text, "date", column);
    }
}

// "YYYY-MM-DD HH:MM:SS[.ffffff][+HH:MM]", as a DateTime writes itself.
Value toTimestamp(std::string_view text, const Value& column) {
    std::size_t pos = 0;
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, micros = 0;
    bool ok = readDate(text, pos, y, mo, d) && readChar(text, pos, ' ') && readNumber(text, pos, 2, h) &&
              readChar(text, pos, ':') && readNumber(text, pos, 2, mi) && readChar(text, pos, ':') &&
              readNumber(text, pos, 2, s);
    if (ok && readChar(text, pos, '.')) {
        const std::size_t start = pos;
        ok = readNumber(text, pos, 6, micros);
        for (std::size_t digits = pos - start; digits < 6; ++digits) micros *= 10;
    }
    std::optional<int> offset;
    if (ok && pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
        const int sign = text[pos++] == '-' ? -1 : 1;
        int oh = 0, om = 0;
        ok = readNumber(text, pos, 2, oh) && readChar(text, pos, ':') && readNumber(text, pos, 2, om);
        offset = sign * (oh * 3600 + om * 60);
    }
    if (!ok || pos != text.size()) conversionFailed(text, "timestamp", column);
    try {
        return DateTime(y, mo, d, h, mi, s, micros, offset);
    } catch (const ValueError&) {
        conversionFailed(text, "timestamp", column);
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Options

Options Options::fromMap(const Map& map) {
    Options options;
    bool hasDatabase = false;
    for (const auto& [key, value] : map) {
        const std::string name = key.isText() ? key.asText() : key.repr();
        auto wrongKind = [&](const char* expected) {
            return TypeError("SQLite open option " + quoteForMessage(name) + " must be " + expected + ", not '" +
                             kindName(value) + "'");
        };
        if (name == "database") {
            if (!value.isText()) throw wrongKind("text");
            if (value.asText().find('\0') != std::string::npos)
                throw ValueError("the SQLite database path holds a NUL character");
            options.database = value.asText();
            hasDatabase = true;
        } else if (name == "timeout") {
            if (!value.isInt() && !value.isFloat()) throw wrongKind("a number");
            options.timeout = value.asFloat();
            if (std::isnan(options.timeout)) throw ValueError("SQLite open option 'timeout' is not a number");
        } else if (name == "detect_types") {
            if (!value.isInt()) throw wrongKind("an integer");
            const std::int64_t flags = value.asInt();
            if (flags < 0 || flags > (PARSE_DECLTYPES | PARSE_COLNAMES))
                throw ValueError("SQLite open option 'detect_types' must be 0, PARSE_DECLTYPES (1), "
                                 "PARSE_COLNAMES (2) or both (3), not " + value.str());
            options.detectTypes = static_cast<int>(flags);
        } else if (name == "isolation_level") {
            if (value.isNone()) {
                options.isolationLevel.reset();
            } else if (!value.isText()) {
                throw wrongKind("text or none");
            } else {
                const std::string& level = value.asText();
                if (!level.empty() && !equalsIgnoreCase(level, "DEFERRED") && !equalsIgnoreCase(level, "IMMEDIATE") &&
                    !equalsIgnoreCase(level, "EXCLUSIVE"))
                    throw ValueError("SQLite open option 'isolation_level' must be none, \"\", DEFERRED, "
                                     "IMMEDIATE or EXCLUSIVE, not " + value.repr());
                options.isolationLevel = level;
            }
        } else if (name == "check_same_thread") {
            options.checkSameThread = value.truth();
        } else if (name == "factory") {
            if (!value.isNone())
                throw ValueError("SQLite open option 'factory': Quendrix has one kind of SQLite link; leave it unset");
        } else if (name == "cached_statements") {
            if (!value.isInt()) throw wrongKind("an integer");
            if (value.asInt() < 0) throw ValueError("SQLite open option 'cached_statements' must not be negative");
            options.cachedStatements = static_cast<std::size_t>(value.asInt());
        } else if (name == "uri") {
            options.uri = value.truth();
        } else {
            throw TypeError(quoteForMessage(name) + " is not an SQLite open option");
        }
    }
    if (!hasDatabase) throw TypeError("the SQLite open options need 'database'");
    return options;
}

int Options::timeoutMs() const noexcept {
    const double ms = timeout * 1000.0;
    return ms >= static_cast<double>(INT_MAX) ? INT_MAX : ms <= 0 ? 0 : static_cast<int>(ms);
}

bool isJournalMode(std::string_view mode) noexcept {
    for (std::string_view known : {"DELETE", "TRUNCATE", "PERSIST", "MEMORY", "WAL", "OFF"})
        if (equalsIgnoreCase(mode, known)) return true;
    return false;
}

bool isWriteStatement(std::string_view sql) noexcept {
    const std::size_t pos = skipBlanksAndComments(sql, 0);
    for (std::string_view word : {"INSERT", "UPDATE", "DELETE", "REPLACE"}) {
        if (sql.size() - pos < word.size() || !equalsIgnoreCase(sql.substr(pos, word.size()), word)) continue;
        if (pos + word.size() == sql.size() || !isIdentifierChar(sql[pos + word.size()])) return true;
    }
    return false;
}

void requireEncryption() {
    if (!api().encryption)
        throw DatabaseError("a password is configured, but the bound SQLite engine has no encryption support "
                            "(SQLCipher is not installed): the database is not opened unencrypted");
}

// ---------------------------------------------------------------------------------------
// Connection

Connection::Connection(Token, const Api& engine, Options options)
    : api_(engine), options_(std::move(options)), owner_(std::this_thread::get_id()) {}

Connection::~Connection() { closeHandle(); }

std::string Connection::typeName() const { return "Connection"; }

std::shared_ptr<Connection> Connection::open(const Options& options) {
    const Api& engine = api();
    auto connection = std::make_shared<Connection>(Token{}, engine, options);

    // A link that may be used by other threads is opened in the engine's serialized mode.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE |
                (options.checkSameThread ? SQLITE_OPEN_NOMUTEX : SQLITE_OPEN_FULLMUTEX);
    if (options.uri) flags |= SQLITE_OPEN_URI;
    sqlite3* db = nullptr;
    const int rc = engine.open_v2(options.database.c_str(), &db, flags, nullptr);
    connection->db_.reset(db);
    if (rc != SQLITE_OK) {
        std::string message = db != nullptr ? engine.errmsg(db) : engine.errstr(rc);
        // A URI may carry parameters (a key among them): name plain paths only.
        if (!options.uri || options.database.rfind("file:", 0) != 0)
            message += ": " + quoteForMessage(options.database, std::string::npos);
        const int code = db != nullptr ? engine.extended_errcode(db) : rc;
        connection->db_.reset();
        throw DatabaseError(message, code);
    }
    if (engine.extended_result_codes(db, 1) != SQLITE_OK) connection->fail(engine.extended_errcode(db), {});

    if (engine.busy_timeout(db, options.timeoutMs()) != SQLITE_OK) connection->fail(engine.extended_errcode(db), {});
    return connection;
}

void Connection::checkUsable() const {
    if (!db_) throw DatabaseError("the SQLite link is closed");
    if (options_.checkSameThread && std::this_thread::get_id() != owner_)
        throw DatabaseError("this SQLite link was opened by another thread and check_same_thread is on");
}

void Connection::fail(int rc, std::string_view sql) const {
    std::string message = db_ ? api_.errmsg(db_.get()) : api_.errstr(rc);
    throw DatabaseError(message, db_ ? api_.extended_errcode(db_.get()) : rc, {}, std::string(sql));
}

Cursor Connection::cursor() {
    checkUsable();
    return Cursor(shared_from_this());
}

Cursor Connection::execute(std::string_view sql, const Value& bind) {
    Cursor cursor = this->cursor();
    cursor.execute(sql, bind);
    return cursor;
}

Connection::Prepared Connection::prepare(std::string_view sql) const {
    if (sql.find('\0') != std::string_view::npos) throw ValueError("the SQL text holds a NUL character");
    if (sql.size() >= static_cast<std::size_t>(INT_MAX)) throw DatabaseError("the SQL text is too long", SQLITE_TOOBIG);
    sqlite3_stmt* raw = nullptr;
    const char* tail = nullptr;
    const int rc = api_.prepare_v2(db_.get(), sql.data(), static_cast<int>(sql.size()), &raw, &tail);
    Prepared prepared{Statement(raw), isWriteStatement(sql)};
    if (rc != SQLITE_OK) fail(rc, sql);
    const std::size_t used = tail != nullptr ? static_cast<std::size_t>(tail - sql.data()) : sql.size();
    if (skipBlanksAndComments(sql, used) != sql.size())
        throw DatabaseError("the SQL text holds more than one statement; run them one at a time", SQLITE_MISUSE, {},
                            std::string(sql));
    return prepared;
}

Connection::CacheEntry& Connection::acquire(std::string_view sql, CacheEntry& own) {
    if (auto found = cacheIndex_.find(sql); found != cacheIndex_.end()) {
        const auto entry = found->second;
        if (!entry->inUse) {
            cache_.splice(cache_.begin(), cache_, entry);  // most recently used first
            entry->inUse = true;
            return *entry;
        }
    } else if (options_.cachedStatements > 0) {
        Prepared prepared = prepare(sql);
        if (prepared.statement && evict(options_.cachedStatements - 1)) {
            CacheEntry& entry = cache_.emplace_front();
            try {
                entry.sql.assign(sql);
                cacheIndex_.emplace(entry.sql, cache_.begin());
            } catch (...) {
                cache_.pop_front();
                throw;
            }
            entry.prepared = std::move(prepared);
            entry.inUse = true;
            entry.cached = true;
            return entry;
        }
        own.finalize();
        own.sql.assign(sql);
        own.prepared = std::move(prepared);
        own.inUse = true;
        return own;
    }
    own.finalize();
    own.sql.assign(sql);
    own.prepared = prepare(own.sql);
    own.inUse = true;
    return own;
}

void Connection::release(CacheEntry& entry, bool reset) noexcept {
    entry.inUse = false;
    sqlite3_stmt* statement = entry.prepared.statement.get();
    if (statement == nullptr) return;
    if (!db_) {
        // After close() a statement is only finalized, which also frees the closed handle.
        if (entry.cached) {
            cacheIndex_.erase(entry.sql);
            cache_.remove_if([&](const CacheEntry& e) { return &e == &entry; });
        } else {
            entry.finalize();
        }
        return;
    }
    if (reset) api_.reset(statement);
    // The statement the trace saw last keeps its values: its text is made from them.
    if (statement != tracedStmt_) api_.clear_bindings(statement);
    if (!entry.cached) {
        forgetTraced(statement);
        entry.finalize();  // a statement of the cursor's own is finalized
    }
}

bool Connection::evict(std::size_t keep) noexcept {
    auto it = cache_.end();
    while (cache_.size() > keep && it != cache_.begin()) {
        --it;
        if (it->inUse) continue;
        forgetTraced(it->prepared.statement.get());
        cacheIndex_.erase(it->sql);
        it = cache_.erase(it);
    }
    return cache_.size() <= keep;
}

void Connection::CacheEntry::finalize() noexcept {
    prepared = {};
    names.clear();
    shape = RowShape();
    converters.clear();
    describedFrom.clear();
}

void Connection::forgetTraced(const sqlite3_stmt* statement) noexcept {
    if (statement != nullptr && statement == tracedStmt_) tracedStmt_ = nullptr;
}

void Connection::keepTracedText() noexcept {
    if (tracedDone_ || (tracedStmt_ == nullptr && tracedSql_.empty())) return;
    try {
        tracedDone_ = tracedText();
    } catch (...) {
        // Out of memory: the text is made from the copy when asked for, as far as it can be.
    }
}

void Connection::runQuiet(std::string_view sql, bool cached) {
    checkUsable();
    CacheEntry own;
    if (!cached) {
        own.sql.assign(sql);
        own.prepared = prepare(sql);
    }
    CacheEntry& entry = cached ? acquire(sql, own) : own;
    sqlite3_stmt* statement = entry.prepared.statement.get();
    const bool wasQuiet = std::exchange(quiet_, true);
    int rc = SQLITE_ROW;
    if (statement)
        while ((rc = api_.step(statement)) == SQLITE_ROW) {
        }
    quiet_ = wasQuiet;
    if (statement && rc != SQLITE_DONE) {
        std::string message = api_.errmsg(db_.get());
        const int code = api_.extended_errcode(db_.get());
        release(entry);
        throw DatabaseError(message, code, {}, std::string(sql));
    }
    release(entry);
}

void Connection::beforeStatement(bool write) {
    const bool autocommit = api_.get_autocommit(db_.get()) != 0;
    if (autocommit) ownTransaction_ = false;
    if (write && autocommit && options_.isolationLevel) {
        runQuiet(options_.isolationLevel->empty() ? "BEGIN" : "BEGIN " + *options_.isolationLevel, true);
        ownTransaction_ = true;
    }
}

bool Connection::inTransaction() const {
    checkUsable();
    return api_.get_autocommit(db_.get()) == 0;
}

bool Connection::ownsTransaction() const { return ownTransaction_ && inTransaction(); }

void Connection::commit() {
    checkUsable();
    if (api_.get_autocommit(db_.get()) != 0) return;
    runQuiet("COMMIT", true);
    ownTransaction_ = false;
}

void Connection::rollback() {
    checkUsable();
    if (api_.get_autocommit(db_.get()) != 0) return;
    runQuiet("ROLLBACK", true);
    ownTransaction_ = false;
}

void Connection::close() {
    if (!db_) return;
    // The last text is made while its statement and the link are there to make it.
    keepTracedText();
    closeHandle();
}

void Connection::closeHandle() noexcept {
    if (!db_) return;
    // Entries in use stay until their cursors hand them back (release finalizes them then).
    tracedStmt_ = nullptr;
    evict(0);
    // Statements still held by cursors keep the engine's handle alive until they are
    // finalized (close_v2); the cursors refuse further use.
    api_.trace_v2(db_.get(), 0, nullptr, nullptr);
    trace_ = nullptr;
    db_.reset();
}

int Connection::traceCallback(unsigned type, void* context, void* statement, void* text) {
    auto* self = static_cast<Connection*>(context);
    if (type != SQLITE_TRACE_STMT || self->quiet_ || !self->trace_) return 0;
    auto* stmt = static_cast<sqlite3_stmt*>(statement);
    const char* unexpanded = self->api_.sql(stmt);
    // A trigger's statements come as a comment naming the trigger: not traced.
    if (unexpanded == nullptr || (text != unexpanded && std::strcmp(static_cast<const char*>(text), unexpanded) != 0))
        return 0;
    try {
        if (self->startingSql_ != nullptr) {
            // Its text is made when asked for: from the statement while it keeps these values,
            // else from its text and a copy of them, since the caller's may change. The text
            // goes last: a copy that fails leaves none, rather than one with other values.
            self->tracedStmt_ = stmt;
            self->tracedDone_.reset();
            self->tracedSql_.clear();
            self->copyStartingValues();
            self->tracedSql_.assign(*self->startingSql_);
        } else {
            // Not a statement a cursor started: its text is made now.
            self->tracedStmt_ = nullptr;
            self->tracedDone_ = self->expandedText(stmt);
        }
        self->trace_();
    } catch (...) {
    }
    return 0;
}

void Connection::setTrace(Trace trace) {
    checkUsable();
    trace_ = std::move(trace);
    const int rc = trace_ ? api_.trace_v2(db_.get(), SQLITE_TRACE_STMT, &Connection::traceCallback, this)
                          : api_.trace_v2(db_.get(), 0, nullptr, nullptr);
    if (rc != SQLITE_OK) fail(rc, {});
}

std::string Connection::tracedText() {
    if (tracedDone_) return *tracedDone_;
    if (tracedStmt_ != nullptr && db_) return expandedText(const_cast<sqlite3_stmt*>(tracedStmt_));
    if (tracedSql_.empty()) return {};
    return expandCopy();
}

void Connection::copyStartingValues() {
    tracedData_.clear();
    tracedValues_.resize(startingValues_.size());
    BoundCopy* out = tracedValues_.data();
    for (const Value* value : startingValues_) {
        BoundCopy& copy = *out++;
        const auto data = [&](int type, std::string_view bytes) {
            copy.type = type;
            copy.offset = tracedData_.size();
            copy.size = bytes.size();
            tracedData_.append(bytes);
        };
        // As Cursor::bindOne binds them.
        switch (value->kind()) {
            case Value::Kind::None: copy.type = SQLITE_NULL; break;
            case Value::Kind::Bool:
                copy.type = SQLITE_INTEGER;
                copy.integer = value->asBool() ? 1 : 0;
                break;
            case Value::Kind::Int:
                copy.type = SQLITE_INTEGER;
                copy.integer = value->asInt();
                break;
            case Value::Kind::Float:
                copy.type = SQLITE_FLOAT;
                copy.real = value->asFloat();
                break;
            case Value::Kind::Text: data(SQLITE_TEXT, value->asText()); break;
            case Value::Kind::Bytes: data(SQLITE_BLOB, value->asBytes().data); break;
            default: data(SQLITE_TEXT, value->str()); break;
        }
    }
}

std::string Connection::expandedText(sqlite3_stmt* statement) const {
    char* expanded = api_.expanded_sql(statement);
    const char* plain = expanded != nullptr ? expanded : api_.sql(statement);
    std::string out = plain != nullptr ? plain : "";
    api_.free(expanded);
    return out;
}

std::string Connection::expandCopy() const noexcept {
    try {
        checkUsable();
        const Prepared prepared = prepare(tracedSql_);
        sqlite3_stmt* stmt = prepared.statement.get();
        if (stmt == nullptr || api_.bind_parameter_count(stmt) != static_cast<int>(tracedValues_.size()))
            return tracedSql_;
        for (std::size_t i = 0; i < tracedValues_.size(); ++i) {
            const BoundCopy& copy = tracedValues_[i];
            const int index = static_cast<int>(i) + 1;
            const char* data = tracedData_.data() + copy.offset;
            int rc = SQLITE_OK;
            switch (copy.type) {
                case SQLITE_INTEGER: rc = api_.bind_int64(stmt, index, copy.integer); break;
                case SQLITE_FLOAT: rc = api_.bind_double(stmt, index, copy.real); break;
                case SQLITE_TEXT:
                    rc = api_.bind_text64(stmt, index, data, copy.size, SQLITE_STATIC, SQLITE_UTF8);
                    break;
                case SQLITE_BLOB: rc = api_.bind_blob64(stmt, index, data, copy.size, SQLITE_STATIC); break;
                default: break;  // a fresh statement's parameters are NULL
            }
            if (rc != SQLITE_OK) return tracedSql_;
        }
        return expandedText(stmt);
    } catch (...) {
        return tracedSql_;
    }
}

void Connection::applyKey(std::string_view key) {
    checkUsable();
    requireEncryption();
    if (key.find('\0') != std::string_view::npos) throw ValueError("the SQLCipher key holds a NUL character");
    std::string sql = "PRAGMA key = '";
    sql.reserve(sql.size() + 2 * key.size() + 1);
    for (char c : key) {
        if (c == '\'') sql += '\'';
        sql += c;
    }
    sql += '\'';
    int code = SQLITE_OK;
    try {
        runQuiet(sql, false);
    } catch (const DatabaseError& error) {
        code = error.code();
    }
    ::explicit_bzero(sql.data(), sql.size());
    if (code != SQLITE_OK) throw DatabaseError("the SQLCipher key could not be applied", code);
}

void Connection::setJournalMode(std::string_view mode) {
    if (!isJournalMode(mode)) throw ValueError(quoteForMessage(mode) + " is not an SQLite journal mode");
    runQuiet("PRAGMA journal_mode = " + std::string(mode), false);
}

// ---------------------------------------------------------------------------------------
// Cursor

Cursor::Cursor(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}

Cursor::~Cursor() { close(); }

Cursor::Cursor(Cursor&& other) noexcept
    : connection_(std::move(other.connection_)),
      statement_(std::exchange(other.statement_, nullptr)),
      own_(std::move(other.own_)),
      hasRow_(std::exchange(other.hasRow_, false)),
      rowcount_(other.rowcount_),
      lastrowid_(other.lastrowid_),
      names_(std::move(other.names_)),
      shape_(std::move(other.shape_)),
      converters_(std::move(other.converters_)),
      describedByEntry_(std::exchange(other.describedByEntry_, false)) {
    if (statement_ == &other.own_) statement_ = &own_;
}

Cursor& Cursor::operator=(Cursor&& other) noexcept {
    if (this != &other) {
        close();
        connection_ = std::move(other.connection_);
        own_ = std::move(other.own_);
        statement_ = std::exchange(other.statement_, nullptr);
        if (statement_ == &other.own_) statement_ = &own_;
        hasRow_ = std::exchange(other.hasRow_, false);
        rowcount_ = other.rowcount_;
        lastrowid_ = other.lastrowid_;
        names_ = std::move(other.names_);
        shape_ = std::move(other.shape_);
        converters_ = std::move(other.converters_);
        describedByEntry_ = std::exchange(other.describedByEntry_, false);
    }
    return *this;
}

void Cursor::close() noexcept {
    // A statement is left mid-result only with a row at hand; advance() resets it otherwise.
    const bool midResult = std::exchange(hasRow_, false);
    if (statement_ != nullptr && std::exchange(describedByEntry_, false)) {
        statement_->names = std::move(names_);
        statement_->shape = std::move(shape_);
        statement_->converters = std::move(converters_);
        names_.clear();
        converters_.clear();
    }
    if (statement_ != nullptr) {
        if (connection_) connection_->release(*statement_, midResult);
        statement_ = nullptr;
    }
}

void Cursor::execute(std::string_view sql, const Value& bind) {
    Connection& link = *connection_;
    link.checkUsable();
    close();
    rowcount_ = -1;
    statement_ = &link.acquire(sql, own_);
    link.forgetTraced(handle());  // it takes other values now
    if (handle() == nullptr) {
        // Only blanks and comments: nothing to run.
        describe();
        if (bind.isMap() || (!bind.isNone() && !bind.items().empty()))
            throw DatabaseError("the statement uses 0 parameters, but values were given", SQLITE_RANGE, {},
                                this->sql());
        return;
    }
    bindValues(bind);
    link.beforeStatement(statement_->prepared.write);
    // The trace, if any, sees the statement's text and values as it starts.
    link.startingSql_ = &statement_->sql;
    struct Started {
        Connection& link;
        ~Started() { link.startingSql_ = nullptr; }
    } started{link};
    advance();
    // Described once it has started: the engine prepares a statement again when the schema
    // changed since, and its columns may then differ.
    describe();
}

void Cursor::bindValues(const Value& bind) {
    const Api& api = connection_->api_;
    sqlite3_stmt* stmt = handle();
    const int count = api.bind_parameter_count(stmt);
    std::vector<const Value*>& bound = connection_->startingValues_;
    bound.clear();
    if (bind.isMap()) {
        const Map& values = bind.asMap();
        for (int i = 1; i <= count; ++i) {
            const char* name = api.bind_parameter_name(stmt, i);
            if (name == nullptr || name[0] == '?')
                throw DatabaseError("parameter " + std::to_string(i) +
                                        " of the statement is positional, but the values are a map of names",
                                    SQLITE_RANGE, {}, sql());
            const Value* value = values.lookup(trustedText(name + 1));
            if (value == nullptr)
                throw DatabaseError("no value was given for the parameter " + quoteForMessage(name), SQLITE_RANGE, {},
                                    sql());
            bindOne(i, *value);
            bound.push_back(value);
        }
        return;
    }
    if (!bind.isNone() && !bind.isList() && !bind.isTuple())
        throw TypeError("bind values must be a list, a tuple or a map, not '" + kindName(bind) + "'");
    const std::span<const Value> values = bind.sequence();
    if (values.size() != static_cast<std::size_t>(count))
        throw DatabaseError("the statement uses " + std::to_string(count) + " parameters, but " +
                                std::to_string(values.size()) + " values were given",
                            SQLITE_RANGE, {}, sql());
    for (int i = 0; i < count; ++i) {
        const Value& value = values[static_cast<std::size_t>(i)];
        bindOne(i + 1, value);
        bound.push_back(&value);
    }
}

// Connection::copyStartingValues keeps a copy of each value as this binds it.
void Cursor::bindOne(int index, const Value& value) {
    const Api& api = connection_->api_;
    sqlite3_stmt* stmt = handle();
    auto text = [&](const std::string& s) {
        return api.bind_text64(stmt, index, s.data(), s.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    };
    int rc = SQLITE_OK;
    switch (value.kind()) {
        case Value::Kind::None: rc = api.bind_null(stmt, index); break;
        case Value::Kind::Bool: rc = api.bind_int64(stmt, index, value.asBool() ? 1 : 0); break;
        case Value::Kind::Int: rc = api.bind_int64(stmt, index, value.asInt()); break;
        case Value::Kind::Float:
            // SQLite would store NaN as NULL; infinities it keeps.
            if (std::isnan(value.asFloat())) {
                const char* name = api.bind_parameter_name(stmt, index);
                throw ValueError("parameter " + (name ? quoteForMessage(name) : std::to_string(index)) +
                                 " is a float NaN, which SQLite cannot store (it would become NULL)");
            }
            rc = api.bind_double(stmt, index, value.asFloat());
            break;
        case Value::Kind::Text: rc = text(value.asText()); break;
        case Value::Kind::Bytes: {
            const std::string& data = value.asBytes().data;
            rc = api.bind_blob64(stmt, index, data.data(), data.size(), SQLITE_TRANSIENT);
            break;
        }
        case Value::Kind::Decimal:
        case Value::Kind::Date:
        case Value::Kind::DateTime: rc = text(value.str()); break;
        default:
            throw TypeError("parameter " + std::to_string(index) + " has a kind SQLite cannot store: '" +
                            kindName(value) + "'");
    }
    if (rc != SQLITE_OK) connection_->fail(rc, sql());
}

void Cursor::describe() {
    const Api& api = connection_->api_;
    sqlite3_stmt* stmt = handle();
    const int count = stmt != nullptr ? api.column_count(stmt) : 0;
    if (count == 0) {
        // No result columns (an INSERT, say): nothing to make.
        if (!names_.empty()) {
            names_.clear();
            converters_.clear();
            shape_ = RowShape();
        }
        return;
    }
    // The engine's texts the description is made from: each column's name, and its declared
    // type when that converts values.
    const bool typed = (connection_->options_.detectTypes & PARSE_DECLTYPES) != 0;
    const std::size_t step = typed ? 2 : 1;
    // No declared type (an expression) is taken as the empty one: neither names a converter.
    const auto declared = [&](int i) {
        const char* type = api.column_decltype(stmt, i);
        return type != nullptr ? type : "";
    };
    Connection::CacheEntry& entry = *statement_;
    std::vector<std::string>& from = entry.describedFrom;
    bool same = !entry.names.empty() && from.size() == static_cast<std::size_t>(count) * step;
    for (int i = 0; same && i < count; ++i) {
        const std::size_t at = static_cast<std::size_t>(i) * step;
        const char* name = api.column_name(stmt, i);
        same = name != nullptr && std::strcmp(from[at].c_str(), name) == 0 &&
               (!typed || std::strcmp(from[at + 1].c_str(), declared(i)) == 0);
    }
    if (same) {
        names_ = std::move(entry.names);
        shape_ = std::move(entry.shape);
        converters_ = std::move(entry.converters);
        describedByEntry_ = true;
        return;
    }
    names_.clear();
    const int detect = connection_->options_.detectTypes;
    names_.reserve(static_cast<std::size_t>(count));
    converters_.assign(static_cast<std::size_t>(count), Converter::None);
    auto converterNamed = [](std::string_view name) {
        if (equalsIgnoreCase(name, "date")) return Converter::Date;
        if (equalsIgnoreCase(name, "timestamp")) return Converter::Timestamp;
        return Converter::None;
    };
    for (int i = 0; i < count; ++i) {
        const char* raw = api.column_name(stmt, i);
        if (raw == nullptr) connection_->fail(SQLITE_NOMEM, sql());
        std::string_view name = raw;
        Converter& converter = converters_[static_cast<std::size_t>(i)];
        if (detect & PARSE_COLNAMES) {
            const std::size_t open = name.find('[');
            if (open != std::string_view::npos) {
                const std::size_t close = name.find(']', open);
                if (close != std::string_view::npos) converter = converterNamed(name.substr(open + 1, close - open - 1));
                name = name.substr(0, open > 0 && name[open - 1] == ' ' ? open - 1 : open);
            }
        }
        if (converter == Converter::None && (detect & PARSE_DECLTYPES)) {
            if (const char* declared = api.column_decltype(stmt, i)) {
                std::string_view type = declared;
                converter = converterNamed(type.substr(0, type.find_first_of(" (")));
            }
        }
        if (!isValidUtf8(name))
            throw EncodingError("result column " + std::to_string(i + 1) + " has a name that is not valid UTF-8");
        names_.push_back(trustedText(std::string(name)));
    }
    shape_ = RowShape(names_);
    from.clear();
    for (int i = 0; i < count; ++i) {
        from.emplace_back(api.column_name(stmt, i));  // not null: the loop above failed on that
        if (typed) from.emplace_back(declared(i));
    }
    describedByEntry_ = true;
}

void Cursor::advance() {
    const Api& api = connection_->api_;
    sqlite3_stmt* stmt = handle();
    const int rc = api.step(stmt);
    if (rc == SQLITE_ROW) {
        hasRow_ = true;
        return;
    }
    hasRow_ = false;
    if (rc == SQLITE_DONE) {
        sqlite3* db = connection_->db_.get();
        if (statement_->prepared.write) {
            rowcount_ = api.changes(db);
            lastrowid_ = api.last_insert_rowid(db);
        }
        api.reset(stmt);
        return;
    }
    std::string message = api.errmsg(connection_->db_.get());
    const int code = api.extended_errcode(connection_->db_.get());
    api.reset(stmt);
    throw DatabaseError(message, code, {}, sql());
}

void Cursor::column(int index, int type, Value& out) const {
    const Api& api = connection_->api_;
    sqlite3_stmt* stmt = handle();
    if (type == SQLITE_NULL) {
        out = Value();
        return;
    }
    const Converter converter = converters_[static_cast<std::size_t>(index)];
    if (converter == Converter::None) {
        switch (type) {
            case SQLITE_INTEGER: out = Value(static_cast<std::int64_t>(api.column_int64(stmt, index))); return;
            case SQLITE_FLOAT: out = Value(api.column_double(stmt, index)); return;
            case SQLITE_BLOB: {
                const void* data = api.column_blob(stmt, index);
                const int size = api.column_bytes(stmt, index);
                if (data == nullptr && size > 0) connection_->fail(SQLITE_NOMEM, sql());
                out = Bytes(std::string(static_cast<const char*>(data), data != nullptr ? size : 0));
                return;
            }
            default: break;
        }
    }
    const auto* data = reinterpret_cast<const char*>(api.column_text(stmt, index));
    const int size = api.column_bytes(stmt, index);
    if (data == nullptr && api.extended_errcode(connection_->db_.get()) == SQLITE_NOMEM)
        connection_->fail(SQLITE_NOMEM, sql());
    const std::string_view text(data != nullptr ? data : "", data != nullptr ? static_cast<std::size_t>(size) : 0);
    const Value& name = names_[static_cast<std::size_t>(index)];
    switch (converter) {
        case Converter::Date: out = toDate(text, name); return;
        case Converter::Timestamp: out = toTimestamp(text, name); return;
        case Converter::None: break;
    }
    if (!putText(out, text)) throw EncodingError("column " + name.repr() + " holds text that is not valid UTF-8");
}

Value Cursor::row() const {
    const Api& api = connection_->api_;
    sqlite3_stmt* const stmt = handle();
    Value row = shape_.newRow();
    Map& map = row.asMap();
    const std::size_t count = shape_.columns();
    for (std::size_t i = 0; i < count; ++i) {
        const int index = static_cast<int>(i);
        const int type = api.column_type(stmt, index);
        Value& out = shape_.at(map, i);
        // The common kinds without a converter are read here; column() reads the others,
        // and reads text again to report why it could not be taken.
        if (converters_[i] == Converter::None) {
            if (type == SQLITE_INTEGER) {
                out = Value(static_cast<std::int64_t>(api.column_int64(stmt, index)));
                continue;
            }
            if (type == SQLITE_FLOAT) {
                out = Value(api.column_double(stmt, index));
                continue;
            }
            if (type == SQLITE_TEXT) {
                const auto* data = reinterpret_cast<const char*>(api.column_text(stmt, index));
                const auto size = static_cast<std::size_t>(api.column_bytes(stmt, index));
                if (data != nullptr && putText(out, std::string_view(data, size))) continue;
            }
        }
        column(index, type, out);
    }
    return row;
}

Value Cursor::fetchone() {
    if (handle() == nullptr || !hasRow_) return Value();
    connection_->checkUsable();
    Value result = row();
    advance();
    return result;
}

Value Cursor::fetchall() {
    auto rows = std::make_shared<List>();
    if (handle() != nullptr && hasRow_) {
        connection_->checkUsable();
        while (hasRow_) {
            rows->push_back(row());
            advance();
        }
    }
    return Value(std::move(rows));
}

Value Cursor::lastrowid() const { return lastrowid_ ? Value(*lastrowid_) : Value(); }

}  // namespace Quendrix::detail::sqlite
