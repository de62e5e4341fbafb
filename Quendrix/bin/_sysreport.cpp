/*
 * Prints the environment report: a version heading, then application and path attributes read from
 * Env, each written and flushed as its own line. printLine is the only writer. printAttr formats
 * one attribute through it, and showEnvInfo calls the two in a fixed order.
 */
#include "Quendrix/bin/_sysreport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "Quendrix/core/errors.h"
#include "Quendrix/helper/services.h"
#include "Quendrix/version.h"

namespace Quendrix {

namespace {

// One line on standard output, flushed; a failed write raises FileSystemError.
void printLine(const std::string& line) {
    errno = 0;
    // errno is cleared first so that a stale value is not reported; when the stream fails without
    // setting errno, EIO is used instead.
    if (std::fwrite(line.data(), 1, line.size(), stdout) != line.size() || std::fputc('\n', stdout) == EOF ||
        std::fflush(stdout) != 0) {
        int err = errno ? errno : EIO;
        throw FileSystemError(err, "", std::string("cannot write the report to standard output: ") + std::strerror(err));
    }
}

// "LABEL = " and one more blank before the value, so values stand two blanks after "=".
void printAttr(std::string_view label, std::string_view attr) {
    std::string line(label);
    line += " =  ";
    line += Env::getAttr(attr).str();
    printLine(line);
}

}  // namespace

void showEnvInfo() {
    printLine(std::string("<< Quendra开发脚手架v") + QUENDRIX_VERSION + ">>");
    printLine("应用信息：");
    printAttr("APP_NAME", "APP_NAME");
    // The label APP_VERSION reads the attribute VERSION; every other label is its own key.
    printAttr("APP_VERSION", "VERSION");
    printAttr("PROJECT_NAME", "PROJECT_NAME");
    printLine("路径信息：");
    printAttr("ROOT_PATH", "ROOT_PATH");
    printAttr("SOURCE_PATH", "SOURCE_PATH");
    printAttr("HOME_PATH", "HOME_PATH");
    printAttr("CONFIG_PATH", "CONFIG_PATH");
    // If a path read below throws, the remove at the end is never reached, because nothing here
    // catches, so the flag stays set.
    Env::set("QUENDRA_CLI_TEST", true);
    printAttr("RUNTIME_PATH", "RUNTIME_PATH");
    printAttr("STORAGE_PATH", "STORAGE_PATH");
    printAttr("CACHE_PATH", "CACHE_PATH");
    printAttr("LOG_PATH", "LOG_PATH");
    printAttr("TMP_PATH", "TMP_PATH");
    Env::remove("QUENDRA_CLI_TEST");
}

}  // namespace Quendrix
