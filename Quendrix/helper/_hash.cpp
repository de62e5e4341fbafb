/*
 * Computes MD5 and SHA-1 digests as lower-case hex text, over a string held in memory or over a
 * file read in fixed-size blocks. Each public method takes a lazily fetched, process-wide EVP_MD
 * and hands it to digestOf or fileDigest. These drive a Digest through init, updates and a final
 * hex conversion. Every Digest on a thread shares one thread-local EVP_MD_CTX, so Digests must not
 * overlap on one thread; each helper here starts and finishes one Digest within a single call.
 */
#include "Quendrix/helper/_hash.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "Quendrix/core/errors.h"
#include "Quendrix/core/handle.h"
#include "Quendrix/core/typecheck.h"

namespace Quendrix {

namespace {

// Appends the oldest queued OpenSSL error text, if any, after ": ". It then clears the whole queue
// so that a later failure cannot report this stale error.
std::string openSslError(const char* what) {
    std::string text = what;
    if (unsigned long code = ERR_get_error()) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text += ": ";
        text += buffer;
    }
    ERR_clear_error();
    return text;
}

// The algorithms are fetched once and kept for the life of the process.
const EVP_MD* algorithm(const char* name) {
    const EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    if (!md) throw RuntimeError(openSslError((std::string("cannot load the digest ") + name).c_str()));
    return md;
}
const EVP_MD* md5Algorithm() {
    // A function-local static, fetched on the first call with thread-safe initialization. If the
    // fetch throws, the static stays uninitialized and the next call tries again.
    static const EVP_MD* md = algorithm("MD5");
    return md;
}
const EVP_MD* sha1Algorithm() {
    static const EVP_MD* md = algorithm("SHA1");
    return md;
}

// One digest in progress; its context is reused by every digest of the thread.
class Digest {
public:
    // Initializes the thread's shared context for `md`, so any Digest still in progress on this
    // thread would lose its state.
    explicit Digest(const EVP_MD* md) : ctx_(context()) {
        if (!EVP_DigestInit_ex2(ctx_, md, nullptr)) throw RuntimeError(openSslError("digest init failed"));
    }
    void update(const void* data, std::size_t size) {
        if (!EVP_DigestUpdate(ctx_, data, size)) throw RuntimeError(openSslError("digest update failed"));
    }
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int size = 0;
        if (!EVP_DigestFinal_ex(ctx_, digest, &size)) throw RuntimeError(openSslError("digest final failed"));
        static constexpr char digits[] = "0123456789abcdef";
        // Two hex digits per byte, high nibble first: the byte 0xA7 becomes "a7". MD5 gives 16
        // bytes and SHA-1 gives 20, hence 32 and 40 characters.
        std::string out(2 * size, '0');
        for (unsigned int i = 0; i < size; ++i) {
            out[2 * i] = digits[digest[i] >> 4];
            out[2 * i + 1] = digits[digest[i] & 0x0F];
        }
        return out;
    }

private:
    static EVP_MD_CTX* context() {
        // thread_local, so each thread owns one context, made on its first digest and freed by the
        // handle when the thread exits.
        thread_local UniquePtrHandle<EVP_MD_CTX, EVP_MD_CTX_free> ctx(EVP_MD_CTX_new());
        if (!ctx) throw std::bad_alloc();
        return ctx.get();
    }
    EVP_MD_CTX* ctx_;
};

std::string digestOf(const EVP_MD* md, const std::string& data) {
    Digest digest(md);
    digest.update(data.data(), data.size());
    return digest.hex();
}

std::string fileDigest(const EVP_MD* md, const Value& fpath) {
    if (!fpath.isText() && !fpath.isBytes())
        throw TypeError("expected a path as text or bytes, got " + fpath.typeName());
    // Text and bytes paths both reach open() as the bytes of a std::string.
    const std::string& path = fpath.isText() ? fpath.asText() : fpath.asBytes().data;
    // open() reads up to the first NUL, so an embedded NUL would silently shorten the path; it is
    // rejected instead.
    if (path.find('\0') != std::string::npos) throw ValueError("embedded null byte in the path");

    // O_CLOEXEC keeps the descriptor out of programs started by exec. UniqueFd closes it on every
    // exit, throws included.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) throw FileSystemError(errno, path);
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) throw FileSystemError(errno, path);
    // A directory can be opened read-only, so fstat catches it here and it is reported as EISDIR.
    if (S_ISDIR(info.st_mode)) throw FileSystemError(EISDIR, path);

    Digest digest(md);
    constexpr std::size_t blockSize = 128 * 1024;
    // The buffer is left uninitialized because only the bytes that read() fills are ever passed
    // on.
    auto block = std::make_unique_for_overwrite<char[]>(blockSize);
    while (true) {
        ssize_t n = ::read(fd.get(), block.get(), blockSize);
        if (n < 0) {
            // A read interrupted by a signal is retried. A return of 0 means end of file.
            if (errno == EINTR) continue;
            throw FileSystemError(errno, path);
        }
        if (n == 0) break;
        digest.update(block.get(), static_cast<std::size_t>(n));
    }
    return digest.hex();
}

}  // namespace

std::string Hash::md5(const Value& text) {
    checkArg(text, "text", Value::Kind::Text);
    // checkArg lets none through, so none is rejected here with AttributeError.
    if (text.isNone()) throw AttributeError("md5() needs text to encode, got None");
    return digestOf(md5Algorithm(), text.asText());
}

std::string Hash::md5bytes(const Value& data) {
    if (!data.isBytes()) throw TypeError("md5bytes() needs bytes, got " + data.typeName());
    return digestOf(md5Algorithm(), data.asBytes().data);
}

std::string Hash::sha1File(const Value& fpath) { return fileDigest(sha1Algorithm(), fpath); }

std::string Hash::md5File(const Value& fpath) { return fileDigest(md5Algorithm(), fpath); }

}  // namespace Quendrix
