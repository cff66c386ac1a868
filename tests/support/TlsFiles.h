#pragma once
// Certificates for tests of MQTT over TLS, made with the openssl tool in a private
// temporary folder: a CA with a server certificate for 127.0.0.1 and localhost and
// a client certificate, and a second CA that has signed nothing of these.

#include "config/AppConfig.h"

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace velt::test {

class MosquittoBroker;

class TlsFiles {
public:
    // Makes every file at once; ok() tells whether that worked, error() why not.
    TlsFiles();

    bool ok() const { return _error.isEmpty(); }
    QString error() const { return _error; }

    QString ca() const { return path("ca.pem"); }
    QString other_ca() const { return path("other-ca.pem"); }
    QString server_cert() const { return path("server.pem"); }
    QString server_key() const { return path("server.key"); }
    QString client_cert() const { return path("client.pem"); }
    QString client_key() const { return path("client.key"); }
    // A valid key that belongs to no certificate here.
    QString stray_key() const { return path("stray.key"); }
    QString path(const char* name) const;

    // Broker configuration lines that turn the listener before them into TLS with
    // the server certificate; with `require_client` it also wants a client
    // certificate signed by the CA.
    QStringList listener_lines(bool require_client = false) const;
    // A started broker with those lines and a plain loopback listener for the tests'
    // own clients on a free port, which `plain_port` receives; nothing when it did
    // not come up.
    std::unique_ptr<MosquittoBroker> start_broker(bool require_client, int& plain_port) const;

private:
    bool openssl(const QStringList& arguments);

    QTemporaryDir _dir;
    QString _error;
};

// `config` with TLS on, trusting `ca_file` (empty: the system store).
AppConfig with_tls(AppConfig config, const QString& ca_file, const QString& cert_file = {},
                   const QString& key_file = {}, bool verify = true);

}  // namespace velt::test
