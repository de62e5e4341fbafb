// The error kinds of Quendrix. Every error the library raises derives from Quendrix::Error,
// carries a kind name (used by the trace printer) and the place where it was raised.
#pragma once

#include <exception>
#include <source_location>
#include <stdexcept>
#include <string>

namespace Quendrix {

class Error : public std::runtime_error {
public:
    explicit Error(const std::string& message,
                   std::source_location where = std::source_location::current());
    ~Error() override;
    // The kind's name as printed in traces ("TypeError", "KeyError", ...).
    virtual const char* kind() const noexcept;
    const std::source_location& where() const noexcept { return where_; }

private:
    std::source_location where_;
};

#define QUENDRIX_ERROR_KIND(Name, Base)                                                   \
    class Name : public Base {                                                            \
    public:                                                                               \
        explicit Name(const std::string& message,                                         \
                      std::source_location where = std::source_location::current())       \
            : Base(message, where) {}                                                     \
        ~Name() override;                                                                 \
        const char* kind() const noexcept override;                                       \
    };

QUENDRIX_ERROR_KIND(TypeError, Error)
QUENDRIX_ERROR_KIND(ValueError, Error)
QUENDRIX_ERROR_KIND(KeyError, Error)
QUENDRIX_ERROR_KIND(IndexError, Error)
QUENDRIX_ERROR_KIND(AttributeError, Error)
QUENDRIX_ERROR_KIND(ImportError, Error)
QUENDRIX_ERROR_KIND(ModuleNotFoundError, ImportError)
QUENDRIX_ERROR_KIND(EncodingError, ValueError)
QUENDRIX_ERROR_KIND(RegexError, Error)
QUENDRIX_ERROR_KIND(RuntimeError, Error)
// An operation the object does not offer (an engine driver asked for a cursor it has none of).
QUENDRIX_ERROR_KIND(NotImplementedError, RuntimeError)

#undef QUENDRIX_ERROR_KIND

// A failed file-system call: the errno value and the path it concerned.
class FileSystemError : public Error {
public:
    FileSystemError(int errnum, std::string path, const std::string& message = {},
                    std::source_location where = std::source_location::current());
    ~FileSystemError() override;
    const char* kind() const noexcept override;
    int errnum() const noexcept { return errno_; }
    const std::string& path() const noexcept { return path_; }

private:
    int errno_;
    std::string path_;
};

// A failed database call: the engine's error code, the SQLSTATE where the engine has one,
// and the statement that failed (never with bound secrets substituted in).
class DatabaseError : public Error {
public:
    DatabaseError(const std::string& message, int code = 0, std::string sqlstate = {},
                  std::string statement = {},
                  std::source_location where = std::source_location::current());
    ~DatabaseError() override;
    const char* kind() const noexcept override;
    int code() const noexcept { return code_; }
    const std::string& sqlstate() const noexcept { return sqlstate_; }
    const std::string& statement() const noexcept { return statement_; }

private:
    int code_;
    std::string sqlstate_;
    std::string statement_;
};

// The connection to the database server was lost (the server went away or ended the
// session). Outside a transaction the driver's next statement opens a new session.
class ConnectionLostError : public DatabaseError {
public:
    using DatabaseError::DatabaseError;
    ~ConnectionLostError() override;
    const char* kind() const noexcept override;
};

// The connection was lost while a transaction (plain or XA) was open. The server has
// ended the transaction with the session, so none of its work is kept. Reconnecting under
// it would carry on outside the transaction and commit half the work, so while any level
// of the transaction is open every statement, savepoint and commit on that link raises
// this, and no statement reconnects; each rollback closes one level, and the rollback of
// the outermost level acknowledges the loss, after which the next statement reconnects.
class TransactionLostError : public ConnectionLostError {
public:
    using ConnectionLostError::ConnectionLostError;
    ~TransactionLostError() override;
    const char* kind() const noexcept override;
};

// The connection was lost while a COMMIT (or XA COMMIT) was on its way, before its answer
// came: the server may have committed the transaction or rolled it back, and nobody can
// tell which from this side. Never retry such a transaction as if it had been rolled back;
// check what the server holds. The link has let go of the session: the next statement
// opens a new one.
class TransactionInDoubtError : public ConnectionLostError {
public:
    using ConnectionLostError::ConnectionLostError;
    ~TransactionInDoubtError() override;
    const char* kind() const noexcept override;
};

// Whether `error` holds an exception of the kind E (or of a kind derived from it).
template <class E>
bool holdsError(const std::exception_ptr& error) noexcept {
    try {
        std::rethrow_exception(error);
    } catch (const E&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace Quendrix
