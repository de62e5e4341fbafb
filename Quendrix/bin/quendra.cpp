// quendra: the developer command-line tool. `quendra -V` prints the version, `envinfo`
// the environment report and `build` its development-mode flag.
#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "Quendrix/bin/_build.h"  // the build worker: built against, never called
#include "Quendrix/bin/_sysreport.h"
#include "Quendrix/core/diag.h"
#include "Quendrix/core/errors.h"
#include "Quendrix/core/value.h"
#include "Quendrix/helper/services.h"
#include "Quendrix/version.h"

namespace Quendrix::quendra {

namespace {

// Status of a command line the parser refuses (unknown command or option, extra or
// missing argument).
constexpr int kUsageError = 2;

// What happens when the tool starts, before the command line is read: the root and source
// paths of the environment point at the working directory.
void pointEnvAtWorkingDirectory() {
    Env::setAttr("ROOT_PATH", std::filesystem::current_path().string());
    Env::setAttr("SOURCE_PATH", std::filesystem::current_path().string());
}

// Writes `text` to standard output at once; a failed write raises FileSystemError, so the
// tool never reports success for output that was lost.
void writeOut(std::string_view text) {
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
        int err = errno ? errno : EIO;
        throw FileSystemError(err, "", std::string("cannot write to standard output: ") + std::strerror(err));
    }
}

void envinfo() { showEnvInfo(); }

void build(bool dev) { writeOut("Dev is : " + Value(dev).str() + "\n"); }

// The command group `main`, built on `app`: version and help options, `envinfo` and
// `build -d/--dev`. The `dev` flag lives in `dev`, which must outlive the parse.
void defineCommands(CLI::App& app, bool& dev) {
    app.name("quendra");
    app.set_version_flag("-V,--version", std::string("Quendra: v") + QUENDRIX_VERSION);
    app.require_subcommand(1);

    app.add_subcommand("envinfo", "查看环境信息")->callback(envinfo);

    CLI::App* buildCmd = app.add_subcommand("build", "构建发布包");
    // A plain flag: "--dev=false" is refused, so nothing on the line turns it off again.
    buildCmd->add_flag("-d,--dev", dev, "开发模式")->disable_flag_override();
    buildCmd->callback([&dev] { build(dev); });
}

// The help of the outermost command on the line whose own help option was given: the
// group's options are handled before its command, so "quendra -h envinfo" shows the
// group's help and "quendra envinfo -h" the command's.
std::string helpOfAskingCommand(const CLI::App& app) {
    const CLI::App* cmd = &app;
    std::string path = app.get_name();
    while (cmd->get_help_ptr()->count() == 0) {
        std::vector<CLI::App*> chosen = cmd->get_subcommands();
        if (chosen.empty()) break;
        cmd = chosen.front();
        path += " " + cmd->get_name();
    }
    return cmd->get_formatter()->make_help(cmd, path, CLI::AppFormatMode::Normal);
}

int run(int argc, char** argv) {
    pointEnvAtWorkingDirectory();
    CLI::App app;
    bool dev = false;
    defineCommands(app, dev);
    // The parser's own message: the version line (to standard output, checked) or a
    // usage error (to standard error).
    auto finish = [&app](const CLI::Error& e) {
        std::ostringstream out;
        int status = app.exit(e, out, std::cerr);
        writeOut(out.str());
        return status == 0 ? 0 : kUsageError;
    };
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        writeOut(helpOfAskingCommand(app));
        return 0;
    } catch (const CLI::RequiredError& e) {
        // The parser checks for a missing command before it checks for unexpected words;
        // when there are some ("quendra nosuch"), they are the fault to report.
        std::vector<std::string> unexpected = app.remaining();
        if (!unexpected.empty()) return finish(CLI::ExtrasError(unexpected));
        return finish(e);
    } catch (const CLI::ParseError& e) {
        return finish(e);
    }
    return 0;
}

}  // namespace

}  // namespace Quendrix::quendra

int main(int argc, char** argv) {
    try {
        return Quendrix::quendra::run(argc, argv);
    } catch (const std::exception& e) {
        std::cout.flush();
        Quendrix::printTrace(e);
        return 1;
    }
}
