// velt-cli: the configurator's bus work from a script, without a window.
#include "CliConfig.h"
#include "Commands.h"
#include "Session.h"

#include "config/Version.h"
#include "util/InterruptPolling.h"
#include "util/Platform.h"
#include "util/StdoutLine.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

using namespace velt;
using namespace velt::cli;

namespace {

void print(std::FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
    std::fflush(stream);
}

#if defined(__ELF__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// The dynamic loader runs the program's pre-initializers before any shared library's
// initializers (Qt's and the C++ library's included), so from here on a SIGINT or
// SIGTERM while the program starts is counted and ends it with 130, not by the
// signal (143). Before this only the loader itself runs: no code of ours can. The
// sanitizers' runtimes start later and intercept sigaction, so their builds begin in main.
void install_interrupts_first(int, char**, char**) { platform::install_interrupt_signal(true); }
[[gnu::section(".preinit_array"), gnu::used]] void (*const preinit_interrupts)(int, char**, char**) =
    install_interrupts_first;
#endif

}  // namespace

int main(int argc, char** argv) {
    platform::prepare_runtime();
    // Again (also where there is no pre-initializer): an interrupt while the program starts
    // is an interrupt too (130), not the end by signal (143).
    platform::install_interrupt_signal(true);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velt-cli"));
    QCoreApplication::setOrganizationName(QStringLiteral("ORVANE"));

    ParsedCommandLine parsed;
    AppConfig config;
    const Command* command = nullptr;
    try {
        parsed = parse_command_line(QCoreApplication::arguments().mid(1), common_options(), command_specs());
        command = find_cli_command(parsed.command);
        if (parsed.help()) {
            print(stdout, command ? command_help(QStringLiteral("velt-cli"), command->info, common_options())
                                  : cli_help());
            return EXIT_OK;
        }
        if (!command) throw UsageError(QStringLiteral("no command given (try velt-cli --help)"));
        if (command->check) command->check(parsed);
        config = resolve_config(parsed, [](const QString& line) {
            print(stderr, QStringLiteral("velt-cli: %1\n").arg(terminal_text(line)));
        });
    } catch (const UsageError& error) {
        print(stderr, QStringLiteral("velt-cli: %1\n").arg(terminal_text(QString::fromStdString(error.what()))));
        return EXIT_USAGE;
    }

    // Standard output carries records only; the connection's own log lines go to
    // standard error when asked for.
    redirect_stdout_lines(parsed.has(QStringLiteral("--verbose")) ? stderr : nullptr);
    const Format format = parsed.value(QStringLiteral("--format")) == QLatin1String("text") ? Format::Text : Format::Json;
    Output output(format, platform::stderr_is_terminal());
    cli::Session session(config, output, parsed);
    QTimer* interrupts = install_interrupt_polling(&app, &session, [&session] { session.interrupt(); }, true);
    if (platform::take_interrupt_requests() > 0) return EXIT_INTERRUPTED;
    const int status = command->run(session);
    interrupts->stop();
    return status;
}
