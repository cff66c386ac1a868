#pragma once
// Reads a settings backup document on a thread of its own, so that a file at the
// size limit never holds up the window. The job keeps only its own copy of the
// path and what it read; the owner takes the result once finished() arrived.

#include "restore/BackupFile.h"
#include "restore/DriftView.h"

#include <QString>
#include <QStringList>
#include <QThread>

#include <mutex>
#include <vector>

namespace velt {

class BackupLoadJob : public QThread {
    Q_OBJECT
public:
    struct Result {
        bool ok = false;
        QString error;  // the reason the file was refused
        QString created_at;
        // One row per record, in the document's order.
        std::vector<DriftModule> modules;
        // The addresses of the records read completely.
        QStringList comparable;
    };

    explicit BackupLoadJob(QString path, QObject* parent = nullptr);

    const QString& path() const { return _path; }
    // After finished(): what was read (once; later calls give an empty result).
    Result take_result();

protected:
    void run() override;

private:
    const QString _path;
    // The result, between the worker that fills it and the owner that takes it.
    std::mutex _lock;
    Result _result;
};

}  // namespace velt
