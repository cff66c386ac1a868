/*
 * Creates short-lived test certificates by running the openssl command in a temporary folder, and
 * starts a broker that uses them. The constructor does all the generating, in order of dependency:
 * configuration, authorities, signed certificates, then a key without a certificate. A failing
 * step leaves its reason in _error and the later ones are skipped. listener_lines() and
 * start_broker() set up the broker's side, while with_tls() fills in the client's side of an
 * AppConfig.
 */
#include "TlsFiles.h"

#include "MosquittoBroker.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

namespace velt::test {

namespace {

// Our own extensions, so the result does not depend on the system's openssl.cnf.
const char* const OPENSSL_CONFIG =
    "[req]\n"
    "distinguished_name = dn\n"
    "prompt = no\n"
    "[dn]\n"
    "CN = unused\n"
    "[ca_ext]\n"
    "basicConstraints = critical,CA:TRUE\n"
    "keyUsage = critical,keyCertSign,cRLSign\n"
    "subjectKeyIdentifier = hash\n"
    "[server_ext]\n"
    "basicConstraints = CA:FALSE\n"
    "subjectAltName = IP:127.0.0.1,DNS:localhost\n"
    "extendedKeyUsage = serverAuth\n"
    "[client_ext]\n"
    "basicConstraints = CA:FALSE\n"
    "extendedKeyUsage = clientAuth\n";

// Shared by the authorities and the signed certificates. -nodes leaves the private keys
// unencrypted, so openssl does not ask for a passphrase and wait for input.
const QStringList NEW_KEY = {QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                             QStringLiteral("ec_paramgen_curve:P-256"), QStringLiteral("-nodes")};

}  // namespace

QString TlsFiles::path(const char* name) const { return _dir.filePath(QString::fromLatin1(name)); }

// Runs one command inside the temporary folder, which is why the callers can pass bare file names
// such as "ca.pem". A command counts as done only if it exits with code 0 within 30 seconds.
// Merging the channels brings openssl's own error output into the message.
bool TlsFiles::openssl(const QStringList& arguments) {
    QProcess process;
    process.setWorkingDirectory(_dir.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        // One arg() call with three values fills the places in a single pass, so a percent sign
        // inside the arguments or the output is not taken for another place.
        _error = QStringLiteral("openssl %1 failed: %2 %3")
                     .arg(arguments.join(QLatin1Char(' ')), process.errorString(),
                          QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

TlsFiles::TlsFiles() {
    if (!_dir.isValid()) {
        _error = QStringLiteral("no temporary folder");
        return;
    }
    QFile config(path("openssl.cnf"));
    if (!config.open(QIODevice::WriteOnly) || config.write(OPENSSL_CONFIG) < 0) {
        _error = QStringLiteral("cannot write the openssl configuration");
        return;
    }
    // openssl opens the file by itself, so the buffered text has to be on disk before the first
    // command runs.
    config.close();
    const QString cnf = path("openssl.cnf");
    // -x509 makes `req` write a self-signed certificate in place of a request. "ca" gives ca.key
    // and ca.pem, valid for two days.
    const auto make_ca = [&](const char* name, const char* subject) {
        return openssl(QStringList{QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-config"), cnf,
                                   QStringLiteral("-extensions"), QStringLiteral("ca_ext")} +
                       NEW_KEY +
                       QStringList{QStringLiteral("-keyout"), QStringLiteral("%1.key").arg(name),
                                   QStringLiteral("-out"), QStringLiteral("%1.pem").arg(name), QStringLiteral("-days"),
                                   QStringLiteral("2"), QStringLiteral("-subj"), QString::fromLatin1(subject)});
    };
    // Takes two commands: the first makes a key and a signing request, the second has "ca" sign
    // it. The extensions are named in the second because that is where the final certificate is
    // written. The serial number is passed in, so openssl needs no serial file, and each
    // certificate must get its own.
    const auto make_signed = [&](const char* name, const char* subject, const char* extensions, int serial) {
        return openssl(QStringList{QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-config"), cnf} +
                       NEW_KEY +
                       QStringList{QStringLiteral("-keyout"), QStringLiteral("%1.key").arg(name),
                                   QStringLiteral("-out"), QStringLiteral("%1.csr").arg(name), QStringLiteral("-subj"),
                                   QString::fromLatin1(subject)}) &&
               openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                        QStringLiteral("%1.csr").arg(name), QStringLiteral("-CA"), QStringLiteral("ca.pem"),
                        QStringLiteral("-CAkey"), QStringLiteral("ca.key"), QStringLiteral("-set_serial"),
                        QString::number(serial), QStringLiteral("-days"), QStringLiteral("2"),
                        QStringLiteral("-extfile"), cnf, QStringLiteral("-extensions"),
                        QString::fromLatin1(extensions), QStringLiteral("-out"), QStringLiteral("%1.pem").arg(name)});
    };
    // "ca" has to come first, as make_signed() reads ca.pem and ca.key. "other-ca" signs nothing
    // here, so a client that trusts only that one cannot verify the server.
    if (make_ca("ca", "/CN=VELT test CA") && make_ca("other-ca", "/CN=Unrelated test CA") &&
        make_signed("server", "/CN=localhost", "server_ext", 2) &&
        make_signed("client", "/CN=velt-test-client", "client_ext", 3)) {
        // This key belongs to none of the certificates above, which gives tests a mismatched
        // certificate and key.
        openssl(QStringList{QStringLiteral("genpkey"), QStringLiteral("-algorithm"), QStringLiteral("ec"),
                            QStringLiteral("-pkeyopt"), QStringLiteral("ec_paramgen_curve:P-256"),
                            QStringLiteral("-out"), QStringLiteral("stray.key")});
    }
}

QStringList TlsFiles::listener_lines(bool require_client) const {
    QStringList lines = {QStringLiteral("cafile ") + ca(), QStringLiteral("certfile ") + server_cert(),
                         QStringLiteral("keyfile ") + server_key()};
    // With this line mosquitto turns away clients that present no certificate signed by an
    // authority in cafile.
    if (require_client) lines << QStringLiteral("require_certificate true");
    return lines;
}

std::unique_ptr<MosquittoBroker> TlsFiles::start_broker(bool require_client, int& plain_port) const {
    auto broker = std::make_unique<MosquittoBroker>(listener_lines(require_client));
    // The broker is not running yet, so its own port may still come up as free. The two listeners
    // need different ports.
    do {
        plain_port = MosquittoBroker::free_port();
    } while (plain_port == broker->port());
    broker->add_config(QStringLiteral("listener %1 127.0.0.1").arg(plain_port));
    // Returning null also destroys the broker object, here and on the timeout below. `plain_port`
    // has already been set by then, so callers must go by the pointer.
    if (!broker->start()) return nullptr;
    // start() waits for the first listener only; the broker opens the second just after.
    QElapsedTimer timer;
    timer.start();
    while (!MosquittoBroker::port_accepts(plain_port)) {
        if (timer.elapsed() > 10000) return nullptr;
        QThread::msleep(10);
    }
    return broker;
}

// `config` is a copy, so the caller's settings stay as they were and one base can serve several
// TLS variants. The file names are stored unchecked.
AppConfig with_tls(AppConfig config, const QString& ca_file, const QString& cert_file, const QString& key_file,
                   bool verify) {
    config.mqtt_tls = true;
    config.mqtt_tls_ca_file = ca_file;
    config.mqtt_tls_cert_file = cert_file;
    config.mqtt_tls_key_file = key_file;
    config.mqtt_tls_verify = verify;
    return config;
}

}  // namespace velt::test
