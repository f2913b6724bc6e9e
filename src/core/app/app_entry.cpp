#include "core/app/app_entry.h"

#include "core/app/command_line.h"
#include "core/app/murmo_app.h"
#include "base/logging.h"
#include "base/text.h"
#include "murmo/version.h"
#include "storage/log_setup.h"
#include "storage/paths.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace murmo::core {

void qt_message_filter(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (message.contains(QLatin1String("QFont::setPointSize"))) {
        return;
    }
    const QByteArray line = message.toUtf8() + '\n';
    [[maybe_unused]] const auto written = std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
    if (type == QtFatalMsg) {
        auto logger = base::component_logger<"core.entry">();
        logger->critical("MURMO cannot start: {}", message.toStdString());
        logger->flush();
        std::_Exit(1);
    }
}

namespace {

// The one way a start ends in failure: a line on standard error and in the
// log, and exit code 1.
int cannot_start(const std::string& reason) {
    auto logger = base::component_logger<"core.entry">();
    logger->critical("MURMO cannot start: {}", reason);
    logger->flush();
    std::fprintf(stderr, "MURMO cannot start: %s\n", reason.c_str());
    std::fflush(stderr);
    return 1;
}

} // namespace

int murmo_main(int argc, char** argv, const std::function<std::unique_ptr<UiShell>()>& make_ui) {
    // Help, the version and a mistyped option are answered before anything
    // else: no display, no log file, no claim on the data folder.
    const CommandLine line = parse_command_line(argc, argv);
    if (const auto reply = reply_to(line, base::trim(APP_VERSION))) {
        std::fputs(reply->out.c_str(), stdout);
        std::fflush(stdout);
        std::fputs(reply->err.c_str(), stderr);
        std::fflush(stderr);
        return reply->exit_code;
    }
    try {
        const auto log_path = storage::setup_logging();
        auto logger = base::component_logger<"core.entry">();
        if (const auto problem = base::log_file_problem()) {
            logger->warn("Cannot write the log file {} ({}); logging to standard output only",
                            storage::path_to_utf8(log_path), *problem);
        } else {
            logger->info("Logging initialized: {}", storage::path_to_utf8(log_path));
        }

        qInstallMessageHandler(qt_message_filter);

        try {
            MurmoApp::Environment environment;
            if (make_ui) environment.ui = make_ui();
            environment.invocation = line.invocation;
            MurmoApp app(argc, argv, std::move(environment));
            return app.run();
        } catch (const AlreadyRunning& e) {
            logger->info("{}", e.what());
            logger->flush();
            std::fprintf(stderr, "%s\n", e.what());
            return 0;
        }
    } catch (const std::exception& e) {
        return cannot_start(e.what());
    } catch (...) {
        return cannot_start("unexpected failure");
    }
}

} // namespace murmo::core
