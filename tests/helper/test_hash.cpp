/*
 * Checks the Hash digest helpers against what the system md5sum and sha1sum print for the same
 * files, and checks the error kinds each helper raises. Each input is written into a temporary
 * directory by writeFile and hashed both by Hash and, through coreutilsDigest, by the external
 * tool. openDescriptors counts the entries of /proc/self/fd, so the last test can show that failed
 * file digests leave no descriptor open. The tests need those tools on the PATH and a Linux-style
 * /proc.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <unistd.h>

#include "Quendrix/core/errors.h"
#include "Quendrix/helper/_hash.h"
#include "tests/support/tempdir.h"

using namespace Quendrix;
namespace fs = std::filesystem;

namespace {

// The digest that coreutils' md5sum / sha1sum print for a file.
std::string coreutilsDigest(const char* tool, const fs::path& file) {
    // The single quotes let a path with spaces reach the tool as one argument.
    const std::string command = std::string(tool) + " '" + file.string() + "'";
    // pclose as the deleter closes the pipe on every return path, the early ones included.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    // Returning a message instead of throwing lets the comparison fail with that text in the test
    // output.
    if (!pipe) return "popen failed";
    char line[128] = {};
    if (!std::fgets(line, sizeof line, pipe.get())) return "no output";
    // The tool prints the digest, a space and then the name, so everything before the first space
    // is the hex digest.
    return std::string(line).substr(0, std::string(line).find(' '));
}

fs::path writeFile(const fs::path& path, const std::string& bytes) {
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before anyone reads it; binary mode keeps "\r\n" and high bytes as they are.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

std::size_t openDescriptors() {
    // The iterator holds a descriptor of its own while it counts, so both counts include it and
    // only the counts compared with each other mean anything.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST(Hash, DigestsEqualCoreutilsOfTheSameBytes) {
    test::TempDir dir;
    std::string large;
    // Larger than any read block and not a multiple of one.
    for (int i = 0; large.size() < 3 * 1024 * 1024 + 7; ++i) large += "line " + std::to_string(i) + "\r\n\xff\xfe\x00";
    // The inputs cover empty input, multibyte UTF-8 text, bytes that are not valid UTF-8 with an
    // embedded NUL (the explicit length 7 keeps it), and a file of several megabytes.
    const std::pair<const char*, std::string> files[] = {
        {"empty", ""},
        {"text", "héllo wörld 中文\n"},
        {"binary", std::string("a\r\n\x00\xff\xc3(", 7)},
        {"large", large},
    };
    for (const auto& [name, bytes] : files) {
        const fs::path path = writeFile(dir.path() / name, bytes);
        // One md5sum run is the expected value for all three MD5 entry points: the path as text,
        // the path as Bytes, and the bytes themselves.
        const std::string md5 = coreutilsDigest("md5sum", path);
        EXPECT_EQ(Hash::md5File(path.string()), md5) << name;
        EXPECT_EQ(Hash::md5File(Bytes(path.string())), md5) << name;
        EXPECT_EQ(Hash::md5bytes(Bytes(bytes)), md5) << name;
        EXPECT_EQ(Hash::sha1File(path.string()), coreutilsDigest("sha1sum", path)) << name;
        // Hash::md5 accepts text only, so it is compared just for inputs that are valid UTF-8.
        if (isValidUtf8(bytes)) {
            EXPECT_EQ(Hash::md5(bytes), md5) << name;
        }
    }
    // These fixed digests do not depend on the external tools being present.
    EXPECT_EQ(Hash::md5(""), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(Hash::sha1File(writeFile(dir.path() / "e", "").string()), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
    // Text is hashed as its UTF-8 encoding, so "é" and its two encoded bytes give one digest.
    EXPECT_EQ(Hash::md5("é"), Hash::md5bytes(Bytes("\xc3\xa9")));
    EXPECT_EQ(Hash::md5("The quick brown fox jumps over the lazy dog"), "9e107d9d372bb6826bd81d3542a419d6");
}

TEST(Hash, ErrorKinds) {
    // An absent value gives AttributeError, not TypeError.
    EXPECT_THROW(Hash::md5(Value()), AttributeError);
    try {
        Hash::md5(Bytes("x"));
        ADD_FAILURE() << "bytes accepted";
    } catch (const TypeError& e) {
        EXPECT_STREQ(e.what(), "Argument 'text' has incorrect type (expected unicode, got bytes)");
    }
    // Text that UTF-8 cannot encode (a lone surrogate) never becomes a Value.
    EXPECT_THROW(Hash::md5(std::string("\xed\xa0\x80")), EncodingError);
    for (const Value& v : {Value("text"), Value(), Value(5)}) EXPECT_THROW(Hash::md5bytes(v), TypeError) << v.repr();
    EXPECT_THROW(Hash::md5File(5), TypeError);
    // The explicit length 13 keeps the NUL and the trailing "x" in the path, and such a path is
    // rejected with ValueError.
    EXPECT_THROW(Hash::md5File(std::string("/etc/passwd\0x", 13)), ValueError) << "a NUL would cut the path short";
}

TEST(Hash, FileErrorsCloseWhatTheyOpened) {
    test::TempDir dir;
    // Taken before any failing call, so a descriptor that any failure path leaves open changes the
    // final count.
    const std::size_t before = openDescriptors();
    const std::string missing = (dir.path() / "missing").string();
    // Both file digests go through the same missing-file and directory checks.
    for (auto digest : {&Hash::md5File, &Hash::sha1File}) {
        try {
            digest(missing);
            ADD_FAILURE() << "missing file digested";
        } catch (const FileSystemError& e) {
            EXPECT_EQ(e.errnum(), ENOENT);
            EXPECT_EQ(e.path(), missing);
        }
        try {
            digest(dir.path().string());
            ADD_FAILURE() << "directory digested";
        } catch (const FileSystemError& e) {
            EXPECT_EQ(e.errnum(), EISDIR);
        }
    }
    // Root can read a file whose permissions are all removed, so the denied case runs only for
    // other users.
    if (geteuid() != 0) {
        const fs::path secret = writeFile(dir.path() / "secret", "x");
        fs::permissions(secret, fs::perms::none);
        EXPECT_THROW(Hash::md5File(secret.string()), FileSystemError);
    }
    EXPECT_EQ(openDescriptors(), before);
}

}  // namespace
