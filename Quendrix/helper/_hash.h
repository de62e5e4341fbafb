// Hash: MD5 and SHA-1 digests as lower-case hexadecimal text (32 characters for MD5, 40
// for SHA-1), over OpenSSL.
#pragma once

#include <string>

#include "Quendrix/core/value.h"

namespace Quendrix {

struct Hash {
    // MD5 of the UTF-8 bytes of `text`. Text argument (anything else but none raises
    // Quendrix's argument-type TypeError); none raises AttributeError.
    static std::string md5(const Value& text);
    // MD5 of a Bytes value; any other kind raises TypeError.
    static std::string md5bytes(const Value& data);
    // SHA-1 / MD5 of the whole contents of the file at `fpath` (text or bytes), read in
    // binary and in blocks, so memory stays bounded whatever the file's size. A file that
    // cannot be opened or read (missing, no permission, a directory) raises
    // FileSystemError with the errno and the path; a path holding a NUL character raises
    // ValueError. The file is closed on every path.
    static std::string sha1File(const Value& fpath);
    static std::string md5File(const Value& fpath);
};

}  // namespace Quendrix
