/*
 * Gives each error class its out-of-line destructor and kind() name, and builds the
 * FileSystemError message from the errno value and the path. The macro expands to both definitions
 * for every simple kind. FileSystemError, DatabaseError and the three connection errors spell
 * theirs out, and the DatabaseError family stores its code, SQLSTATE and statement alongside the
 * message.
 */
#include "Quendrix/core/errors.h"

#include <cstring>

#include "Quendrix/core/quote.h"

namespace Quendrix {

Error::Error(const std::string& message, std::source_location where)
    : std::runtime_error(message), where_(where) {}
Error::~Error() = default;
const char* Error::kind() const noexcept { return "Error"; }

// #Name turns the class name into the string that kind() returns, so ValueError reports
// "ValueError".
#define QUENDRIX_ERROR_KIND_IMPL(Name)      \
    Name::~Name() = default;                \
    const char* Name::kind() const noexcept { return #Name; }

QUENDRIX_ERROR_KIND_IMPL(TypeError)
QUENDRIX_ERROR_KIND_IMPL(ValueError)
QUENDRIX_ERROR_KIND_IMPL(KeyError)
QUENDRIX_ERROR_KIND_IMPL(IndexError)
QUENDRIX_ERROR_KIND_IMPL(AttributeError)
QUENDRIX_ERROR_KIND_IMPL(ImportError)
QUENDRIX_ERROR_KIND_IMPL(ModuleNotFoundError)
QUENDRIX_ERROR_KIND_IMPL(EncodingError)
QUENDRIX_ERROR_KIND_IMPL(RegexError)
QUENDRIX_ERROR_KIND_IMPL(RuntimeError)
QUENDRIX_ERROR_KIND_IMPL(NotImplementedError)

#undef QUENDRIX_ERROR_KIND_IMPL

namespace {
// An empty message is replaced by the system's text for errnum. A nonempty path is appended,
// quoted, after ": ", and an empty path adds nothing.
std::string fsMessage(int errnum, const std::string& path, const std::string& message) {
    std::string text = message.empty() ? std::string(std::strerror(errnum)) : message;
    if (!path.empty()) text += ": " + quoteForMessage(path, std::string::npos);
    return text;
}
}  // namespace

// The base class is initialised before path_, so fsMessage reads path before it is moved into the
// member.
FileSystemError::FileSystemError(int errnum, std::string path, const std::string& message,
                                 std::source_location where)
    : Error(fsMessage(errnum, path, message), where), errno_(errnum), path_(std::move(path)) {}
FileSystemError::~FileSystemError() = default;
const char* FileSystemError::kind() const noexcept { return "FileSystemError"; }

DatabaseError::DatabaseError(const std::string& message, int code, std::string sqlstate,
                             std::string statement, std::source_location where)
    : Error(message, where),
      code_(code),
      sqlstate_(std::move(sqlstate)),
      statement_(std::move(statement)) {}
DatabaseError::~DatabaseError() = default;
const char* DatabaseError::kind() const noexcept { return "DatabaseError"; }

// The connection errors use the constructor inherited from DatabaseError, so only their kind names
// differ.
ConnectionLostError::~ConnectionLostError() = default;
const char* ConnectionLostError::kind() const noexcept { return "ConnectionLostError"; }

TransactionLostError::~TransactionLostError() = default;
const char* TransactionLostError::kind() const noexcept { return "TransactionLostError"; }

TransactionInDoubtError::~TransactionInDoubtError() = default;
const char* TransactionInDoubtError::kind() const noexcept { return "TransactionInDoubtError"; }

}  // namespace Quendrix
