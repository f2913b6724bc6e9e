#include "core/app_entry.h"

#include "core/murmo_app.h"
#include "storage/logging.h"
#include "storage/paths.h"

#include <cstdio>
#include <cstdlib>

namespace murmo::core {

void qt_message_filter(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (message.contains(QLatin1String("QFont::setPointSize"))) {
        return;
    }
    const QByteArray line = message.toUtf8() + '\n';
    [[maybe_unused]] const auto written = std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stderr);
    std::fflush(stderr);
    if (type == QtFatalMsg) {
        auto logger = storage::get_logger("core.entry");
        logger->critical("MURMO cannot start: {}", message.toStdString());
        logger->flush();
        std::_Exit(1);
    }
}

int murmo_main(int argc, char** argv) {
    const auto log_path = storage::setup_logging();
    auto logger = storage::get_logger("core.entry");
    logger->info("Logging initialized: {}", storage::path_to_utf8(log_path));

    qInstallMessageHandler(qt_message_filter);

    try {
        MurmoApp app(argc, argv);
        return app.run();
    } catch (const StartupError& e) {
        logger->critical("MURMO cannot start: {}", e.what());
        std::fprintf(stderr, "MURMO cannot start: %s\n", e.what());
        return 1;
    } catch (const std::exception& e) {
        logger->critical("Unexpected error during start-up\n{}", e.what());
        return 1;
    }
}

} // namespace murmo::core
